'use strict';
// Messages: how received header lines combine, how an outgoing head is rendered and framed,
// chunked bodies, header-map access, the parser pool and the shared helpers.
// Flags: --expose-internals
const { assert, http, net, serve, close, raw, exchange, delay, run } = require('./http-fixture');
const common = require('_http_common');
const FreeList = require('internal/freelist');
const { utcDate } = require('internal/http');

// The head and body of a raw reply.
function parts(text) {
  const end = text.indexOf('\r\n\r\n');
  return { head: text.slice(0, end + 2), body: text.slice(end + 4) };
}

// A server whose handler the case gives; resolves with the raw reply to one request.
async function reply(handler, request = 'GET / HTTP/1.1\r\nConnection: close\r\n\r\n') {
  const [server, port] = await serve(handler);
  const text = await exchange(port, request);
  await close(server);
  return parts(text);
}

run([
  ['repeated header lines combine by field', async () => {
    const msg = new http.IncomingMessage(null);
    msg._addHeaderLines([
      'Content-Type', 'text/plain', 'content-type', 'text/html',
      'Set-Cookie', 'a=1', 'set-cookie', 'b=2',
      'Cookie', 'c=3', 'COOKIE', 'd=4',
      'X-Custom', 'one', 'x-custom', 'two',
      'HOST', 'first', 'host', 'second',
      'ETag', '"e"', 'Via', 'p', 'VIA', 'q',
      'constructor', 'odd', 'Transfer-Encoding', 'gzip', 'transfer-encoding', 'chunked',
    ], 32);
    assert.deepStrictEqual(msg.headers, {
      'content-type': 'text/plain',
      'set-cookie': ['a=1', 'b=2'],
      'cookie': 'c=3; d=4',
      'x-custom': 'one, two',
      'host': 'first',
      'etag': '"e"',
      'via': 'p, q',
      'constructor': 'odd',
      'transfer-encoding': 'gzip, chunked',
    });
    assert.strictEqual(msg.rawHeaders.length, 32);
    // After the message completed, lines are trailers.
    msg.complete = true;
    msg._addHeaderLines(['X-Sum', '1'], 2);
    assert.deepStrictEqual([msg.trailers, msg.rawTrailers], [{ 'x-sum': '1' }, ['X-Sum', '1']]);
  }],

  ['a head with more lines than the limit files only the first 1,000', async () => {
    let filed;
    const [server, port] = await serve((req, res) => {
      filed = [Object.keys(req.headers).length, req.rawHeaders.length];
      res.end();
    });
    let lines = '';
    for (let i = 0; i < 1100; i++) lines += `X-L${i}: ${i}\r\n`;
    await exchange(port, `GET / HTTP/1.1\r\nConnection: close\r\n${lines}\r\n`);
    // Batches past the limit are not even collected.
    assert.strictEqual(filed[0], 1000);
    assert(filed[1] >= 2000 && filed[1] < 2202, `${filed[1]} entries collected`);
    await close(server);
  }],

  ['a whole body given to end() gets a length; written pieces are chunked', async () => {
    const whole = await reply((req, res) => res.end('hello'));
    assert(/\r\nContent-Length: 5\r\n/.test(whole.head) && !/chunked/.test(whole.head));
    assert.strictEqual(whole.body, 'hello');

    const chunked = await reply((req, res) => {
      res.write('x');
      res.end();
    });
    assert(/\r\nTransfer-Encoding: chunked\r\n/.test(chunked.head) &&
           !/Content-Length/.test(chunked.head));
    assert.strictEqual(chunked.body, '1\r\nx\r\n0\r\n\r\n');

    // Multi-byte text is framed by its encoded length.
    const utf8 = await reply((req, res) => {
      res.write('\u00e9\u20ac');
      res.end(Buffer.from('!'));
    });
    assert.strictEqual(utf8.body, '5\r\n\u00c3\u00a9\u00e2\u0082\u00ac\r\n1\r\n!\r\n0\r\n\r\n');
  }],

  ['end() sends head, body and framing in one write, whatever the body and framing', async () => {
    // [case, handler, body on the wire]
    const table = [
      ['text', (res) => res.end('hello'), 'hello'],
      ['Buffer', (res) => res.end(Buffer.from('hello')), 'hello'],
      ['hex text', (res) => res.end('68656c6c6f', 'hex'), 'hello'],
      ['chunked text', (res) => {
        res.setHeader('Transfer-Encoding', 'chunked');
        res.end('hello');
      }, '5\r\nhello\r\n0\r\n\r\n'],
      ['text after the head went', (res) => {
        res.setHeader('Content-Length', '5');
        res.flushHeaders();
        res.end('hello');
      }, 'hello'],
    ];
    for (const [name, handler, body] of table) {
      let writes = 0;
      const got = await reply((req, res) => {
        const socket = res.socket;
        socket._writeGeneric = function(...args) {
          writes++;
          return net.Socket.prototype._writeGeneric.apply(this, args);
        };
        handler(res);
      });
      assert.strictEqual(got.body, body, name);
      // The head went apart only where it was flushed first.
      assert.strictEqual(writes, name === 'text after the head went' ? 2 : 1, name);
    }
  }],

  ['with both framing headers removed the body ends with the connection', async () => {
    const [server, port] = await serve((req, res) => {
      res.removeHeader('Content-Length');
      res.removeHeader('Transfer-Encoding');
      res.write('part one, ');
      res.end('part two');
    });
    // The client asked to keep the connection: the server still has to close it.
    const text = await exchange(port, 'GET / HTTP/1.1\r\n\r\n');
    const { head, body } = parts(text);
    assert(!/Content-Length|Transfer-Encoding/.test(head), head);
    assert.strictEqual(body, 'part one, part two');
    await close(server);
  }],

  ['header values: arrays, cookies, and line breaks in values stored unchecked', async () => {
    const { head } = await reply((req, res) => {
      // The accessor does not validate; writing strips the breaks and the blanks after them.
      res._headers = { 'X-Folded': 'one\r\n  two\n\tthree' };
      res.setHeader('Set-Cookie', ['a=1', 'b=2']);
      res.setHeader('Cookie', ['c=3', 'd=4']);
      res.setHeader('X-Number', 7);
      res.end();
    });
    assert(/\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n/.test(head), head);
    assert(/\r\nCookie: c=3; d=4\r\n/.test(head), head);
    assert(/\r\nX-Number: 7\r\n/.test(head), head);
    assert(/\r\nX-Folded: onetwothree\r\n/.test(head), head);
  }],

  ['the header map: names as written, lower-cased keys, and the accessors', async () => {
    const msg = new http.OutgoingMessage();
    msg.setHeader('X-One', '1');
    msg.setHeader('x-TWO', ['a', 'b']);
    assert.strictEqual(msg.getHeader('x-one'), '1');
    assert.deepStrictEqual(msg.getHeaderNames(), ['x-one', 'x-two']);
    assert.deepStrictEqual(Object.assign({}, msg.getHeaders()), { 'x-one': '1', 'x-two': ['a', 'b'] });
    assert.strictEqual(Object.getPrototypeOf(msg.getHeaders()), null);
    assert.deepStrictEqual([msg.hasHeader('X-TWO'), msg.hasHeader('x-three')], [true, false]);
    assert.deepStrictEqual(msg._renderHeaders(), { 'X-One': '1', 'x-TWO': ['a', 'b'] });
    assert.deepStrictEqual(Object.assign({}, msg._headerNames), { 'x-one': 'X-One', 'x-two': 'x-TWO' });
    msg._headerNames = { 'x-one': 'X-ONE', 'x-none': 'X' };
    assert.deepStrictEqual(msg._renderHeaders(), { 'X-ONE': '1', 'x-TWO': ['a', 'b'] });
    msg.removeHeader('X-ONE');
    assert.deepStrictEqual(msg.getHeaderNames(), ['x-two']);
    msg._headers = null;
    assert.deepStrictEqual([msg.getHeaderNames(), msg._headerNames], [[], null]);
    assert.strictEqual(msg.headersSent, false);

    const errors = [];
    msg.on('error', (e) => errors.push(e.code));
    msg._implicitHeader();
    msg.pipe();
    assert.deepStrictEqual(errors, ['ERR_METHOD_NOT_IMPLEMENTED', 'ERR_STREAM_CANNOT_PIPE']);
  }],

  ['a request body nobody reads is dropped and the connection goes on', async () => {
    const [server, port] = await serve((req, res) => res.end(req.url));
    const conn = raw(port);
    conn.send(`POST /ignored HTTP/1.1\r\nContent-Length: 100000\r\n\r\n${'z'.repeat(100000)}`);
    await conn.until((t) => t.endsWith('/ignored'));
    conn.send('GET /next HTTP/1.1\r\nConnection: close\r\n\r\n');
    const text = await conn.ended;
    assert(text.endsWith('/next'), text);
    await close(server);
  }],

  ['the Date text changes at second boundaries only; flush() is deprecated', async () => {
    const first = utcDate();
    assert.strictEqual(first, utcDate());
    assert.strictEqual(new Date(first).toUTCString(), first);
    assert(Math.abs(Date.parse(first) - Date.now()) < 2000);
    const warnings = [];
    process.on('warning', (w) => warnings.push(`${w.name} ${w.code} ${w.message}`));
    const msg = new http.OutgoingMessage();
    msg._implicitHeader = function() {
      this._storeHeader('GET / HTTP/1.1\r\n', null);
    };
    msg.flush();
    msg.flush();
    await delay(10);
    assert.deepStrictEqual(warnings, [
      'DeprecationWarning DEP0001 OutgoingMessage.flush is deprecated. Use flushHeaders instead.',
    ]);
    // No socket yet: the head waits at the front of the queue.
    assert(/^GET \/ HTTP\/1.1\r\n/.test(msg.output[0]));
    assert.strictEqual(msg.outputSize, msg.output[0].length);
  }],

  ['the parser pool, token and header-character tests', async () => {
    const list = new FreeList('test', 2, (tag) => ({ tag }));
    const a = list.alloc('a');
    assert.deepStrictEqual([a, list.free(a), list.free({}), list.free({})], [{ tag: 'a' }, true, true,
                                                                               false]);
    assert.strictEqual(list.alloc('b').tag, undefined);
    assert.strictEqual(common.parsers.max, 1000);
    const parser = common.parsers.alloc();
    assert.deepStrictEqual([parser._headers, parser._url, parser.maxHeaderPairs, parser.socket],
                           [[], '', 2000, null]);
    common.freeParser(parser, null, null);

    for (const [text, token] of [['Content-Type', true], ["!#$%&'*+-.^_`|~09az", true],
                                 ['', false], ['a b', false], ['a:b', false], ['é', false]]) {
      assert.strictEqual(common._checkIsHttpToken(text), token, text);
    }
    for (const [text, invalid] of [['a\tb c~', false], ['\u00ff\u0080', false], ['a\rb', true],
                                   ['\n', true], ['\u007f', true], ['\u0100', true]]) {
      assert.strictEqual(common._checkInvalidHeaderChar(text), invalid, JSON.stringify(text));
    }
    assert(common.chunkExpression.test('gzip, Chunked') && !common.chunkExpression.test('unchunked'));
    assert(common.continueExpression.test('100-continue'));
    assert.strictEqual(typeof common.kIncomingMessage, 'symbol');
  }],
]);
