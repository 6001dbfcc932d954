'use strict';
// Profiles of a script session that tell the truth about time and counts: a CPU profile of an
// application that mostly waits charges the waits to "(idle)", not to its next script frame,
// and precise coverage counts every run of a loop whatever tier the engine runs it at.
const assert = require('assert');
const inspector = require('inspector');

const session = new inspector.Session();
session.connect();
const post = (method, params) => new Promise((resolve, reject) => {
  session.post(method, params || {}, (err, result) => (err ? reject(err) : resolve(result)));
});
const turn = () => new Promise((resolve) => setImmediate(resolve));

function busy(ms) {
  const end = Date.now() + ms;
  let spins = 0;
  while (Date.now() < end) spins++;
  return spins;
}

async function idleTime() {
  await post('Profiler.enable');
  await post('Profiler.setSamplingInterval', { interval: 1000 });
  await post('Profiler.start');
  const started = Date.now();
  // Works 2 ms in every 20.
  for (let i = 0; i < 10; i++) {
    busy(2);
    await new Promise((resolve) => setTimeout(resolve, 18));
  }
  const elapsed = Date.now() - started;
  const { profile } = await post('Profiler.stop');
  const time = new Map();
  profile.samples.forEach((id, i) => time.set(id, (time.get(id) || 0) + profile.timeDeltas[i]));
  const named = (name) => profile.nodes.filter((n) => n.callFrame.functionName === name);
  const ms = (nodes) => nodes.reduce((sum, n) => sum + (time.get(n.id) || 0), 0) / 1000;
  const idle = named('(idle)');
  assert.strictEqual(idle.length, 1, JSON.stringify(profile.nodes.map((n) => n.callFrame)));
  assert.strictEqual(profile.nodes[0].children.includes(idle[0].id), true);
  // The waits are idle; the work (20 ms of the recording) is no more than a loaded machine's
  // scheduling makes of it.
  assert.ok(ms(idle) > elapsed / 2, `idle ${ms(idle)} of ${elapsed} ms`);
  assert.ok(ms(named('busy')) < elapsed / 2, `busy ${ms(named('busy'))} of ${elapsed} ms`);
  assert.ok(named('busy').length > 0);
}

async function exactCoverage() {
  await post('Profiler.startPreciseCoverage', { callCount: true, detailed: true });
  await turn();  // counting starts once the session's caller has returned
  const source = `
function hot(i) { return i + 1; }
let total = 0;
for (let i = 0; i < 100000; i++) total = hot(total);
globalThis.afterLoop = total;
`;
  require('vm').runInThisContext(source, { filename: 'hot-loop.js' });
  const { result } = await post('Profiler.takePreciseCoverage');
  await post('Profiler.stopPreciseCoverage');
  const script = result.find((s) => s.url.endsWith('hot-loop.js'));
  assert.ok(script, result.map((s) => s.url).join());
  const hot = script.functions.find((f) => f.functionName === 'hot');
  assert.strictEqual(hot.ranges[0].count, 100000);
  // The innermost range holding the statement after the loop.
  const at = source.indexOf('globalThis.afterLoop');
  const holding = script.functions.flatMap((f) => f.ranges)
    .filter((r) => r.startOffset <= at && at < r.endOffset)
    .sort((a, b) => (a.endOffset - a.startOffset) - (b.endOffset - b.startOffset));
  assert.strictEqual(holding[0].count, 1, JSON.stringify(script.functions));
  const loop = script.functions.flatMap((f) => f.ranges)
    .find((r) => source.slice(r.startOffset, r.endOffset).startsWith('total = hot(total)'));
  assert.strictEqual(loop && loop.count, 100000, JSON.stringify(script.functions));
}

(async () => {
  await idleTime();
  await exactCoverage();
  session.disconnect();
})().catch((err) => {
  process.exitCode = 1;
  console.error(err);
});
