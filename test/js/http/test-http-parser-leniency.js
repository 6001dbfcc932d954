'use strict';
// What the HTTP/1 parser accepts that a strict peer refuses, and what it refuses, as the README
// states it for those who put the runtime behind a proxy: requests over a real socket, each
// either reaching the application (with the headers and body it sees) or ending in clientError
// with the parser's error.
const { assert, serve, close, exchange, once, run } = require('./http-fixture');

// [what, request bytes, the headers and body the application sees] and
// [what, request bytes, the parser's error name]
const accepted = [
  ['a folded header line (obs-fold)', 'GET / HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n',
   { 'x-a': 'one two' }],
  ['lines ended by a bare LF', 'GET / HTTP/1.1\nX-A: one\n\n', { 'x-a': 'one' }],
  ['a space before the colon: kept in the name', 'GET / HTTP/1.1\r\nX-A : one\r\n\r\n',
   { 'x-a ': 'one' }],
  ['a space inside a name', 'GET / HTTP/1.1\r\nX A: one\r\n\r\n', { 'x a': 'one' }],
  ['Content-Length with a space before its colon still frames the body',
   'POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc', { 'content-length ': '3' }, 'abc'],
  ['Transfer-Encoding on two lines, ending in chunked',
   'POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n' +
   '3\r\nabc\r\n0\r\n\r\n', { 'transfer-encoding': 'gzip, chunked' }, 'abc'],
];
const refused = [
  ['a second Content-Length of the same value',
   'POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na',
   'HPE_UNEXPECTED_CONTENT_LENGTH'],
  ['a second Content-Length of another value',
   'POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab',
   'HPE_UNEXPECTED_CONTENT_LENGTH'],
  ['Transfer-Encoding after Content-Length',
   'POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n',
   'HPE_UNEXPECTED_CONTENT_LENGTH'],
  ['Content-Length after Transfer-Encoding',
   'POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n',
   'HPE_UNEXPECTED_CONTENT_LENGTH'],
  ['a Transfer-Encoding whose last coding is not chunked',
   'POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n',
   'HPE_INVALID_TRANSFER_ENCODING'],
  ['a tab before the colon', 'GET / HTTP/1.1\r\nX-A\t: one\r\n\r\n', 'HPE_INVALID_HEADER_TOKEN'],
  ['a bare CR inside a value', 'GET / HTTP/1.1\r\nX-A: o\rne\r\n\r\n', 'HPE_LF_EXPECTED'],
];

run([
  ['accepted forms reach the application as it sees them', async () => {
    const [server, port] = await serve((req, res) => {
      let body = '';
      req.setEncoding('latin1');
      req.on('data', (d) => { body += d; });
      // The server ends the connection after the answer.
      res.setHeader('Connection', 'close');
      req.on('end', () => res.end(JSON.stringify({ headers: req.headers, body })));
    });
    for (const [what, bytes, headers, body = ''] of accepted) {
      const text = await exchange(port, bytes);
      const seen = JSON.parse(text.slice(text.indexOf('\r\n\r\n') + 4));
      for (const name of Object.keys(headers)) {
        assert.strictEqual(seen.headers[name], headers[name], `${what}: ${JSON.stringify(seen)}`);
      }
      assert.strictEqual(seen.body, body, what);
    }
    await close(server);
  }],

  ['refused forms end in clientError with the parser error', async () => {
    // A coding that is not chunked is refused where the body begins: its head has reached the
    // application by then. The others never reach it.
    const reached = [];
    const [server, port] = await serve((req) => reached.push(req.rawHeaders));
    for (const [what, bytes, code] of refused) {
      const errorSeen = once(server, 'clientError');
      exchange(port, bytes);
      const [err, socket] = await errorSeen;
      assert.strictEqual(err.code, code, what);
      socket.destroy();
    }
    assert.deepStrictEqual(reached, [['Transfer-Encoding', 'chunked', 'Transfer-Encoding', 'gzip']]);
    await close(server);
  }],
]);
