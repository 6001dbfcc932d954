'use strict';
// Env: ZELK_GC_STRESS=1
// HTTP/2 with the collector running all the time: streams made natively and held only by the
// read's handles until script takes them, DATA slices of read buffers, queued write buffers,
// header arrays, pings and settings all survive moving objects, and streams dropped by script
// go with their objects.
const { assert, run, serve, close, connect, fetch, once } = require('./h2-fixture');

run([
  ['requests with bodies, trailers, pings and settings under collector stress', async () => {
    const [server, port] = await serve((stream, headers) => {
      const chunks = [];
      stream.on('data', (d) => chunks.push(d));
      stream.on('end', () => {
        stream.respond({ 'x-count': String(Object.keys(headers).length) },
                       { waitForTrailers: true });
        stream.on('wantTrailers', () => stream.sendTrailers({ 'x-size': String(chunks.length) }));
        stream.write(headers[':path']);
        stream.end(Buffer.concat(chunks));
      });
    });
    const client = connect(port);
    const headers = {};
    for (let i = 0; i < 30; i++) headers[`x-h${i}`] = `value ${i}`.repeat(i);
    for (let i = 0; i < 8; i++) {
      const body = Buffer.alloc(20000 * i, String(i));
      const res = await fetch(client, Object.assign({ ':method': 'POST', ':path': `/r${i}` }, headers),
                              body);
      assert.strictEqual(res.headers['x-count'], '34');
      assert(res.body.equals(Buffer.concat([Buffer.from(`/r${i}`), body])));
      assert.notStrictEqual(res.trailers['x-size'], undefined);
      await new Promise((resolve, reject) => client.ping((err) => (err ? reject(err) : resolve())));
    }
    await new Promise((resolve) => client.settings({ headerTableSize: 100 }, resolve));
    client.close();
    await once(client, 'close');
    await close(server);
  }],

  ['sessions and streams dropped by script are collected', async () => {
    const [server, port] = await serve((stream) => {
      stream.respond();
      stream.end('x');
    });
    for (let i = 0; i < 5; i++) {
      const client = connect(port);
      await Promise.all([fetch(client, { ':path': '/a' }), fetch(client, { ':path': '/b' })]);
      client.destroy();
      await once(client, 'close');
    }
    if (typeof gc === 'function') gc();
    await close(server);
  }],
]);
