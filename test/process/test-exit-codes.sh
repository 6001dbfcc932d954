#!/usr/bin/env bash
# Every exit code a run of the runtime can end with, seen through the real executables.
set -uo pipefail
out="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failures=0

# check <expected code> <text expected on stderr, or ""> <script> [runtime options...]
check() {
  local want="$1" want_err="$2" script="$3"
  shift 3
  printf '%s\n' "$script" >"$dir/script.js"
  "$out/zelk-test" "$@" "$dir/script.js" >"$dir/out" 2>"$dir/err" </dev/null
  local code=$?
  if [ "$code" != "$want" ] || { [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$dir/err"; }; then
    echo "FAIL: $script"
    echo "  exit code $code (want $want)"
    sed 's/^/  stderr: /' "$dir/err" | head -5
    failures=$((failures + 1))
  fi
}

check 0 "" ""
check 0 "" "setTimeout(() => {}, 1)"
check 42 "" "process.exitCode = 42"
check 3 "" "process.exit(3)"
check 5 "" "process.on('exit', () => { process.exitCode = 5; })"
check 4 "" "process.on('exit', () => { throw new Error('no exit event'); }); process.reallyExit(4)"
# Uncaught exceptions, handled ones and the handler's own failures.
check 1 "Error: boom" "throw new Error('boom')"
check 1 "Error: later" "setTimeout(() => { throw new Error('later'); }, 1)"
check 0 "" "process.on('uncaughtException', () => {}); throw new Error('handled')"
check 6 "Error: no handler" "delete process._fatalException; throw new Error('no handler')"
check 7 "Error: in handler" \
  "process._fatalException = () => { throw new Error('in handler'); }; throw new Error('x')"
# A handler that declines ends with process.exitCode when it is an integer, else with 1.
check 3 "" "process._fatalException = () => { process.exitCode = 3; return false; }; throw 1"
check 1 "" "process._fatalException = () => { process.exitCode = '3'; return false; }; throw 1"
# Async hooks: a throwing hook callback and a corrupted async id stack.
check 1 "Error: hook" \
  "require('async_hooks').createHook({ init() { throw new Error('hook'); } }).enable();
   setTimeout(() => {}, 1)"
check 1 "async hook stack has become corrupted (actual: 5, expected: 9)" \
  "const h = require('internal/async_hooks'); h.emitBefore(5, 1); h.emitAfter(9)" \
  --expose-internals
# With --abort-on-uncaught-exception both end with SIGABRT instead.
check 134 "async hook stack has become corrupted (actual: 5, expected: 9)" \
  "const h = require('internal/async_hooks'); h.emitBefore(5, 1); h.emitAfter(9)" \
  --expose-internals --abort-on-uncaught-exception
check 134 "Error: hook" \
  "require('async_hooks').createHook({ init() { throw new Error('hook'); } }).enable();
   setTimeout(() => {}, 1)" --abort-on-uncaught-exception
# Assertions and aborts end with SIGABRT after the assertion record.
check 134 "Assertion \`args[0]->IsNumber()' failed." \
  "process.binding('async_wrap').queueDestroyAsyncId('x')"
check 134 "" "process.abort()"
check 134 "Uncaught Error: not caught" "throw new Error('not caught')" --abort-on-uncaught-exception

# Options whose subsystems are not built yet leave start-up intact; only real use is refused.
check 0 "" "console.log('ok')" --experimental-worker
# With the ES module options a CommonJS entry runs as before.
check 0 "" "new (require('vm').SourceTextModule)('export default 1')" --experimental-vm-modules
check 0 "" "console.log('ok')" --experimental-modules
ZELK_V8_COVERAGE="$dir/coverage" check 0 "" "process.kill(process.pid, 0)"

# beforeExit comes once per empty loop with the exit code, and may keep the process running.
printf '%s\n' "let n = 0; process.exitCode = 2;
process.on('beforeExit', (code) => { console.log('beforeExit ' + code); if (++n < 2) setTimeout(() => {}, 1); });
process.on('exit', (code) => console.log('exit ' + code));" >"$dir/script.js"
"$out/zelk-test" "$dir/script.js" >"$dir/out" 2>&1
code=$?
if [ "$code" != 2 ] || [ "$(cat "$dir/out")" != $'beforeExit 2\nbeforeExit 2\nexit 2' ]; then
  echo "FAIL: beforeExit and exit: code $code"; cat "$dir/out"; failures=$((failures + 1))
fi

# The invalid --debug flags end with 9 after their deprecation warning.
"$out/zelk-wat" --debug >"$dir/out" 2>"$dir/err"
code=$?
if [ "$code" != 9 ] || ! grep -q 'DEP0062' "$dir/err"; then
  echo "FAIL: --debug: code $code"; cat "$dir/err"; failures=$((failures + 1))
fi

# --help prints the help text instead of running the payload, and ends with 0.
"$out/zelk-wat" --help >"$dir/out" 2>"$dir/err"
code=$?
if [ "$code" != 0 ] || ! head -n 1 "$dir/out" | grep -q '^Usage: zelk ' || grep -q '^wat$' "$dir/out"; then
  echo "FAIL: --help: code $code"; head -3 "$dir/out"; failures=$((failures + 1))
fi

# A reader that stops after the first line closes the pipe: that is no error, so nothing goes
# to standard error and the code stays 0.
"$out/zelk-wat" --help 2>"$dir/err" | head -n 1 >"$dir/out"
code=${PIPESTATUS[0]}
if [ "$code" != 0 ] || [ -s "$dir/err" ] || [ "$(wc -l <"$dir/out")" != 1 ]; then
  echo "FAIL: --help | head -1: code $code"; head -3 "$dir/err"; failures=$((failures + 1))
fi

# A pool size far beyond the system's thread limit is held to what the platform starts, said
# once: the run goes on (it used to take every thread there is and then crash).
"$out/zelk-wat" --v8-pool-size=100000 >"$dir/out" 2>"$dir/err"
code=$?
if [ "$code" != 0 ] || [ "$(cat "$dir/out")" != wat ] ||
    [ "$(cat "$dir/err")" != "zelk: 100000 platform worker threads asked for, 1024 started" ]; then
  echo "FAIL: --v8-pool-size=100000: code $code"; head -3 "$dir/err"; failures=$((failures + 1))
fi

# An inherited ZELK_CHANNEL_FD that is no descriptor number ends start-up with an error that
# names it, not with an assertion.
for value in abc -1 3x 99999999999; do
  ZELK_CHANNEL_FD=$value "$out/zelk-wat" >"$dir/out" 2>"$dir/err"
  code=$?
  if [ "$code" = 0 ] || ! grep -q "ZELK_CHANNEL_FD' must be the number of the channel's file descriptor" "$dir/err" ||
      grep -q AssertionError "$dir/err"; then
    echo "FAIL: ZELK_CHANNEL_FD=$value: code $code"; head -5 "$dir/err"; failures=$((failures + 1))
  fi
done
# So does a number that names no socket: a descriptor the runtime opened for itself (3, not
# inherited here) or an inherited regular file.
for value in 3 5; do
  ZELK_CHANNEL_FD=$value "$out/zelk-wat" 3<&- 5<"$0" >"$dir/out" 2>"$dir/err"
  code=$?
  if [ "$code" != 1 ] || ! grep -q "ZELK_CHANNEL_FD' must be the number of the channel's file descriptor" "$dir/err"; then
    echo "FAIL: ZELK_CHANNEL_FD=$value (no socket): code $code"; head -5 "$dir/err"; failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ]
