#!/usr/bin/env bash
# Trace timestamps against process.hrtime(): on every thread (the main one and two workers)
# each event's timestamp lies between the hrtime() readings taken just before it and just
# before the next event of that thread, and a thread's timestamps never go back, for long
# enough that the trace clock is measured again several times.
source "$(dirname "$0")/common.sh"

cat >"$dir/script.js" <<'SCRIPT'
const { Worker, isMainThread } = require('worker_threads');
const binding = process.binding('trace_events');
function run() {
  const micros = () => Number(process.hrtime.bigint() / 1000n);
  const start = process.hrtime.bigint();
  let i = 0;
  // 50 ms (five of the clock's lines) or 20000 events, whichever comes first.
  while (process.hrtime.bigint() - start < 50000000n && i < 20000) {
    binding.emit(105, 'zelk.test', 'tick', undefined, 'i', i, 'before', micros());
    i++;
    // A few microseconds between events, so that they stay well within the buffer.
    const next = process.hrtime.bigint() + 2000n;
    while (process.hrtime.bigint() < next);
  }
  binding.emit(105, 'zelk.test', 'tick', undefined, 'i', i, 'before', micros());
}
if (isMainThread) {
  const workers = [0, 1].map(() => new Worker(__filename));
  run();
  for (const w of workers) w.on('error', (e) => { console.error(e); process.exitCode = 1; });
} else {
  run();
}
SCRIPT

"$out/zelk-test" --experimental-worker --trace-event-categories zelk.test \
  --trace-event-file-pattern "$dir/t.log" "$dir/script.js" >"$dir/out" 2>&1 ||
  fail "exit status $?"
if [ ! -f "$dir/t.log" ]; then
  fail "no trace file"
  cat "$dir/out"
else
  python3 - "$dir/t.log" <<'PYTHON' || fail "timestamps against process.hrtime()"
import json, sys
events = [e for e in json.load(open(sys.argv[1]))['traceEvents'] if e['name'] == 'tick']
by_thread = {}
for e in events:
    by_thread.setdefault(e['tid'], []).append(e)
assert len(by_thread) == 3, sorted(by_thread)
# The rounding of the readings to microseconds, and the error of a measurement of the line.
tolerance = 2
for tid, ticks in by_thread.items():
    ticks.sort(key=lambda e: e['args']['i'])
    assert [e['args']['i'] for e in ticks] == list(range(len(ticks))), (tid, 'events lost')
    # Across several of the clock's lines, however few events a loaded machine let through.
    assert ticks[-1]['ts'] - ticks[0]['ts'] >= 30000, (tid, len(ticks))
    for e, n in zip(ticks, ticks[1:]):
        assert n['ts'] >= e['ts'], (tid, e, n)
        assert e['args']['before'] - tolerance <= e['ts'] <= n['args']['before'] + tolerance, \
            (tid, e, n)
PYTHON
fi
[ "$failures" -eq 0 ]
