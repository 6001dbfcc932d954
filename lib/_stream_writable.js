'use strict';

// Writable: accepts writes, measures what is in flight against a high-water mark, queues
// writes while one is in progress or while corked, hands them to `_write` one at a time or to
// `_writev` as a batch, and emits drain, prefinish, finish, error and close in a fixed order.

module.exports = Writable;
Writable.WritableState = WritableState;

const internalUtil = require('internal/util');
const Stream = require('stream');
const { Buffer } = require('buffer');
const destroyImpl = require('internal/streams/destroy');
const { getHighWaterMark } = require('internal/streams/state');
const {
  ERR_INVALID_ARG_TYPE,
  ERR_METHOD_NOT_IMPLEMENTED,
  ERR_MULTIPLE_CALLBACK,
  ERR_STREAM_CANNOT_PIPE,
  ERR_STREAM_DESTROYED,
  ERR_STREAM_NULL_VALUES,
  ERR_STREAM_WRITE_AFTER_END,
  ERR_UNKNOWN_ENCODING
} = require('internal/errors').codes;

require('util').inherits(Writable, Stream);

function nop() {}

function WritableState(options, stream, isDuplex) {
  options = options || {};

  // A duplex shares one options object between its sides; writable* keys tune only this one.
  if (typeof isDuplex !== 'boolean') isDuplex = stream instanceof Stream.Duplex;

  this.objectMode = !!options.objectMode;
  if (isDuplex) this.objectMode = this.objectMode || !!options.writableObjectMode;

  this.highWaterMark = getHighWaterMark(this, options, 'writableHighWaterMark', isDuplex);

  this.finalCalled = false;
  this.needDrain = false;
  this.ending = false;
  this.ended = false;
  this.finished = false;
  this.destroyed = false;

  // Streams whose sink encodes text itself (sockets) turn this off and get strings.
  this.decodeStrings = options.decodeStrings !== false;
  this.defaultEncoding = options.defaultEncoding || 'utf8';

  // Bytes (objects) accepted and not yet acknowledged by the stream's completion.
  this.length = 0;
  this.writing = false;
  this.corked = 0;

  // True while `_write` has not returned, so that a completion arriving synchronously defers
  // the user callback to the next tick instead of recursing.
  this.sync = true;
  this.bufferProcessing = false;

  this.onwrite = onwrite.bind(undefined, stream);
  this.writecb = null;
  this.writelen = 0;

  this.bufferedRequest = null;
  this.lastBufferedRequest = null;

  // 'finish' is held back while this is non-zero: it counts write callbacks and `_final`.
  this.pendingcb = 0;
  this.prefinished = false;
  this.errorEmitted = false;
  this.emitClose = options.emitClose !== false;
  this.bufferedRequestCount = 0;

  // Holders for _writev batches are recycled: one spare, plus the one in flight.
  this.corkedRequestsFree = new CorkedRequest(this);
}

WritableState.prototype.getBuffer = function getBuffer() {
  const out = [];
  for (let current = this.bufferedRequest; current; current = current.next) out.push(current);
  return out;
};

Object.defineProperty(WritableState.prototype, 'buffer', {
  get: internalUtil.deprecate(function writableStateBufferGetter() {
    return this.getBuffer();
  }, '_writableState.buffer is deprecated. Use _writableState.getBuffer ' +
     'instead.', 'DEP0003')
});

// `instanceof Writable` also holds for a duplex, whose prototype chain has no Writable in it;
// the writable state it carries is what marks it.
let realHasInstance;
if (typeof Symbol === 'function' && typeof Function.prototype[Symbol.hasInstance] === 'function') {
  realHasInstance = Function.prototype[Symbol.hasInstance];
  Object.defineProperty(Writable, Symbol.hasInstance, {
    value: function(object) {
      if (realHasInstance.call(this, object)) return true;
      if (this !== Writable) return false;
      return object && object._writableState instanceof WritableState;
    }
  });
} else {
  realHasInstance = function(object) {
    return object instanceof this;
  };
}

function Writable(options) {
  // Called without new on something that is neither a duplex nor a Writable.
  const isDuplex = this instanceof Stream.Duplex;
  if (!isDuplex && !realHasInstance.call(Writable, this)) return new Writable(options);

  this._writableState = new WritableState(options, this, isDuplex);
  this.writable = true;

  if (options) {
    if (typeof options.write === 'function') this._write = options.write;
    if (typeof options.writev === 'function') this._writev = options.writev;
    if (typeof options.destroy === 'function') this._destroy = options.destroy;
    if (typeof options.final === 'function') this._final = options.final;
  }

  Stream.call(this);
}

// A writable cannot be the source of a pipe.
Writable.prototype.pipe = function() {
  this.emit('error', new ERR_STREAM_CANNOT_PIPE());
};

function writeAfterEnd(stream, cb) {
  const er = new ERR_STREAM_WRITE_AFTER_END();
  stream.emit('error', er);
  process.nextTick(cb, er);
}

// Returns the error for a chunk that cannot be written, or null.
function chunkError(state, chunk) {
  if (chunk === null) return new ERR_STREAM_NULL_VALUES();
  if (typeof chunk !== 'string' && !state.objectMode)
    return new ERR_INVALID_ARG_TYPE('chunk', ['string', 'Buffer'], chunk);
  return null;
}

Writable.prototype.write = function(chunk, encoding, cb) {
  const state = this._writableState;
  const isBuf = !state.objectMode && Stream._isUint8Array(chunk);

  if (isBuf && !(chunk instanceof Buffer)) chunk = Stream._uint8ArrayToBuffer(chunk);

  if (typeof encoding === 'function') {
    cb = encoding;
    encoding = null;
  }

  if (isBuf) encoding = 'buffer';
  else if (!encoding) encoding = state.defaultEncoding;

  if (typeof cb !== 'function') cb = nop;

  if (state.ending) {
    writeAfterEnd(this, cb);
    return false;
  }
  if (!isBuf) {
    const er = chunkError(state, chunk);
    if (er) {
      this.emit('error', er);
      process.nextTick(cb, er);
      return false;
    }
  }
  state.pendingcb++;
  return writeOrBuffer(this, state, isBuf, chunk, encoding, cb);
};

Writable.prototype.cork = function() {
  this._writableState.corked++;
};

Writable.prototype.uncork = function() {
  const state = this._writableState;
  if (state.corked) {
    state.corked--;
    if (!state.writing && !state.corked && !state.bufferProcessing && state.bufferedRequest)
      clearBuffer(this, state);
  }
};

Writable.prototype.setDefaultEncoding = function setDefaultEncoding(encoding) {
  if (typeof encoding === 'string') encoding = encoding.toLowerCase();
  if (!Buffer.isEncoding(encoding)) throw new ERR_UNKNOWN_ENCODING(encoding);
  this._writableState.defaultEncoding = encoding;
  return this;
};

Object.defineProperty(Writable.prototype, 'writableBuffer', {
  enumerable: false,
  get: function() {
    return this._writableState && this._writableState.getBuffer();
  }
});

function decodeChunk(state, chunk, encoding) {
  if (!state.objectMode && state.decodeStrings !== false && typeof chunk === 'string')
    chunk = Buffer.from(chunk, encoding);
  return chunk;
}

Object.defineProperty(Writable.prototype, 'writableHighWaterMark', {
  enumerable: false,
  get: function() {
    return this._writableState.highWaterMark;
  }
});

// Starts the write at once when the stream is idle and uncorked, else queues it.
function writeOrBuffer(stream, state, isBuf, chunk, encoding, cb) {
  if (!isBuf) {
    const newChunk = decodeChunk(state, chunk, encoding);
    if (chunk !== newChunk) {
      isBuf = true;
      encoding = 'buffer';
      chunk = newChunk;
    }
  }
  const len = state.objectMode ? 1 : chunk.length;

  state.length += len;

  const ret = state.length < state.highWaterMark;
  if (!ret) state.needDrain = true;

  if (state.writing || state.corked) {
    const last = state.lastBufferedRequest;
    state.lastBufferedRequest = { chunk, encoding, isBuf, callback: cb, next: null };
    if (last) last.next = state.lastBufferedRequest;
    else state.bufferedRequest = state.lastBufferedRequest;
    state.bufferedRequestCount += 1;
  } else {
    doWrite(stream, state, false, len, chunk, encoding, cb);
  }

  return ret;
}

function doWrite(stream, state, writev, len, chunk, encoding, cb) {
  state.writelen = len;
  state.writecb = cb;
  state.writing = true;
  state.sync = true;
  if (state.destroyed) state.onwrite(new ERR_STREAM_DESTROYED('write'));
  else if (writev) stream._writev(chunk, state.onwrite);
  else stream._write(chunk, encoding, state.onwrite);
  state.sync = false;
}

function onwriteError(stream, state, sync, er, cb) {
  --state.pendingcb;

  if (sync) {
    // The callback must not run before write() returns; finish is checked after it.
    process.nextTick(cb, er);
    process.nextTick(finishMaybe, stream, state);
    stream._writableState.errorEmitted = true;
    stream.emit('error', er);
  } else {
    cb(er);
    stream._writableState.errorEmitted = true;
    stream.emit('error', er);
    finishMaybe(stream, state);
  }
}

function onwrite(stream, er) {
  const state = stream._writableState;
  const sync = state.sync;
  const cb = state.writecb;

  if (typeof cb !== 'function') throw new ERR_MULTIPLE_CALLBACK();

  state.writing = false;
  state.writecb = null;
  state.length -= state.writelen;
  state.writelen = 0;

  if (er) {
    onwriteError(stream, state, sync, er, cb);
    return;
  }

  const finished = needFinish(state);
  if (!finished && !state.corked && !state.bufferProcessing && state.bufferedRequest)
    clearBuffer(stream, state);

  if (sync) process.nextTick(afterWrite, stream, state, finished, cb);
  else afterWrite(stream, state, finished, cb);
}

function afterWrite(stream, state, finished, cb) {
  if (!finished) onwriteDrain(stream, state);
  state.pendingcb--;
  cb();
  finishMaybe(stream, state);
}

// drain is owed once a write returned false and everything in flight was acknowledged.
function onwriteDrain(stream, state) {
  if (state.length === 0 && state.needDrain) {
    state.needDrain = false;
    stream.emit('drain');
  }
}

// Hands the queue down: as one batch when the stream has `_writev` and two or more writes wait,
// else one by one until a write does not complete synchronously.
function clearBuffer(stream, state) {
  state.bufferProcessing = true;
  let entry = state.bufferedRequest;

  if (stream._writev && entry && entry.next) {
    const l = state.bufferedRequestCount;
    const buffer = new Array(l);
    const holder = state.corkedRequestsFree;
    holder.entry = entry;

    let count = 0;
    let allBuffers = true;
    while (entry) {
      buffer[count] = entry;
      if (!entry.isBuf) allBuffers = false;
      entry = entry.next;
      count += 1;
    }
    buffer.allBuffers = allBuffers;

    doWrite(stream, state, true, state.length, buffer, '', holder.finish);

    // The batch callback is owed as well.
    state.pendingcb++;
    state.lastBufferedRequest = null;
    if (holder.next) {
      state.corkedRequestsFree = holder.next;
      holder.next = null;
    } else {
      state.corkedRequestsFree = new CorkedRequest(state);
    }
    state.bufferedRequestCount = 0;
  } else {
    while (entry) {
      const chunk = entry.chunk;
      const len = state.objectMode ? 1 : chunk.length;

      doWrite(stream, state, false, len, chunk, entry.encoding, entry.callback);
      entry = entry.next;
      state.bufferedRequestCount--;
      // An asynchronous write keeps the rest queued until its completion.
      if (state.writing) break;
    }

    if (entry === null) state.lastBufferedRequest = null;
  }

  state.bufferedRequest = entry;
  state.bufferProcessing = false;
}

Writable.prototype._write = function(chunk, encoding, cb) {
  cb(new ERR_METHOD_NOT_IMPLEMENTED('_write()'));
};

Writable.prototype._writev = null;

Writable.prototype.end = function(chunk, encoding, cb) {
  const state = this._writableState;

  if (typeof chunk === 'function') {
    cb = chunk;
    chunk = null;
    encoding = null;
  } else if (typeof encoding === 'function') {
    cb = encoding;
    encoding = null;
  }

  if (chunk !== null && chunk !== undefined) this.write(chunk, encoding);

  // However many cork() calls are pending, end() flushes them all.
  if (state.corked) {
    state.corked = 1;
    this.uncork();
  }

  if (!state.ending) endWritable(this, state, cb);

  return this;
};

Object.defineProperty(Writable.prototype, 'writableLength', {
  enumerable: false,
  get() {
    return this._writableState.length;
  }
});

function needFinish(state) {
  return (state.ending &&
          state.length === 0 &&
          state.bufferedRequest === null &&
          !state.finished &&
          !state.writing);
}

function callFinal(stream, state) {
  stream._final((err) => {
    state.pendingcb--;
    if (err) stream.emit('error', err);
    state.prefinished = true;
    stream.emit('prefinish');
    finishMaybe(stream, state);
  });
}

function prefinish(stream, state) {
  if (!state.prefinished && !state.finalCalled) {
    if (typeof stream._final === 'function' && !state.destroyed) {
      state.pendingcb++;
      state.finalCalled = true;
      process.nextTick(callFinal, stream, state);
    } else {
      state.prefinished = true;
      stream.emit('prefinish');
    }
  }
}

function finishMaybe(stream, state) {
  const need = needFinish(state);
  if (need) {
    prefinish(stream, state);
    if (state.pendingcb === 0) {
      state.finished = true;
      stream.emit('finish');
    }
  }
  return need;
}

function endWritable(stream, state, cb) {
  state.ending = true;
  finishMaybe(stream, state);
  if (cb) {
    if (state.finished) process.nextTick(cb);
    else stream.once('finish', cb);
  }
  state.ended = true;
  stream.writable = false;
}

function onCorkedFinish(corkReq, state, err) {
  let entry = corkReq.entry;
  corkReq.entry = null;
  while (entry) {
    const cb = entry.callback;
    state.pendingcb--;
    cb(err);
    entry = entry.next;
  }

  // The holder is free again for a later batch.
  state.corkedRequestsFree.next = corkReq;
}

// A batch holder: the first record handed to `_writev` and the completion bound to both.
function CorkedRequest(state) {
  this.next = null;
  this.entry = null;
  this.finish = (err) => onCorkedFinish(this, state, err);
}

Object.defineProperty(Writable.prototype, 'destroyed', {
  enumerable: false,
  get() {
    if (this._writableState === undefined) return false;
    return this._writableState.destroyed;
  },
  set(value) {
    if (!this._writableState) return;
    this._writableState.destroyed = value;
  }
});

Writable.prototype.destroy = destroyImpl.destroy;
Writable.prototype._undestroy = destroyImpl.undestroy;
Writable.prototype._destroy = function(err, cb) {
  cb(err);
};
