'use strict';
// HTTP/2 over TLS: a secure server chosen by ALPN "h2", connect() to "https:" URLs, bodies
// both ways through the TLS stream, allowHTTP1 and the 403 text for clients that do not offer
// "h2", and curl and nghttp as real peers.
const { assert, http2, run, close, fetch, once } = require('./h2-fixture');
const { pki, writeFile } = require('../tls/tls-fixture');
const { execFile } = require('child_process');
const https = require('https');
const tls = require('tls');

const p = pki();
const ca = p.ca.cert;
const serverOptions = { key: p.rsa.key, cert: p.rsa.chain };

async function secureServer(options, onStream) {
  const server = http2.createSecureServer(Object.assign({}, serverOptions, options));
  if (onStream) server.on('stream', onStream);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return [server, server.address().port];
}

// Echoes a request's method, path and body, with the session's ALPN protocol in a header.
function echo(stream, headers) {
  const chunks = [];
  stream.on('data', (d) => chunks.push(d));
  stream.on('end', () => {
    stream.respond({ 'x-alpn': stream.session.alpnProtocol, 'x-path': headers[':path'] });
    stream.end(Buffer.concat(chunks));
  });
}

function exec(file, args) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { encoding: 'latin1', maxBuffer: 1 << 24, timeout: 20000 },
             (err, stdout, stderr) => (err ? reject(new Error(`${file}: ${err.message} ${stderr}`)) :
               resolve(stdout)));
  });
}

run([
  ['connect to an https: URL; ALPN h2, encrypted session, origin set, 1 MiB both ways', async () => {
    const [server, port] = await secureServer({}, echo);
    const client = http2.connect(`https://localhost:${port}`, { ca });
    await once(client, 'connect');
    assert.strictEqual(client.encrypted, true);
    assert.strictEqual(client.alpnProtocol, 'h2');
    assert.deepStrictEqual(client.originSet, [`https://localhost:${port}`]);
    const body = Buffer.alloc(1 << 20, 'abcdefgh');
    const res = await fetch(client, { ':method': 'POST', ':path': '/up' }, body);
    assert.strictEqual(res.headers[':status'], 200);
    assert.strictEqual(res.headers['x-alpn'], 'h2');
    assert.strictEqual(res.headers['x-path'], '/up');
    assert.ok(res.body.equals(body));
    client.close();
    await close(server);
  }],

  ['an unverifiable server fails the session with the TLS error', async () => {
    const [server, port] = await secureServer({}, echo);
    const client = http2.connect(`https://localhost:${port}`);
    const [err] = await once(client, 'error');
    assert.strictEqual(err.code, 'UNABLE_TO_GET_ISSUER_CERT_LOCALLY');
    await close(server);
  }],

  ['allowHTTP1 answers HTTP/1.1 through the HTTP/1 server; without it the 403 text', async () => {
    const handler = (req, res) => res.end(`${req.httpVersion} ${req.url}`);
    const server = http2.createSecureServer(Object.assign({ allowHTTP1: true }, serverOptions),
                                            handler);
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const text = await new Promise((resolve, reject) => {
      https.get({ host: '127.0.0.1', port: server.address().port, path: '/one', ca,
                  servername: 'localhost' }, (res) => {
        let data = '';
        res.setEncoding('utf8');
        res.on('data', (d) => { data += d; });
        res.on('end', () => resolve(data));
      }).on('error', reject);
    });
    assert.strictEqual(text, '1.1 /one');
    await close(server);

    const [strict, port] = await secureServer({}, echo);
    let unknown = 0;
    const socket = tls.connect({ port, host: '127.0.0.1', servername: 'localhost', ca });
    await once(socket, 'secureConnect');
    assert.strictEqual(socket.alpnProtocol, false);
    let reply = '';
    socket.setEncoding('latin1');
    socket.on('data', (d) => { reply += d; });
    await once(socket, 'end');
    assert.strictEqual(reply,
                       'HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\n' +
                       'Unknown ALPN Protocol, expected `h2` to be available.\n' +
                       'If this is a HTTP request: The server was not configured with the ' +
                       '`allowHTTP1` option or a listener for the `unknownProtocol` event.\n');
    socket.destroy();

    // A listener for 'unknownProtocol' takes the socket instead.
    strict.on('unknownProtocol', (s) => { unknown++; s.destroy(); });
    const second = tls.connect({ port, host: '127.0.0.1', servername: 'localhost', ca });
    // The server may drop the socket before the client has seen the handshake end.
    second.on('error', () => {});
    await once(second, 'close');
    assert.strictEqual(unknown, 1);
    await close(strict);
  }],

  ['curl --http2 -k and nghttp over TLS', async () => {
    const [server, port] = await secureServer({}, echo);
    const url = `https://127.0.0.1:${port}`;
    const out = await exec('curl', ['--http2', '-k', '-s', '-S', '-i', '--max-time', '20',
                                    '--data-binary', 'curl body', `${url}/curl`]);
    assert.ok(/^HTTP\/2 200 ?\r\n/.test(out), out);
    assert.ok(/\r\nx-alpn: h2\r\n/.test(out), out);
    assert.ok(out.endsWith('\r\n\r\ncurl body'), out);

    const upload = writeFile('upload', Buffer.alloc(300000, 'z').toString('latin1'));
    const got = await exec('nghttp', ['-d', upload, `${url}/nghttp`]);
    assert.strictEqual(got, 'z'.repeat(300000));
    const verbose = await exec('nghttp', ['-v', `${url}/v`]);
    assert.ok(/negotiated protocol: h2\n/i.test(verbose), verbose);
    await close(server);
  }],
], 30000);
