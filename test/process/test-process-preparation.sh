#!/usr/bin/env bash
# What the runtime makes of the process it was started in, before anything else: the signal
# mask and dispositions, closed standard descriptors and the open-file limit; and how SIGTERM
# ends it.
source "$(dirname "$0")/common.sh"

cat >"$dir/status.js" <<'SCRIPT'
const fs = require('fs');
const status = fs.readFileSync('/proc/self/status', 'utf8');
// Signals 32 and 33 belong to the C library's threads: a parent (make, for one) may leave them
// ignored and nobody can reset them, so only the classic signals are compared.
const classic = (line) => {
  const [name, mask] = line.split(/:\s+/);
  const bits = (BigInt(`0x${mask}`) & 0x7fffffffn).toString(16).padStart(16, '0');
  return `${name}: ${bits}`;
};
const masks = status.split('\n').filter((line) => /^Sig(Blk|Ign):/.test(line)).map(classic);
const limits = fs.readFileSync('/proc/self/limits', 'utf8').split('\n');
const files = limits.find((line) => line.startsWith('Max open files')).split(/ +/);
console.log(masks.join('\n'));
console.log(`files ${files[3] === files[4] ? 'soft=hard' : `${files[3]}<${files[4]}`}`);
SCRIPT

# No signal blocked (SIGUSR1, blocked at first, is unblocked when the inspector takes it) and
# only SIGPIPE ignored, whatever the parent blocked or ignored; the soft open-file limit raised
# to the hard one.
(trap '' HUP USR2 INT; ulimit -Sn 64; "$out/zelk-test" "$dir/status.js") >"$dir/out" 2>&1
if [ "$(cat "$dir/out")" != $'SigBlk: 0000000000000000\nSigIgn: 0000000000001000\nfiles soft=hard' ]; then
  fail "signal masks and limits"
  cat "$dir/out"
fi

# A parent's ignored SIGUSR2 is the default again: the signal ends the process.
printf '%s\n' "process.kill(process.pid, 'SIGUSR2'); setTimeout(() => {}, 1000)" >"$dir/usr2.js"
(trap '' USR2; "$out/zelk-test" "$dir/usr2.js") >/dev/null 2>&1
code=$?
[ "$code" = 140 ] || fail "SIGUSR2 with the default disposition: exit $code (want 140)"

# SIGTERM without a listener ends the process by that signal. (SIGUSR1 starts the inspector:
# test-inspector-lifecycle.sh.)
printf '%s\n' "setTimeout(() => process.kill(process.pid, 'SIGTERM'), 1); setTimeout(() => {}, 1000)" \
  >"$dir/term.js"
"$out/zelk-test" "$dir/term.js" >/dev/null 2>&1
code=$?
[ "$code" = 143 ] || fail "SIGTERM: exit $code (want 143)"

# Closed standard descriptors are reopened on /dev/null: what the application writes to its
# standard output goes nowhere, not into the first file it opens.
printf '%s\n' "const fs = require('fs');
const fd = fs.openSync('opened', 'w');
console.log('to standard output');
process.stdout.write('more\n');
fs.closeSync(fd);
fs.writeFileSync('fd', String(fd));" >"$dir/closed.js"
"$out/zelk-test" "$dir/closed.js" <&- >&- 2>&-
code=$?
[ "$code" = 0 ] || fail "closed descriptors: exit $code"
[ -f "$dir/opened" ] && [ ! -s "$dir/opened" ] || fail "standard output went into a file"
[ "$(cat "$dir/fd" 2>/dev/null)" -gt 2 ] 2>/dev/null || fail "the file took descriptor $(cat "$dir/fd")"

[ "$failures" -eq 0 ]
