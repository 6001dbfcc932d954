'use strict';
// Env: ZELK_GC_STRESS=1
// A few exchanges with the collector running all the time: parsers reused from the pool,
// consumed and fed, header batches, bodies in pieces and trailers all survive moving objects.
const { assert, http, serve, close, raw, fetch, run } = require('./http-fixture');

run([
  ['kept-alive requests with long heads and chunked bodies under collector stress', async () => {
    const [server, port] = await serve((req, res) => {
      let body = '';
      req.on('data', (d) => body += d);
      req.on('end', () => {
        res.setHeader('X-Count', Object.keys(req.headers).length);
        res.write(`${req.url} `);
        res.addTrailers({ 'X-Body': body.length });
        res.end(body);
      });
    });
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const headers = {};
    for (let i = 0; i < 40; i++) headers[`X-H${i}`] = `value ${i}`;
    for (let i = 0; i < 6; i++) {
      const { res, body } = await fetch({ agent, port, host: '127.0.0.1', method: 'POST',
                                          path: `/r${i}`, headers }, 'x'.repeat(1000 * i));
      assert.strictEqual(body, `/r${i} ${'x'.repeat(1000 * i)}`);
      assert.strictEqual(res.headers['x-count'], '43');
      assert.strictEqual(res.trailers['x-body'], String(1000 * i));
    }
    agent.destroy();

    // Pipelined heads split at every byte boundary the socket happens to give.
    const conn = raw(port);
    const one = 'POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n';
    for (let i = 0; i < one.length; i += 7) conn.send(one.slice(i, i + 7));
    conn.send(one + one.replace('chunked\r\n', 'chunked\r\nConnection: close\r\n'));
    const text = await conn.ended;
    assert.strictEqual(text.split('abc').length - 1, 3, text);
    await close(server);
  }],
], 60000);
