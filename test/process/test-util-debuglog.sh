#!/usr/bin/env bash
# util.debuglog: the sections named by ZELK_DEBUG (commas, wildcards, any case) as it was at
# start-up log to standard error with the section and the pid; the others are silent.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "$1"; echo "--- stdout"; cat "$dir/out"; echo "--- stderr"; cat "$dir/err"; exit 1; }

cat >"$dir/debuglog.js" <<'JS'
const util = require('util');
util.debuglog('net')('hello %d', 1);
util.debuglog('NET')('upper');
util.debuglog('fs2')({ a: 1 });
util.debuglog('tls')('never');
util.debuglog('xnet')('never');
// A section's logger is made once.
if (util.debuglog('tls') !== util.debuglog('TLS')) throw new Error('logger not cached');
// The module's current format makes the message.
const format = util.format;
util.format = () => 'replaced';
util.debuglog('fsx')('x');
util.format = format;
// Changing the variable later changes nothing.
process.env.ZELK_DEBUG = 'late';
util.debuglog('late')('never');
console.log(process.pid);
JS

ZELK_DEBUG='net,fs*' "$1/zelk-test" "$dir/debuglog.js" >"$dir/out" 2>"$dir/err" </dev/null
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
pid=$(cat "$dir/out")
expected="NET $pid: hello 1
NET $pid: upper
FS2 $pid: { a: 1 }
FSX $pid: replaced"
[ "$(cat "$dir/err")" = "$expected" ] || fail "unexpected log lines"

# Without the variable nothing logs.
"$1/zelk-test" "$dir/debuglog.js" >"$dir/out" 2>"$dir/err" </dev/null
[ $? -eq 0 ] || fail "without ZELK_DEBUG: exit status"
[ -s "$dir/err" ] && fail "without ZELK_DEBUG: something logged"
exit 0
