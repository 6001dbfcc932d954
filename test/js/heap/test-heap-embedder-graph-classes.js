'use strict';
// Flags: --expose-internals --experimental-worker
// The embedder graph with one live object of every native class that reports its memory: each
// reports a size (the graph's builder aborts on one that does not) and appears under its name,
// and a class added to the sources with a name this table lacks fails here before it can break
// a heap snapshot unseen. A heap snapshot of an in-process inspector session arrives whole.
const assert = require('assert');
const crypto = require('crypto');
const dgram = require('dgram');
const dns = require('dns');
const fs = require('fs');
const http2 = require('http2');
const inspector = require('inspector');
const net = require('net');
const path = require('path');
const tls = require('tls');
const v8 = require('v8');
const vm = require('vm');
const zlib = require('zlib');
const { spawn } = require('child_process');
const { MessageChannel, Worker } = require('worker_threads');
const { captureWarnings } = require('../common/warnings');
const { run } = require('../common/cases');

captureWarnings();
const heap = require('internal/test/heap');
const { ModuleWrap } = require('internal/test/binding');

const live = [];  // what keeps each object alive until the graph is built
const keep = (...values) => live.push(...values);
const once = (emitter, name) => new Promise((resolve) => emitter.once(name, resolve));

// Sources name most classes literally; these names are made at run time, from the provider
// type, the socket's role or the query's kind.
const kDynamicNames = ['TCPServerWrap', 'TCPSocketWrap', 'QueryAWrap', 'TIMERWRAP', 'PROMISE'];
// A datagram's request exists only while libuv's queue is busy, which sends over the loopback
// never make it (the kernel takes each datagram at once).
const kNeverLive = ['SendWrap'];

function literalNames() {
  const names = new Set();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.(h|cc)$/.test(entry.name)) {
        const text = fs.readFileSync(file, 'utf8');
        for (const m of text.matchAll(/MemoryInfoName\(\) const override \{\s*return "([^"]+)"/g)) {
          names.add(m[1]);
        }
      }
    }
  };
  walk(path.join(__dirname, '..', '..', '..', 'src'));
  return names;
}

async function makeEveryClass() {
  const session = new inspector.Session();
  session.connect();
  keep(session);

  // Sockets: a listening server, an accepted one with a write the peer does not read, a pipe
  // server, a JS stream, a datagram socket, a terminal.
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const accepted = once(server, 'connection');
  const client = net.connect(server.address().port, '127.0.0.1');
  await once(client, 'connect');
  const peer = await accepted;
  peer.pause();
  client.write(Buffer.alloc(64 << 20));
  const pipeServer = net.createServer().listen(path.join(process.cwd(), 'graph.sock'));
  const { JSStream } = process.binding('js_stream');
  const udp = dgram.createSocket('udp4');
  udp.bind(0, '127.0.0.1');
  await once(udp, 'listening');
  const terminal = new (require('tty').WriteStream)(fs.openSync('/dev/ptmx', 'r+'));
  keep(server, client, peer, pipeServer, new JSStream(), udp, terminal);

  // TLS: a client whose handshake the server never answers.
  const secure = tls.connect({ port: server.address().port, host: '127.0.0.1',
                               rejectUnauthorized: false });
  secure.on('error', () => {});
  keep(secure, tls.createSecureContext());

  // HTTP/2: a session with a stream open, and a file piped into a stream whose reader does not
  // read.
  const file = path.join(process.cwd(), 'graph.txt');
  fs.writeFileSync(file, 'x'.repeat(1 << 20));
  const h2server = http2.createServer();
  h2server.on('stream', (stream) => {
    keep(stream);
    stream.respondWithFD(fs.openSync(file, 'r'));
  });
  h2server.listen(0, '127.0.0.1');
  await once(h2server, 'listening');
  const h2client = http2.connect(`http://127.0.0.1:${h2server.address().port}`);
  await once(h2client, 'connect');
  const request = h2client.request({ ':path': '/' });
  request.on('error', () => {});
  request.pause();
  await once(h2server, 'stream');
  keep(h2server, h2client, request);

  // Workers and ports: a message queued in a port nobody reads, a shared buffer sent.
  const worker = new Worker('require("worker_threads").parentPort.once("message", () => {})',
                            { eval: true });
  await once(worker, 'online');
  const { port1, port2 } = new MessageChannel();
  const shared = new SharedArrayBuffer(8);
  port1.postMessage({ shared });
  keep(worker, port1, port2, shared);

  // Files: a watcher of each kind, an open file handle with a read and a close in flight, a
  // request of each form.
  keep(fs.watch(process.cwd()), fs.watchFile(file, () => {}));
  const handle = await fs.promises.open(file, 'r');
  const reading = handle.read(Buffer.alloc(16), 0, 16, 0);
  const closing = (await fs.promises.open(file, 'r')).close();
  const { FSReqWrap } = process.binding('fs');
  keep(handle, reading, closing, new FSReqWrap(), fs.promises.stat(file));

  // DNS: a resolver whose server (ours, on 127.0.0.1) never answers, and the system's lookups.
  const silent = dgram.createSocket('udp4');
  silent.bind(0, '127.0.0.1');
  await once(silent, 'listening');
  const resolver = new dns.Resolver();
  resolver.setServers([`127.0.0.1:${silent.address().port}`]);
  resolver.resolve4('graph.test', () => {});
  resolver.reverse('192.0.2.1', () => {});
  const cares = process.binding('cares_wrap');
  const lookup = new cares.GetAddrInfoReqWrap();
  lookup.oncomplete = () => {};
  cares.getaddrinfo(lookup, '127.0.0.1', 4, 0, false);
  const service = new cares.GetNameInfoReqWrap();
  service.oncomplete = () => {};
  cares.getnameinfo(service, '127.0.0.1', 22);
  keep(silent, resolver, lookup, service);

  // The rest: crypto objects, zlib, a child process, a signal, a timer, promises under a hook,
  // scripts and modules, serializers, a category set, an HTTP parser, a converter.
  keep(crypto.createHash('sha256'), crypto.createHmac('sha256', 'k'), crypto.createSign('sha256'),
       crypto.createECDH('prime256v1'), crypto.createDiffieHellman(crypto.randomBytes(8), 2),
       crypto.createCipheriv('aes-128-cbc', Buffer.alloc(16), Buffer.alloc(16)));
  keep(zlib.createGzip());
  const child = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 30000)'],
                      { stdio: 'ignore' });
  keep(child);
  const onSignal = () => {};
  process.on('SIGUSR2', onSignal);
  keep(setTimeout(() => {}, 30000));
  const hook = require('async_hooks').createHook({ init() {} }).enable();
  keep(hook, Promise.resolve());
  keep(new vm.Script('1'), new ModuleWrap('export {}', 'file:///graph.mjs'));
  keep(new v8.Serializer(), new v8.Deserializer(Buffer.alloc(4)));
  keep(require('trace_events').createTracing({ categories: ['zelk.graph'] }));
  const { HTTPParser } = process.binding('http_parser');
  keep(new HTTPParser(HTTPParser.REQUEST));
  keep(process.binding('icu').getConverter('latin1', 0));

  // Requests that end on the loop's next turn, started last: a connection (through the
  // handle, as net defers connecting by a tick), a shutdown, an HTTP/2 ping and settings.
  const { TCP, TCPConnectWrap, constants } = process.binding('tcp_wrap');
  const connecting = new TCP(constants.SOCKET);
  const connect = new TCPConnectWrap();
  connect.oncomplete = () => connecting.close();
  connecting.connect(connect, '127.0.0.1', server.address().port);
  const { ShutdownWrap } = process.binding('stream_wrap');
  const shutdown = new ShutdownWrap();
  shutdown.oncomplete = () => {};
  shutdown.handle = peer._handle;
  peer._handle.shutdown(shutdown);
  h2client.ping(() => {});
  h2client.settings({ enablePush: false });
  keep(connect, shutdown);

  return () => {
    for (const value of live) {
      if (value && typeof value.destroy === 'function') value.destroy();
      else if (value && typeof value.close === 'function') value.close(() => {});
    }
    resolver.cancel();
    child.kill();
    hook.disable();
    process.removeListener('SIGUSR2', onSignal);
    session.disconnect();
    worker.terminate();
    fs.unwatchFile(file);
    handle.close();
  };
}

run([['one live object of every class, then a session\'s snapshot', async () => {
  const finish = await makeEveryClass();
  const graph = heap.buildEmbedderGraph();
  const names = new Set(graph.map((node) => node.name));
  const wanted = new Set([...literalNames(), ...kDynamicNames]);
  for (const name of kNeverLive) wanted.delete(name);
  const missing = [...wanted].filter((name) => !names.has(name));
  assert.deepStrictEqual(missing, [], 'every class has a live object in the graph');
  for (const node of graph) {
    if (wanted.has(node.name)) assert.ok(node.size > 0, node.name);
  }

  // A snapshot through the session: chunks that make one whole snapshot, before the answer.
  const session = live[0];
  const chunks = [];
  session.on('HeapProfiler.addHeapSnapshotChunk', ({ params }) => chunks.push(params.chunk));
  let answered = false;
  session.post('HeapProfiler.takeHeapSnapshot', (err) => {
    assert.ifError(err);
    answered = true;
  });
  assert.ok(answered);
  const snapshot = JSON.parse(chunks.join(''));
  assert.ok(snapshot.nodes.length > 0 && snapshot.strings.includes('JSBindingsConnection'));
  finish();
}]]);
