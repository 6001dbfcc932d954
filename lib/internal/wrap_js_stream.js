'use strict';

// JSStreamWrap: a net.Socket over any script Duplex. Its handle is a JSStream, whose reads,
// writes and shutdowns come here and go to the wrapped stream; the stream's data goes back to
// the native side as if a socket had read it. Native consumers of a stream (TLS, HTTP/2) run
// over script streams this way.

const assert = require('assert');
const util = require('util');
const { Socket } = require('net');
const { JSStream } = process.binding('js_stream');
const uv = process.binding('uv');
const { owner_symbol } = require('internal/async_hooks').symbols;
const { ERR_STREAM_WRAP } = require('internal/errors').codes;

const debug = util.debuglog('stream_wrap');

const kCurrentWriteRequest = Symbol('kCurrentWriteRequest');
const kCurrentShutdownRequest = Symbol('kCurrentShutdownRequest');
// Set while a shutdown waits for the current write to finish.
const kShutdownWaiting = Symbol('kShutdownWaiting');

// The handle's callbacks, run with the handle as `this`, go to the wrapper that owns it.
function isClosing() {
  return this[owner_symbol].isClosing();
}

function onreadstart() {
  return this[owner_symbol].readStart();
}

function onreadstop() {
  return this[owner_symbol].readStop();
}

function onshutdown(req) {
  return this[owner_symbol].doShutdown(req);
}

function onwrite(req, bufs) {
  return this[owner_symbol].doWrite(req, bufs);
}

class JSStreamWrap extends Socket {
  constructor(stream) {
    const handle = new JSStream();
    handle.close = (cb) => {
      debug('close');
      this.doClose(cb);
    };
    handle.isClosing = isClosing;
    handle.onreadstart = onreadstart;
    handle.onreadstop = onreadstop;
    handle.onshutdown = onshutdown;
    handle.onwrite = onwrite;

    stream.pause();
    stream.on('error', (err) => this.emit('error', err));
    const ondata = (chunk) => {
      if (typeof chunk === 'string' ||
          (stream._readableState && stream._readableState.objectMode)) {
        // The native side takes bytes only: no more data from this stream.
        stream.pause();
        stream.removeListener('data', ondata);
        this.emit('error', new ERR_STREAM_WRAP());
        return;
      }
      debug('data', chunk.length);
      if (this._handle) this._handle.readBuffer(chunk);
    };
    stream.on('data', ondata);
    stream.once('end', () => {
      debug('end');
      if (this._handle) this._handle.emitEOF();
    });

    super({ handle, manualStart: true });
    this.stream = stream;
    this[kCurrentWriteRequest] = null;
    this[kCurrentShutdownRequest] = null;
    this[kShutdownWaiting] = false;
    this.readable = stream.readable;
    this.writable = stream.writable;

    this.read(0);
  }

  // The old name of the class.
  static get StreamWrap() {
    return JSStreamWrap;
  }

  isClosing() {
    return !this.readable || !this.writable;
  }

  readStart() {
    this.stream.resume();
    return 0;
  }

  readStop() {
    this.stream.pause();
    return 0;
  }

  doShutdown(req) {
    assert.strictEqual(this[kCurrentShutdownRequest], null);
    this[kCurrentShutdownRequest] = req;
    // A native consumer may shut down while its last write is still being written: the end
    // waits for that write, which finishWrite() then lets through.
    if (this[kCurrentWriteRequest] !== null) {
      this[kShutdownWaiting] = true;
      return 0;
    }
    endStream(this);
    return 0;
  }

  doWrite(req, bufs) {
    assert.strictEqual(this[kCurrentWriteRequest], null);
    assert.strictEqual(this[kCurrentShutdownRequest], null);

    const handle = this._handle;
    let pending = bufs.length;
    let finished = false;
    const done = (err) => {
      if (finished || (!err && --pending !== 0)) return;
      finished = true;
      let errCode = 0;
      if (err) {
        const code = uv[`UV_${err.code}`];
        errCode = typeof code === 'number' ? code : uv.UV_EPIPE;
      }
      setImmediate(() => this.finishWrite(handle, errCode));
    };

    this.stream.cork();
    for (let i = 0; i < bufs.length; ++i) this.stream.write(bufs[i], done);
    this.stream.uncork();

    // Only now: a write that threw leaves no request current.
    this[kCurrentWriteRequest] = req;
    return 0;
  }

  finishWrite(handle, errCode) {
    // Nothing when the request was cancelled.
    if (this[kCurrentWriteRequest] === null) return;
    const req = this[kCurrentWriteRequest];
    this[kCurrentWriteRequest] = null;
    handle.finishWrite(req, errCode);
    if (this[kShutdownWaiting]) {
      this[kShutdownWaiting] = false;
      endStream(this);
    }
  }

  finishShutdown(handle, errCode) {
    if (this[kCurrentShutdownRequest] === null) return;
    const req = this[kCurrentShutdownRequest];
    this[kCurrentShutdownRequest] = null;
    handle.finishShutdown(req, errCode);
  }

  doClose(cb) {
    const handle = this._handle;
    // By the next turn the socket has let go of its handle.
    setImmediate(() => {
      this[kShutdownWaiting] = false;
      this.finishWrite(handle, uv.UV_ECANCELED);
      this.finishShutdown(handle, uv.UV_ECANCELED);
      cb();
    });
  }
}

// Ends the wrapped stream on the next turn; its end completes the current shutdown.
function endStream(self) {
  const handle = self._handle;
  setImmediate(() => {
    self.stream.end(() => self.finishShutdown(handle, 0));
  });
}

module.exports = JSStreamWrap;
