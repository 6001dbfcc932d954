#!/usr/bin/env bash
# The os module reports what the system's own tools report: the host name, the number of
# online CPUs, the user, the kernel's name and release, the load averages of /proc/loadavg.
source "$(dirname "$0")/common.sh"

cat >facts.js <<'JS'
const fs = require('fs');
const os = require('os');
const before = fs.readFileSync('/proc/loadavg', 'latin1').split(' ').slice(0, 3).map(Number);
const load = os.loadavg();
const after = fs.readFileSync('/proc/loadavg', 'latin1').split(' ').slice(0, 3).map(Number);
// /proc shows two decimals of the same numbers, which may move between the readings.
load.forEach((value, i) => {
  const low = Math.min(before[i], after[i]) - 0.01;
  const high = Math.max(before[i], after[i]) + 0.01;
  if (!(value >= low && value <= high)) throw new Error(`load ${i}: ${value} not in ${low}..${high}`);
});
console.log(os.hostname());
console.log(os.cpus().length);
console.log(os.userInfo().username);
console.log(`${os.type()} ${os.release()}`);
JS
"$out/zelk-test" facts.js >facts.out 2>facts.err || fail "the script failed: $(cat facts.err)"
expected="$(hostname)
$(getconf _NPROCESSORS_ONLN)
$(id -un)
$(uname -sr)"
[ "$(cat facts.out)" = "$expected" ] || fail "reported $(cat facts.out), the system says $expected"
exit $((failures > 0))
