#!/usr/bin/env bash
# Start-up option handling: texts on the right stream and the exit codes 0, 9 and 12.
set -uo pipefail
zelk="$1/zelk"
failures=0

# run <expected code> <expected stdout> <expected stderr> [env assignments...] -- <args...>
run() {
  local want_code="$1" want_out="$2" want_err="$3"
  shift 3
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  local out err code
  out=$(env "${envs[@]}" "$zelk" "$@" 2>/tmp/zelk-err.$$)
  code=$?
  err=$(cat /tmp/zelk-err.$$)
  if [ "$code" != "$want_code" ] || [ "$out" != "$want_out" ] || [ "$err" != "$want_err" ]; then
    echo "FAIL: ${envs[*]} zelk $*"
    echo "  code: $code (want $want_code)"
    echo "  stdout: $out"
    echo "  want:   $want_out"
    echo "  stderr: $err"
    echo "  want:   $want_err"
    failures=$((failures + 1))
  fi
}

# --version and -v, whatever valid options stand beside them.
run 0 "v10.11.0" "" -- --version
run 0 "v10.11.0" "" -- -v
run 0 "v10.11.0" "" -- --no-warnings --title t --version --zero-fill-buffers
# A parse error wins over --version.
run 9 "" "$zelk: --eval requires an argument" -- --version --eval

# Options nobody knows are all listed.
run 9 "" "$zelk: bad option: --foo
$zelk: bad option: --bar=1" -- --foo --bar=1
run 9 "" "$zelk: --title= requires an argument" -- --title=
run 9 "" "$zelk: Port must be 0 or in range 1024 to 65535." -- --inspect-port=80

# ZELK_OPTIONS: split at single spaces, restricted to the allowed options, parsed first.
run 0 "v10.11.0" "" "ZELK_OPTIONS=  --no-warnings   --title  x  " -- --version
run 9 "" "$zelk: --eval= is not allowed in ZELK_OPTIONS" "ZELK_OPTIONS=--eval=x" -- --version
run 9 "" "$zelk: --foo is not allowed in ZELK_OPTIONS" "ZELK_OPTIONS=--foo" -- --version
run 9 "" "$zelk: -- is not allowed in ZELK_OPTIONS" "ZELK_OPTIONS=--" -- --version
run 9 "" "$zelk: --version is not allowed in ZELK_OPTIONS" "ZELK_OPTIONS=--version" --
run 0 "v10.11.0" "" "ZELK_OPTIONS=--stack-trace-limit=20 --inspect-brk=9229" -- --version

# Conflicting options.
run 9 "" "$zelk: --loader requires --experimental-modules be enabled" -- --loader x
run 9 "" "$zelk: either --check or --eval can be used, not both" -- --check -e 1
run 9 "" "$zelk: either --use-openssl-ca or --use-bundled-ca can be used, not both" -- \
  --use-openssl-ca --use-bundled-ca

# No security revert is known; the message goes to standard output.
run 12 "Error: Attempt to revert an unknown CVE [CVE-2018-0000]" "" -- \
  --security-reverts CVE-2018-0000

# An inspector that cannot listen ends start-up with code 12: test-inspector-lifecycle.sh.

# Engine options are accepted: start-up goes on to the bootstrap (whatever it ends with).
for args in "" "--max-old-space-size=100 --stack-trace-limit=20"; do
  # shellcheck disable=SC2086
  "$zelk" $args >/dev/null 2>/tmp/zelk-err.$$ </dev/null
  code=$?
  if [ "$code" = 9 ] || grep -q "bad option" /tmp/zelk-err.$$; then
    echo "FAIL: zelk $args refused its options (exit $code)"
    failures=$((failures + 1))
  fi
done

# Environment variables set options before the command line is read: only a leading "1"
# switches one on, and a command-line value replaces a variable's.
config_js=$(mktemp /tmp/zelk-config.XXXXXX.js)
printf '%s\n' "const c = process.binding('config');
console.log([c.preserveSymlinks, c.pendingDeprecation, c.warningFile].join())" >"$config_js"
while IFS='|' read -r want envs args; do
  # shellcheck disable=SC2086
  got=$(env $envs "$1/zelk-test" $args "$config_js" 2>&1)
  if [ "$got" != "$want" ]; then
    echo "FAIL: $envs zelk-test $args: $got (want $want)"
    failures=$((failures + 1))
  fi
done <<'CASES'
,,|ZELK_PRESERVE_SYMLINKS=0 ZELK_PENDING_DEPRECATION=|
true,true,w.log|ZELK_PRESERVE_SYMLINKS=1x ZELK_PENDING_DEPRECATION=1 ZELK_REDIRECT_WARNINGS=w.log|
,true,other.log|ZELK_REDIRECT_WARNINGS=w.log|--redirect-warnings other.log --pending-deprecation
CASES
rm -f "$config_js"

# The engine's help.
out=$("$zelk" --v8-options)
code=$?
if [ "$code" != 0 ] || [ -z "$out" ]; then
  echo "FAIL: --v8-options printed nothing or exited $code"
  failures=$((failures + 1))
fi

rm -f /tmp/zelk-err.$$
[ "$failures" = 0 ]
