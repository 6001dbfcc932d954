'use strict';

// Duplex: readable and writable at once. It inherits from Readable and takes Writable's
// methods onto its prototype; its two sides end separately unless allowHalfOpen is false.

module.exports = Duplex;

const util = require('util');
const Readable = require('_stream_readable');
const Writable = require('_stream_writable');

util.inherits(Duplex, Readable);

{
  // Writable's own methods that Readable does not already provide.
  const keys = Object.keys(Writable.prototype);
  for (let v = 0; v < keys.length; v++) {
    const method = keys[v];
    if (!Duplex.prototype[method]) Duplex.prototype[method] = Writable.prototype[method];
  }
}

function Duplex(options) {
  if (!(this instanceof Duplex)) return new Duplex(options);

  Readable.call(this, options);
  Writable.call(this, options);
  this.allowHalfOpen = true;

  if (options) {
    if (options.readable === false) this.readable = false;
    if (options.writable === false) this.writable = false;
    if (options.allowHalfOpen === false) {
      this.allowHalfOpen = false;
      this.once('end', onend);
    }
  }
}

Object.defineProperty(Duplex.prototype, 'writableHighWaterMark', {
  enumerable: false,
  get() {
    return this._writableState.highWaterMark;
  }
});

Object.defineProperty(Duplex.prototype, 'writableBuffer', {
  enumerable: false,
  get: function() {
    return this._writableState && this._writableState.getBuffer();
  }
});

Object.defineProperty(Duplex.prototype, 'writableLength', {
  enumerable: false,
  get() {
    return this._writableState.length;
  }
});

// allowHalfOpen false: once the peer has nothing more to say, we stop writing too. The end()
// waits a tick so that writes issued in reaction to 'end' are not cut off.
function onend() {
  if (this._writableState.ended) return;
  process.nextTick(onEndNT, this);
}

function onEndNT(self) {
  self.end();
}

Object.defineProperty(Duplex.prototype, 'destroyed', {
  enumerable: false,
  get() {
    if (this._readableState === undefined || this._writableState === undefined) return false;
    return this._readableState.destroyed && this._writableState.destroyed;
  },
  set(value) {
    if (this._readableState === undefined || this._writableState === undefined) return;
    this._readableState.destroyed = value;
    this._writableState.destroyed = value;
  }
});
