// The application of the chroot check (run.sh): everything that needs one of the libraries the
// shipped file carries, each result one line, so that the lines printed on a bare system can be
// compared with those printed on the build machine. Its DNS server is the check's own
// (ZELK_PORTABLE_DNS); ZELK_PORTABLE_ADDON names a Z-API addon built on the build machine.
'use strict';
const crypto = require('crypto');
const dns = require('dns');
const fs = require('fs');
const http = require('http');
const http2 = require('http2');
const https = require('https');
const url = require('url');
const { TextDecoder } = require('util');
const zlib = require('zlib');
const { Worker } = require('worker_threads');

const lines = [];
const report = (name, value) =>
  lines.push(`${name}: ${typeof value === 'string' ? value : JSON.stringify(value)}`);

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

function fetch(module, options) {
  return new Promise((resolve, reject) => {
    module.get(options, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode, body, socket: res.socket }));
    }).on('error', reject);
  });
}

function cryptoChecks() {
  report('sha256', crypto.createHash('sha256').update('zelk').digest('hex'));
  report('hmac-sha512', crypto.createHmac('sha512', 'key').update('zelk').digest('base64'));
  const random = crypto.randomBytes(32);
  report('random bytes', random.length === 32 && !random.equals(Buffer.alloc(32)));
  const aesKey = Buffer.alloc(32, 7);
  const cipher = crypto.createCipheriv('aes-256-gcm', aesKey, Buffer.alloc(12, 1));
  const sealed = Buffer.concat([cipher.update('zelk'), cipher.final(), cipher.getAuthTag()]);
  report('aes-256-gcm', sealed.toString('hex'));
  report('scrypt', crypto.scryptSync('password', 'salt', 16).toString('hex'));
  // Key pairs made here agree on a secret; a signature with the packaged key verifies against
  // its certificate, and not for other data.
  for (const curve of ['prime256v1', 'secp384r1']) {
    const alice = crypto.createECDH(curve);
    const bob = crypto.createECDH(curve);
    alice.generateKeys();
    bob.generateKeys();
    report(`${curve} agreement`, alice.computeSecret(bob.getPublicKey()).equals(bob.computeSecret(alice.getPublicKey())));
  }
  const key = fs.readFileSync('key.pem', 'latin1');
  const cert = fs.readFileSync('cert.pem', 'latin1');
  const signature = crypto.createSign('SHA256').update('zelk').sign(key);
  report('rsa signature', [
    crypto.createVerify('SHA256').update('zelk').verify(cert, signature),
    crypto.createVerify('SHA256').update('zelK').verify(cert, signature),
  ]);
  const encrypted = crypto.publicEncrypt(cert, Buffer.from('zelk'));
  report('rsa encryption', crypto.privateDecrypt(key, encrypted).toString());
}

function textChecks() {
  const text = 'zelk '.repeat(1000);
  report('deflate', zlib.deflateSync(text).toString('base64'));
  report('gzip round trip', zlib.gunzipSync(zlib.gzipSync(text)).toString() === text);
  const day = new Date(Date.UTC(2024, 1, 29, 12));
  report('date de-DE', new Intl.DateTimeFormat('de-DE', { dateStyle: 'full', timeZone: 'UTC' }).format(day));
  report('date ja-JP', day.toLocaleString('ja-JP', { timeZone: 'Asia/Tokyo' }));
  report('currency en-IN', new Intl.NumberFormat('en-IN', { style: 'currency', currency: 'INR' }).format(1234567.891));
  report('collation sv', ['z', 'ä', 'a', 'å'].sort(new Intl.Collator('sv').compare));
  report('plural ar', [0, 1, 2, 5, 11, 100].map((n) => new Intl.PluralRules('ar').select(n)));
  report('upper de', 'straße'.toLocaleUpperCase('de'));
  report('shift_jis', new TextDecoder('shift_jis').decode(Buffer.from([0x93, 0xfa, 0x96, 0x7b])));
  report('windows-1252', new TextDecoder('windows-1252').decode(Buffer.from([0x80, 0xe9])));
  report('gb18030', new TextDecoder('gb18030').decode(Buffer.from([0xd6, 0xd0, 0xce, 0xc4])));
  report('utf-16be', new TextDecoder('utf-16be').decode(Buffer.from([0x00, 0x7a, 0x00, 0xe9])));
  report('domainToASCII', url.domainToASCII('español.example'));
  report('domainToUnicode', url.domainToUnicode('xn--maana-pta.example'));
}

async function dnsChecks() {
  report('lookup localhost', await dns.promises.lookup('localhost', { family: 4 }));
  const resolver = new dns.promises.Resolver();
  resolver.setServers([process.env.ZELK_PORTABLE_DNS]);
  report('resolve4', await resolver.resolve4('portable.test'));
  report('resolveTxt', await resolver.resolveTxt('portable.test'));
}

async function httpChecks() {
  const plain = http.createServer((req, res) => res.end(`http/1 ${req.method} ${req.url}`));
  const port = await listen(plain);
  const got = await fetch(http, { host: '127.0.0.1', port, path: '/one' });
  report('http/1', [got.status, got.body]);
  plain.close();

  const key = fs.readFileSync('key.pem');
  const cert = fs.readFileSync('cert.pem');
  const secure = https.createServer({ key, cert }, (req, res) => res.end(`https ${req.url}`));
  const securePort = await listen(secure);
  const agent = new https.Agent({ keepAlive: false });
  const secured = await fetch(https, { host: '127.0.0.1', port: securePort, path: '/two', ca: cert, agent });
  report('https', [secured.status, secured.body, secured.socket.getProtocol()]);
  secure.close();

  const h2 = http2.createServer((req, res) => res.end(`http/2 ${req.url}`));
  const h2Port = await listen(h2);
  const session = http2.connect(`http://127.0.0.1:${h2Port}`);
  const answer = await new Promise((resolve, reject) => {
    const stream = session.request({ ':path': '/three' });
    let status;
    let body = '';
    stream.on('response', (headers) => (status = headers[':status']));
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => (body += chunk));
    stream.on('end', () => resolve([status, body]));
    stream.on('error', reject);
  });
  report('http/2', answer);
  session.close();
  h2.close();
}

function workerCheck() {
  const code = `
    const { parentPort } = require('worker_threads');
    const crypto = require('crypto');
    parentPort.postMessage([crypto.createHash('md5').update('worker').digest('hex'),
      new Intl.NumberFormat('fr-FR').format(1234.5)]);`;
  return new Promise((resolve, reject) => {
    const worker = new Worker(code, { eval: true });
    worker.on('message', (message) => resolve(report('worker', message)));
    worker.on('error', reject);
  });
}

function addonCheck() {
  const addon = require(process.env.ZELK_PORTABLE_ADDON);
  report('addon', [addon.typeOf(1n), addon.typeOf(null), addon.isError(new Error('x'))]);
}

async function main() {
  cryptoChecks();
  textChecks();
  await dnsChecks();
  await httpChecks();
  await workerCheck();
  addonCheck();
  console.log(lines.join('\n'));
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
