'use strict';
// A heap of a million objects: a snapshot, an allocation sampling and a CPU profile of it all
// finish, and the snapshot holds every object.
const assert = require('assert');
const inspector = require('inspector');

const session = new inspector.Session();
session.connect();
const post = (method, params) => new Promise((resolve, reject) => {
  session.post(method, params || {}, (err, result) => (err ? reject(err) : resolve(result)));
});

const kept = [];
for (let i = 0; i < 1e6; i++) kept.push({ n: i });

(async () => {
  let first = null;
  let bytes = 0;
  const progress = [];
  session.on('HeapProfiler.addHeapSnapshotChunk', (m) => {
    if (first === null) first = m.params.chunk;
    bytes += m.params.chunk.length;
  });
  session.on('HeapProfiler.reportHeapSnapshotProgress', (m) => progress.push(m.params));
  await post('HeapProfiler.takeHeapSnapshot', { reportProgress: true });
  const nodes = Number(/"node_count":(\d+)/.exec(first)[1]);
  assert.ok(nodes > 1e6, nodes);
  assert.ok(bytes > nodes * 6, bytes);
  assert.deepStrictEqual(progress[progress.length - 1], { done: nodes, total: nodes, finished: true });

  await post('HeapProfiler.startSampling');
  const more = [];
  for (let i = 0; i < 1e6; i++) more.push({ n: i });
  const { profile } = await post('HeapProfiler.stopSampling');
  assert.ok(profile.samples.length > 0);

  await post('Profiler.enable');
  await post('Profiler.start');
  let sum = 0;
  for (let i = 0; i < 3e6; i++) sum += kept[i % kept.length].n + more[i % more.length].n;
  const { profile: cpu } = await post('Profiler.stop');
  assert.ok(cpu.samples.length > 0 && sum > 0);
  session.disconnect();
})().catch((err) => {
  process.exitCode = 1;
  console.error(err);
});
