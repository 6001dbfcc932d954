'use strict';
// The heap profiler of a script session: allocation sampling charges an application's
// allocations to the functions that made them, object tracking reports the live heap and ends
// with a snapshot, and the methods refuse what is out of order.
const assert = require('assert');
const inspector = require('inspector');

const session = new inspector.Session();
session.connect();
const post = (method, params) => new Promise((resolve, reject) => {
  session.post(method, params || {}, (err, result) => (err ? reject(err) : resolve(result)));
});
const refused = async (method, params, message) => {
  await assert.rejects(post(method, params), (err) => {
    assert.strictEqual(err.message, message);
    return true;
  });
};
const notifications = [];
session.on('inspectorNotification', (m) => notifications.push(m));

class Sampled {
  constructor() { this.payload = new Array(16).fill(0); }
}
function makeSampled(n) {
  const list = [];
  for (let i = 0; i < n; i++) list.push(new Sampled());
  return list;
}

function find(node, name) {
  if (node.callFrame.functionName === name) return node;
  for (const child of node.children) {
    const found = find(child, name);
    if (found) return found;
  }
  return null;
}

async function sampling() {
  await refused('HeapProfiler.stopSampling', {}, 'V8 sampling heap profiler was not started.');
  await refused('HeapProfiler.startSampling', { samplingInterval: 0 }, 'Invalid sampling interval');
  await post('HeapProfiler.startSampling', { samplingInterval: 512 });
  await refused('HeapProfiler.startSampling', {}, 'Heap sampling is already started');
  const kept = makeSampled(20000);  // about 3 MB
  const { profile: partial } = await post('HeapProfiler.getSamplingProfile');
  const { profile } = await post('HeapProfiler.stopSampling');
  assert.strictEqual(kept.length, 20000);
  const made = find(profile.head, 'Sampled');
  assert.ok(made, JSON.stringify(profile.head).slice(0, 2000));
  assert.strictEqual(find(profile.head, 'makeSampled').children.includes(made), true);
  assert.ok(made.callFrame.url.endsWith('test-inspector-heap-profiler.js'), made.callFrame.url);
  assert.strictEqual(made.callFrame.lineNumber, 22);
  // Sizes are estimates of the bytes allocated: within a broad factor of what was made.
  const total = profile.samples.reduce((sum, s) => sum + s.size, 0);
  assert.ok(total > 1e6 && total < 1e8, total);
  assert.ok(profile.samples.every((s, i) => s.ordinal === i + 1 && s.size > 0));
  assert.ok(profile.samples.length >= partial.samples.length);
  const urls = [];
  (function collect(node) {
    urls.push(node.callFrame.url);
    node.children.forEach(collect);
  })(profile.head);
  assert.deepStrictEqual(urls.filter((u) => /^zelk:inspector\/|^self-hosted$/.test(u)), []);
  await refused('HeapProfiler.getSamplingProfile', {}, 'V8 sampling heap profiler was not started.');
}

async function tracking() {
  notifications.length = 0;
  await post('HeapProfiler.startTrackingHeapObjects', { trackAllocations: false });
  const kept = makeSampled(1000);
  await post('HeapProfiler.stopTrackingHeapObjects', { reportProgress: true });
  assert.strictEqual(kept.length, 1000);
  const params = (method) => notifications.filter((m) => m.method === method).map((m) => m.params);
  const seen = params('HeapProfiler.lastSeenObjectId');
  const stats = params('HeapProfiler.heapStatsUpdate');
  assert.strictEqual(seen.length, 2);
  assert.ok(seen[1].lastSeenObjectId >= seen[0].lastSeenObjectId);
  assert.strictEqual(stats.length, 2);
  const [fragment, count, size] = stats[1].statsUpdate;
  assert.ok(fragment === 0 && count > 1000 && size > count, stats[1].statsUpdate);
  // The snapshot that ends the tracking.
  const snapshot = JSON.parse(params('HeapProfiler.addHeapSnapshotChunk').map((p) => p.chunk).join(''));
  const progress = params('HeapProfiler.reportHeapSnapshotProgress');
  assert.strictEqual(progress[progress.length - 1].finished, true);
  assert.strictEqual(progress[progress.length - 1].done, snapshot.snapshot.node_count);
  const names = snapshot.strings;
  const nodeFields = snapshot.snapshot.meta.node_fields.length;
  let instances = 0;
  for (let i = 0; i < snapshot.nodes.length; i += nodeFields) {
    if (names[snapshot.nodes[i + 1]] === 'Sampled' && snapshot.nodes[i] === 3) instances++;
  }
  assert.ok(instances >= 1000, instances);
}

(async () => {
  await post('HeapProfiler.enable');
  await sampling();
  await tracking();
  session.disconnect();
})().catch((err) => {
  process.exitCode = 1;
  console.error(err);
});
