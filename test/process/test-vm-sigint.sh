#!/usr/bin/env bash
# SIGINT from another process: it interrupts a vm run that asked for it, with the error the
# script can catch; once no such run is left, it ends the process as usual.
set -uo pipefail
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "$1"; cat "$dir/out" "$dir/err"; exit 1; }

# Starts the runtime on script $1 and waits (up to 20 s: a busy machine starts it slowly) for
# it to print "$2".
start() {
  "$BUILD/zelk-test" "$dir/$1" >"$dir/out" 2>"$dir/err" </dev/null &
  pid=$!
  for _ in $(seq 1 2000); do
    grep -q "$2" "$dir/out" 2>/dev/null && return 0
    sleep 0.01
  done
  fail "$1: never printed '$2'"
}

# Waits (up to 20 s) for the runtime started by start to end, and sets status to its exit status.
wait_end() {
  for _ in $(seq 1 2000); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -0 "$pid" 2>/dev/null && fail "$1: did not end on SIGINT"
  wait "$pid"
  status=$?
  pid=
}

BUILD=$1

cat >"$dir/interrupted.js" <<'EOF'
const vm = require('vm');
try {
  vm.runInThisContext('console.log("running"); for (;;) {}', { breakOnSigint: true });
} catch (e) {
  console.log(e.message);
}
EOF
start interrupted.js running
kill -INT "$pid"
wait_end "interrupted run"
[ "$status" -eq 0 ] || fail "interrupted run: exit status $status"
grep -qx "Script execution interrupted." "$dir/out" || fail "interrupted run: no error"

cat >"$dir/after.js" <<'EOF'
const vm = require('vm');
vm.runInThisContext('1', { breakOnSigint: true });
console.log('looping');
for (;;) {}
EOF
start after.js looping
kill -INT "$pid"
wait_end "after the run"
[ "$status" -eq $((128 + 2)) ] || fail "after the run: exit status $status, not SIGINT's"
exit 0
