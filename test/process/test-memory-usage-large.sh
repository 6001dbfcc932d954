#!/usr/bin/env bash
# process.memoryUsage() reports a resident size past 2 GiB as it is: positive, the size the
# kernel reports beside it, not wrapped by a 32-bit conversion. The script touches 2.25 GiB in
# Buffers; a machine with less than 4 GiB available skips the test.
source "$(dirname "$0")/common.sh"
available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if [ "${available_kb:-0}" -lt $((4 << 20)) ]; then
  echo "$((available_kb >> 10)) MiB available: skipped"
  exit 77
fi

cat >large.js <<'JS'
'use strict';
const fs = require('fs');
const held = [];
for (let i = 0; i < 4; i++) held.push(Buffer.allocUnsafe(576 << 20).fill(i + 1));
const kernel = () => 1024 * Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'latin1'))[1]);
const before = kernel();
const { rss } = process.memoryUsage();
const after = kernel();
// The kernel's figure may move a little between the readings.
const low = Math.min(before, after) - (16 << 20);
const high = Math.max(before, after) + (16 << 20);
if (!(rss > 2 ** 31 && rss >= low && rss <= high)) {
  throw new Error(`rss ${rss}, the kernel says ${before}..${after}`);
}
console.log(`rss ${Math.round(rss / 2 ** 20)} MiB, ${held.length} buffers`);
JS
"$out/zelk-test" large.js >large.out 2>&1 || fail "$(cat large.out)"
grep -q '^rss [0-9]* MiB, 4 buffers$' large.out || fail "printed: $(cat large.out)"
exit $((failures > 0))
