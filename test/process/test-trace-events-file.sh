#!/usr/bin/env bash
# --trace-event-categories and --trace-event-file-pattern: the trace file is one JSON document
# (parsed here) named by the pattern, with the process metadata, the runtime's own trace points
# and the events script emits; odd category lists and files that cannot be written are
# reported, never fatal.
source "$(dirname "$0")/common.sh"

cat >"$dir/script.js" <<'SCRIPT'
const { performance } = require('perf_hooks');
const { AsyncResource } = require('async_hooks');
const binding = process.binding('trace_events');
require('fs').readFileSync(__filename);
performance.mark('A');
performance.mark('B');
performance.measure('A to B', 'A', 'B');
const resource = new AsyncResource('Custom');
resource.runInAsyncScope(() => {});
resource.emitDestroy();
// Only the second argument pair: recorded as the one argument.
binding.emit(105, 'zelk.test', 'second pair', undefined, undefined, undefined, 'b', 2);
binding.emit(105, 'zelk.test', 'quote"name', 7, 'a', 1, 'b', 2);
binding.trace(105, 'zelk.test', 'traced', 0, { nested: [1, 'two'] });
// The same few names again and again beside more argument names, made anew each time, than
// are remembered at once: every event keeps its own.
const names = ['many 0', 'many 1', 'many 2'];
for (let i = 0; i < 60; i++) {
  const k = i % 3;
  binding.emit(105, 'zelk.test', names[k], undefined, `arg ${k}`, k, `other ${i}`, i);
}
// Names past the megabyte of them that the process keeps for good: each event carries copies,
// as the remembered names come and go.
const long = 'x'.repeat(4096);
for (let i = 0; i < 150; i++) {
  binding.emit(105, 'zelk.test', `long ${i} ${long}`, undefined, `arg ${i} ${long}`, i);
}
// Categories enabled from script join the file's at once.
require('trace_events').createTracing({ categories: ['zelk.late'] }).enable();
binding.emit(105, 'zelk.late', 'late event');
setImmediate(() => { if (process.argv[2] === 'exit') process.exit(0); });
SCRIPT

categories=zelk.perf.usertiming,zelk.async_hooks,zelk.bootstrap,zelk.fs.sync,zelk.test
"$out/zelk-test" --trace-event-categories "$categories" \
  --trace-event-file-pattern "$dir/t-\${pid}-\${rotation}-\${rotation}.log" "$dir/script.js" \
  >"$dir/out" 2>&1 || fail "exit status $?"
files=("$dir"/t-*-1-1.log)
if [ ! -f "${files[0]}" ]; then
  fail "no trace file named by the pattern"
  ls "$dir"
else
  python3 - "${files[0]}" <<'PYTHON' || fail "the trace file's content"
import json, re, sys
path = sys.argv[1]
pid = int(re.search(r't-(\d+)-1-1\.log$', path).group(1))
doc = json.load(open(path))
assert list(doc) == ['traceEvents'], list(doc)
events = doc['traceEvents']
by_name = {}
for e in events:
    for key in ('pid', 'tid', 'ts', 'tts', 'ph', 'cat', 'name', 'dur', 'tdur'):
        assert key in e, (key, e)
    assert e['pid'] == pid, e
    by_name.setdefault(e['name'], []).append(e)
def one(name):
    assert name in by_name, (name, sorted(by_name))
    return by_name[name]
# The process metadata when recording started.
assert one('thread_name')[0]['args'] == {'name': 'JavaScriptMainThread'}
assert one('version')[0]['ph'] == 'M'
assert 'versions' in one('zelk')[0]['args']['process']
# Milestones, marks and a measure as a span.
for milestone in ('environment', 'zelkStart', 'v8Start', 'bootstrapComplete', 'loopStart'):
    assert one(milestone)[0]['ph'] == 'I', milestone
assert one('A')[0]['ph'] == 'R'
measure = one('A to B')
assert sorted(e['ph'] for e in measure) == ['b', 'e'], measure
assert measure[0]['id'] == measure[1]['id'] and measure[0]['id'].startswith('0x')
# Synchronous calls (the script's read, the loader's), each begun and ended.
opens = [e['ph'] for e in one('fs.sync.open')]
assert opens.count('B') == opens.count('E') > 0, opens
# A script-level resource: its span and its callback's, with the trigger ids.
custom = one('Custom')
assert sorted(e['ph'] for e in custom) == ['b', 'e'], custom
begin = [e for e in custom if e['ph'] == 'b'][0]
assert set(begin['args']) == {'triggerAsyncId', 'executionAsyncId'}, begin
assert sorted(e['ph'] for e in one('Custom_CALLBACK')) == ['b', 'e']
# emit and trace from script.
assert one('second pair')[0]['args'] == {'b': 2}, one('second pair')
quoted = one('quote"name')[0]
assert quoted['args'] == {'a': 1, 'b': 2} and quoted['id'] == '0x7', quoted
assert one('traced')[0]['args'] == {'data': {'nested': [1, 'two']}}
for k in range(3):
    got = sorted(sorted(e['args'].items()) for e in one('many %d' % k))
    want = sorted(sorted({'arg %d' % k: k, 'other %d' % i: i}.items()) for i in range(k, 60, 3))
    assert got == want, (k, got)
assert one('late event')[0]['cat'] == 'zelk.late'
long = 'x' * 4096
for i in range(150):
    assert one('long %d %s' % (i, long))[0]['args'] == {'arg %d %s' % (i, long): i}, i
# Recording restarted for the new categories: the metadata is written once all the same.
assert len(one('version')) == 1
PYTHON
fi
if [ -s "$dir/out" ]; then
  fail "output from a run that writes a trace file"
  head -5 "$dir/out"
fi

# process.exit completes the file too.
rm -f "$dir"/*.log
"$out/zelk-test" --trace-event-categories zelk.test --trace-event-file-pattern "$dir/exit.log" \
  "$dir/script.js" exit >/dev/null 2>&1 || fail "exit status $? with process.exit"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$dir/exit.log" 2>/dev/null ||
  fail "no complete trace file after process.exit"

# The engine's collections under "v8": V8's names, each pause a complete event with its length.
cat >"$dir/gc.js" <<'SCRIPT'
let kept = [];
for (let i = 0; i < 500000; i++) kept.push({ i });
kept = null;
gc();
SCRIPT
"$out/zelk-test" --expose-gc --trace-event-categories v8 --trace-event-file-pattern "$dir/v8.log" \
  "$dir/gc.js" >/dev/null 2>&1 || fail "exit status $? with the v8 category"
python3 - "$dir/v8.log" <<'PYTHON' || fail "the engine's events"
import json, sys
events = [e for e in json.load(open(sys.argv[1]))['traceEvents'] if e['cat'] == 'v8']
names = {e['name'] for e in events}
assert {'V8.GCScavenger', 'V8.GCFinalizeMC'} <= names, names
assert names <= {'V8.GCScavenger', 'V8.GCFinalizeMC', 'V8.GCIncrementalMarking'}, names
assert all(e['ph'] == 'X' and e['dur'] >= 0 for e in events), events
PYTHON

# Category lists of empty and blank names record nothing much, and harm nothing.
for list in ',,' ' ' ', ,zelk.test'; do
  "$out/zelk-test" --trace-event-categories "$list" --trace-event-file-pattern "$dir/odd.log" \
    "$dir/script.js" >"$dir/out" 2>&1 || fail "exit status $? with categories '$list'"
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$dir/odd.log" 2>/dev/null ||
    fail "no JSON trace file with categories '$list'"
done

# Files that cannot be opened or written: a message, the run goes on and ends as ever.
"$out/zelk-test" --trace-event-categories zelk.test \
  --trace-event-file-pattern "$dir/missing/t.log" "$dir/script.js" >/dev/null 2>"$dir/err" ||
  fail "exit status $? with an unwritable directory"
grep -qxF "Could not open trace file $dir/missing/t.log: no such file or directory" "$dir/err" ||
  { fail "no message for an unwritable directory"; head -5 "$dir/err"; }
[ -e "$dir/missing" ] && fail "something was made for an unwritable directory"
timeout 60 "$out/zelk-test" --trace-event-categories zelk.test \
  --trace-event-file-pattern /dev/full "$dir/script.js" >/dev/null 2>"$dir/err" ||
  fail "exit status $? writing to /dev/full"
[ "$(grep -c 'Could not write trace file /dev/full: no space left on device' "$dir/err")" = 1 ] ||
  { fail "not one message for a full disk"; head -5 "$dir/err"; }

[ "$failures" -eq 0 ]
