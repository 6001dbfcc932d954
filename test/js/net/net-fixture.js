// Stand-ins for the socket tests: TCP and Pipe handles that record what the net module asks of
// them and let a test play the native side (connect completions, accepted connections, reads,
// write completions), idle timers over the shell's virtual time, and a look-up the test answers.
// Require this before `net`: the module reads its bindings when it loads.
'use strict';
const { Buffer } = require('buffer');

const UV_EOF = -4095;
let nextAsyncId = 100;

// One log for every handle, so a test sees the order of calls across handles.
const calls = [];

// What the next operations answer; tests change these.
const answers = {
  bind: 0, bind6: 0, listen: 0, connect: 0, connect6: 0, readStart: 0, shutdown: 0, open: 0,
  // Port a bind really gets (0: the one asked for) and the local name after connect.
  boundPort: 0,
  sockname: null,
  peername: null,
  // Writes finish at once unless `writeAsync` is set; `writeStatus` fails the dispatch.
  writeAsync: false,
  writeStatus: 0,
  fdType: 'TCP',
};

class FakeHandle {
  constructor(kind, type) {
    this.kind = kind;
    this.type = type;
    this.id = nextAsyncId++;
    this.reading = false;
    this.closed = false;
    this.refed = true;
    this.bytesRead = 0;
    this.bytesWritten = 0;
    this.writeQueueSize = 0;
    this.written = [];
    this.pending = [];
    this.bound = null;
  }
  log(what) { calls.push(`${this.kind}#${this.id}.${what}`); }
  getAsyncId() { return this.id; }
  open(fd) { this.log(`open(${fd})`); this.fd = fd; return answers.open; }
  bind(address, port) {
    this.log(`bind(${address},${port})`);
    if (!answers.bind) this.bound = { address, family: 'IPv4', port: answers.boundPort || port };
    return answers.bind;
  }
  bind6(address, port) {
    this.log(`bind6(${address},${port})`);
    if (!answers.bind6) this.bound = { address, family: 'IPv6', port: answers.boundPort || port };
    return answers.bind6;
  }
  listen(backlog) { this.log(`listen(${backlog})`); return answers.listen; }
  connect(req, address, port) {
    this.log(`connect(${address},${typeof port === 'function' ? 'fn' : port})`);
    this.connectReq = req;
    return answers.connect;
  }
  connect6(req, address, port) {
    this.log(`connect6(${address},${port})`);
    this.connectReq = req;
    return answers.connect6;
  }
  getsockname(out) {
    const name = this.bound || answers.sockname;
    if (!name) return -22;
    Object.assign(out, name);
    return 0;
  }
  getpeername(out) {
    if (!answers.peername) return -107;
    Object.assign(out, answers.peername);
    return 0;
  }
  setNoDelay(enable) { this.log(`setNoDelay(${enable})`); return 0; }
  setKeepAlive(enable, delay) { this.log(`setKeepAlive(${enable},${delay})`); return 0; }
  fchmod(mode) { this.log(`fchmod(${mode})`); return answers.fchmod || 0; }
  setBlocking(flag) { this.log(`setBlocking(${flag})`); this.blocking = flag; return 0; }
  readStart() { this.log('readStart'); return answers.readStart; }
  readStop() { this.log('readStop'); return 0; }
  shutdown(req) {
    this.log('shutdown');
    if (!answers.shutdown) setImmediate(() => req.oncomplete(0, this, undefined));
    return answers.shutdown;
  }
  write(req, data, how) {
    this.log(`${how}(${typeof data === 'string' ? data : Buffer.from(data).toString('latin1')})`);
    if (answers.writeStatus) return answers.writeStatus;
    const bytes = Buffer.byteLength(data);
    this.bytesWritten += bytes;
    req.bytes = bytes;
    req.async = answers.writeAsync;
    if (req.async) {
      this.writeQueueSize += bytes;
      this.pending.push(req);
    } else {
      this.written.push(data);
    }
    return 0;
  }
  writeUtf8String(req, s) { return this.write(req, s, 'writeUtf8String'); }
  writeLatin1String(req, s) { return this.write(req, s, 'writeLatin1String'); }
  writeAsciiString(req, s) { return this.write(req, s, 'writeAsciiString'); }
  writeUcs2String(req, s) { return this.write(req, s, 'writeUcs2String'); }
  writeBuffer(req, b) { return this.write(req, b, 'writeBuffer'); }
  writev(req, chunks, allBuffers) {
    const parts = allBuffers ? chunks : chunks.filter((c, i) => i % 2 === 0);
    return this.write(req, parts.map((c) => Buffer.from(c).toString('latin1')).join(''), 'writev');
  }
  ref() { this.refed = true; }
  unref() { this.refed = false; }
  close(cb) {
    this.log('close');
    this.closed = true;
    if (cb) setImmediate(cb);
  }

  // The native side, played by the test.
  completeConnect(status, readable = true, writable = true) {
    const req = this.connectReq;
    this.connectReq = null;
    req.oncomplete(status, this, req, status === 0 && readable, status === 0 && writable);
  }
  completeWrite(status = 0) {
    const req = this.pending.shift();
    this.writeQueueSize -= req.bytes;
    if (status) req.error = 'peer gone';
    req.oncomplete(status, this, req.error);
  }
  receive(text) {
    const buf = Buffer.from(text);
    this.bytesRead += buf.length;
    this.onread(buf.length, buf);
  }
  receiveEnd() { this.onread(UV_EOF, undefined); }
}

class TCP extends FakeHandle {
  constructor(type) { super('TCP', type); }
}
class Pipe extends FakeHandle {
  constructor(type) { super('Pipe', type); }
}
// Pipes have no address methods.
for (const name of ['bind6', 'connect6', 'getsockname', 'getpeername', 'setNoDelay', 'setKeepAlive'])
  Pipe.prototype[name] = undefined;
class TCPConnectWrap {}
class PipeConnectWrap {}

harness.addBinding('tcp_wrap', { TCP, TCPConnectWrap, constants: { SOCKET: 0, SERVER: 1 } });
harness.addBinding('pipe_wrap', {
  Pipe, PipeConnectWrap, constants: { SOCKET: 0, SERVER: 1, IPC: 2, UV_READABLE: 1, UV_WRITABLE: 2 },
});
{
  let binding;
  try { binding = process.binding('tty_wrap'); } catch (e) { binding = {}; harness.addBinding('tty_wrap', binding); }
  // One kind for every descriptor, or a function of the descriptor.
  binding.guessHandleType = (fd) =>
    (typeof answers.fdType === 'function' ? answers.fdType(fd) : answers.fdType);
}

// Idle timers: unreferenced shell timers, refreshed in place.
const kTimeout = Symbol('timeout');
function validateTimerDuration(msecs) {
  if (typeof msecs !== 'number') {
    const { ERR_INVALID_ARG_TYPE } = require('internal/errors').codes;
    throw new ERR_INVALID_ARG_TYPE('msecs', 'number', msecs);
  }
  if (msecs < 0 || !isFinite(msecs)) {
    const { ERR_OUT_OF_RANGE } = require('internal/errors').codes;
    throw new ERR_OUT_OF_RANGE('msecs', 'a non-negative finite number', msecs);
  }
  return Math.min(msecs, 2 ** 31 - 1);
}
function setUnrefTimeout(callback, after) {
  const timer = {
    _idleTimeout: after,
    handle: null,
    refreshes: 0,
    refresh() {
      if (this.handle) clearTimeout(this.handle);
      this.refreshes++;
      this.handle = setTimeout(() => { this.handle = null; callback(); }, after).unref();
      return this;
    },
    close() {
      if (this.handle) clearTimeout(this.handle);
      this.handle = null;
      this._idleTimeout = -1;
    },
  };
  timer.refresh();
  timer.refreshes = 0;
  return timer;
}
harness.replaceModule('internal/timers', { kTimeout, setUnrefTimeout, validateTimerDuration });
harness.replaceModule('timers', {
  clearTimeout(timer) { if (timer && timer.close) timer.close(); },
  setTimeout, setInterval, setImmediate, clearInterval, clearImmediate,
});

// Look-ups the test answers: `lookups` collects [host, options, callback].
const lookups = [];
harness.replaceModule('dns', {
  ADDRCONFIG: 1024,
  V4MAPPED: 2048,
  lookup(host, options, callback) {
    if (typeof options === 'function') { callback = options; options = {}; }
    lookups.push([host, options, callback]);
    return {};
  },
});

harness.addModule('cluster', { isMaster: true });

const probes = [];
globalThis.DTRACE_NET_STREAM_END = (socket) => probes.push(['end', socket]);
globalThis.DTRACE_NET_SERVER_CONNECTION = (socket) => probes.push(['connection', socket]);

// Records the named events of an emitter as "event" or "event(arg)" strings.
function recordEvents(emitter, names, log, prefix = '') {
  for (const name of names) {
    emitter.on(name, (arg) => {
      let shown = '';
      if (arg instanceof Error) shown = `(${arg.code || arg.message})`;
      else if (arg !== undefined && name !== 'connection') shown = `(${arg})`;
      log.push(`${prefix}${name}${shown}`);
    });
  }
}

function takeCalls() {
  return calls.splice(0);
}

module.exports = { answers, calls, takeCalls, lookups, probes, recordEvents, FakeHandle, TCP, Pipe,
                   kTimeout, UV_EOF };
