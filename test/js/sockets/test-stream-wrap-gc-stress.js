// JSStreamWrap under the collector's stress mode: writes of many sizes go through the native
// side and back out of the wrapped PassThrough intact, while wrappers made and dropped along the
// way (their JSStream handles are weak) are collected.
// Env: ZELK_GC_STRESS=1
'use strict';
const assert = require('assert');
const { PassThrough } = require('stream');
const StreamWrap = require('_stream_wrap');

const ROUNDS = 120;

function chunk(round) {
  const buf = Buffer.allocUnsafe(1 + (round * 131) % 5000);
  for (let i = 0; i < buf.length; i++) buf[i] = (round + i * 13) & 0xff;
  return buf;
}

const wrap = new StreamWrap(new PassThrough());
const received = [];
wrap.on('data', (d) => received.push(d));
let round = 0;
(function next() {
  // A wrapper nobody keeps.
  new StreamWrap(new PassThrough()).write('dropped');
  const data = chunk(round);
  wrap.write(round % 2 ? data : data.toString('latin1'), round % 2 ? undefined : 'latin1', () => {
    if (++round < ROUNDS) return next();
    wrap.end();
  });
})();
wrap.on('end', () => {
  const all = Buffer.concat(received);
  const want = Buffer.concat(Array.from({ length: ROUNDS }, (_, r) => chunk(r)));
  assert.ok(all.equals(want), 'every byte came back in order');
});
process.on('exit', () => assert.strictEqual(round, ROUNDS));
