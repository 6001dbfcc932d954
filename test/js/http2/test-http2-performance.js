'use strict';
// Performance entries of finished HTTP/2 sessions and streams: their figures, the time to the
// first received DATA byte, and nothing at all without an "http2" observer.
const { PerformanceObserver } = require('perf_hooks');
const binding = process.binding('http2');
const { assert, run, serve, close, connect, fetch, once, until } = require('./h2-fixture');

async function exchange() {
  const [server, port] = await serve((stream) => {
    stream.resume();
    stream.on('end', () => {
      stream.respond();
      stream.end('answer body');
    });
  });
  const client = connect(port);
  await fetch(client, { ':method': 'POST', ':path': '/' }, 'request body');
  client.close();
  await once(client, 'close');
  await close(server);
}

run([
  ['without an observer the statistics words stay as they were', async () => {
    binding.streamStats.fill(-1);
    binding.sessionStats.fill(-1);
    await exchange();
    await new Promise((resolve) => setImmediate(resolve));
    assert(binding.streamStats.every((v) => v === -1));
    assert(binding.sessionStats.every((v) => v === -1));
  }],

  ['session and stream entries with their figures', async () => {
    const entries = [];
    const observer = new PerformanceObserver((list) => entries.push(...list.getEntries()));
    observer.observe({ entryTypes: ['http2'] });
    await exchange();
    await until(() => entries.filter((e) => e.name === 'Http2Session').length === 2, 'sessions');
    observer.disconnect();

    for (const entry of entries) {
      assert.strictEqual(entry.entryType, 'http2');
      assert(entry.duration >= 0);
      assert(entry.startTime > 0);
    }
    const sessions = entries.filter((e) => e.name === 'Http2Session');
    assert.deepStrictEqual(sessions.map((e) => e.type).sort(), ['client', 'server']);
    for (const session of sessions) {
      assert.strictEqual(session.streamCount, 1);
      assert(session.framesReceived > 0 && session.framesSent > 0);
      assert(session.bytesWritten > 0 && session.bytesRead > 0);
      assert.strictEqual(session.maxConcurrentStreams, 1);
    }
    const streams = entries.filter((e) => e.name === 'Http2Stream');
    assert.strictEqual(streams.length, 2);
    for (const stream of streams) {
      assert.strictEqual(stream.id, 1);
      assert(stream.timeToFirstHeader > 0);
      // Each side received a DATA payload: the first byte's time is recorded.
      assert(stream.timeToFirstByte > 0, `timeToFirstByte ${stream.timeToFirstByte}`);
      assert(stream.timeToFirstByteSent > 0);
    }
    const bodies = streams.map((e) => [e.bytesRead, e.bytesWritten]).sort();
    assert.deepStrictEqual(bodies, [[11, 12], [12, 11]]);
  }],
]);
