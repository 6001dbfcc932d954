#!/usr/bin/env bash
# Runs one script test in the test runner from a fresh temporary working directory, so that
# the payload's virtual directories do not hide files the test uses; exit 0 passes.
# A test runs with --expose-internals, or with exactly the options of its "// Flags: ..." line
# when it has one, and with the environment variables of its "// Env: NAME=value ..." line.
# A test with a "// Fixture: dns <table>" line gets a DNS server of its own on 127.0.0.1 (the
# executable named by ZELK_DNS_FIXTURE), answering from that table file beside the test; its
# address is in ZELK_TEST_DNS and an address where nobody answers in ZELK_TEST_DNS_REFUSED.
# Output goes to files (the test's standard streams are regular files) and is shown after the
# run. A runner that dies of a crash leaves a core dump in its directory, whose threads' stacks
# are shown (with gdb), since a crash seen once may not come again.
#
#   run-js-test.sh <zelk-test> <test file>
set -uo pipefail
runner=$1
test_file=$2
dir=$(mktemp -d)
fixture_pid=
trap '[ -n "$fixture_pid" ] && kill "$fixture_pid" 2>/dev/null; rm -rf "$dir"' EXIT
flags=(--expose-internals)
if line=$(grep -m 1 -E '^// Flags:( +-[^ ]+)*$' "$test_file"); then
  read -r -a flags <<<"${line#// Flags:}"
fi
read -r -a env_vars <<<"$(sed -n 's|^// Env: ||p' "$test_file" | head -n 1)"
if table=$(sed -n 's|^// Fixture: dns ||p' "$test_file" | head -n 1) && [ -n "$table" ]; then
  "${ZELK_DNS_FIXTURE:?the DNS fixture server}" "$(dirname "$test_file")/$table" >"$dir/dns" &
  fixture_pid=$!
  for _ in $(seq 1 500); do
    [ -s "$dir/dns" ] && break
    kill -0 "$fixture_pid" 2>/dev/null || break
    sleep 0.01
  done
  read -r port refused <"$dir/dns" || { echo "the DNS fixture server did not start"; exit 1; }
  env_vars+=("ZELK_TEST_DNS=127.0.0.1:$port" "ZELK_TEST_DNS_REFUSED=127.0.0.1:$refused")
fi
mkdir "$dir/cwd"
(ulimit -c unlimited 2>/dev/null; cd "$dir/cwd" && exec env "${env_vars[@]}" "$runner" "${flags[@]}" "$test_file" \
  >"$dir/stdout" 2>"$dir/stderr" </dev/null)
status=$?
cat "$dir/stdout"
cat "$dir/stderr" >&2
if [ "$status" -gt 128 ] && command -v gdb >/dev/null; then
  for core in "$dir"/cwd/core*; do
    [ -f "$core" ] || continue
    echo "--- stacks of the crashed runner (signal $((status - 128))) ---" >&2
    gdb -batch -nx -ex 'bt 40' -ex 'thread apply all bt 25' "$runner" "$core" \
      2>&1 | grep -v -e '^\[New LWP' -e 'core file too small' >&2
  done
fi
exit $status
