'use strict';
// Sessions that end or stop other sessions' recording from a ZelkTracing.dataCollected callback,
// which runs while the trace agent flushes every writer: a session stopped there still gets all
// its events, and a writer that goes (its own session's included) does not break the walk.
const assert = require('assert');
const inspector = require('inspector');
const { performance } = require('perf_hooks');

const MARKS = 100;

function record(count) {
  const sessions = [];
  const events = [];
  for (let i = 0; i < count; i++) {
    const session = new inspector.Session();
    session.connect();
    events.push(0);
    session.on('ZelkTracing.dataCollected', ({ params }) => {
      events[i] += params.value.filter((e) => e.name.startsWith('stop-mark')).length;
    });
    session.post('ZelkTracing.start',
                 { traceConfig: { includedCategories: ['zelk.perf.usertiming'] } },
                 assert.ifError);
    sessions.push(session);
  }
  for (let i = 0; i < MARKS; i++) performance.mark(`stop-mark-${i}`);
  return { sessions, events };
}

{
  const { sessions: [a, b, c, d], events } = record(4);
  let stopped = false;
  a.once('ZelkTracing.dataCollected', () => {
    b.post('ZelkTracing.stop', (err) => { assert.ifError(err); stopped = true; });
    c.disconnect();
  });
  a.post('ZelkTracing.stop', assert.ifError);
  assert.ok(stopped);
  d.post('ZelkTracing.stop', assert.ifError);
  assert.deepStrictEqual([events[0], events[1], events[3]], [MARKS, MARKS, MARKS]);
  for (const session of [a, b, d]) session.disconnect();
}

// A session that ends itself from its own data, and stops another one there.
{
  const { sessions: [a, b], events } = record(2);
  a.once('ZelkTracing.dataCollected', () => {
    a.disconnect();
    b.post('ZelkTracing.stop', assert.ifError);
  });
  a.post('ZelkTracing.stop', () => {});
  assert.deepStrictEqual(events, [MARKS, MARKS]);
  b.disconnect();
}
