'use strict';

// Compression streams over the zlib binding, and one-call forms that compress or decompress a
// whole buffer. Each stream owns one binding object and feeds a chunk through it in as many
// writes as the output needs, pushing views of one output buffer until it is full. The output
// buffers a trip to the thread pool will fill are made while it runs (see prepareOutBuffers).

const {
  ERR_BUFFER_TOO_LARGE,
  ERR_INVALID_ARG_TYPE,
  ERR_OUT_OF_RANGE,
  ERR_ZLIB_INITIALIZATION_FAILED,
} = require('internal/errors').codes;
const Transform = require('_stream_transform');
const assert = require('assert');
const { isArrayBufferView, isAnyArrayBuffer } =
  require('internal/bootstrap/loaders').internalBinding('types');
const binding = process.binding('zlib');
const constants = process.binding('constants').zlib;
const buffer = require('buffer');
const { Buffer } = buffer;

const {
  Z_NO_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_FINISH, Z_MIN_CHUNK,
  Z_MIN_WINDOWBITS, Z_MAX_WINDOWBITS, Z_MIN_LEVEL, Z_MAX_LEVEL, Z_MIN_MEMLEVEL, Z_MAX_MEMLEVEL,
  Z_DEFAULT_CHUNK, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, Z_DEFAULT_WINDOWBITS,
  Z_DEFAULT_MEMLEVEL, Z_FIXED, DEFLATE, DEFLATERAW, INFLATE, INFLATERAW, GZIP, GUNZIP, UNZIP,
} = constants;

// The results of the engine, both ways round: the name of a code and the code of a name.
const codes = {
  Z_OK: constants.Z_OK,
  Z_STREAM_END: constants.Z_STREAM_END,
  Z_NEED_DICT: constants.Z_NEED_DICT,
  Z_ERRNO: constants.Z_ERRNO,
  Z_STREAM_ERROR: constants.Z_STREAM_ERROR,
  Z_DATA_ERROR: constants.Z_DATA_ERROR,
  Z_MEM_ERROR: constants.Z_MEM_ERROR,
  Z_BUF_ERROR: constants.Z_BUF_ERROR,
  Z_VERSION_ERROR: constants.Z_VERSION_ERROR,
};
for (const name of Object.keys(codes)) codes[codes[name]] = name;

// Flush values, weakest first, for merging the flushes that wait for 'drain'.
const flushStrength = [Z_NO_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_FINISH];
function maxFlush(a, b) {
  return flushStrength.indexOf(a) > flushStrength.indexOf(b) ? a : b;
}

// The largest Buffer, read on each use (it is the buffer module's to say).
function maxLength() {
  return buffer.kMaxLength;
}

// ----- One-call runs -----

function zlibBuffer(engine, input, callback) {
  if (isArrayBufferView(input) && !Buffer.isBuffer(input)) {
    input = Buffer.from(input.buffer, input.byteOffset, input.byteLength);
  } else if (isAnyArrayBuffer(input)) {
    input = Buffer.from(input);
  }
  engine.buffers = null;
  engine.nread = 0;
  engine.cb = callback;
  engine.on('data', zlibBufferOnData);
  engine.on('error', zlibBufferOnError);
  engine.on('end', zlibBufferOnEnd);
  engine.end(input);
}

// Output past the largest Buffer ends the run at once: a small input can inflate without
// limit, and nothing of it could be returned anyway.
function zlibBufferOnData(chunk) {
  if (this.buffers === null) this.buffers = [chunk];
  else this.buffers.push(chunk);
  this.nread += chunk.length;
  if (this.nread >= maxLength()) {
    this.removeListener('data', zlibBufferOnData);
    this.removeAllListeners('end');
    this.buffers = null;
    this.close();
    this.cb(new ERR_BUFFER_TOO_LARGE());
  }
}

function zlibBufferOnError(err) {
  this.removeAllListeners('end');
  this.cb(err);
}

function zlibBufferOnEnd() {
  let buf;
  let err;
  if (this.nread >= maxLength()) {
    err = new ERR_BUFFER_TOO_LARGE();
  } else if (this.nread === 0) {
    buf = Buffer.alloc(0);
  } else {
    const bufs = this.buffers;
    buf = bufs.length === 1 ? bufs[0] : Buffer.concat(bufs, this.nread);
  }
  this.close();
  if (err) this.cb(err);
  else if (this._info) this.cb(null, { buffer: buf, engine: this });
  else this.cb(null, buf);
}

function zlibBufferSync(engine, input) {
  if (typeof input === 'string') {
    input = Buffer.from(input);
  } else if (!isArrayBufferView(input)) {
    if (isAnyArrayBuffer(input)) {
      input = Buffer.from(input);
    } else {
      throw new ERR_INVALID_ARG_TYPE(
        'buffer', ['string', 'Buffer', 'TypedArray', 'DataView', 'ArrayBuffer'], input);
    }
  }
  const result = processChunkSync(engine, input, engine._finishFlushFlag);
  if (engine._info) return { buffer: result, engine };
  return result;
}

// ----- The binding's calls into the stream -----

function zlibOnError(message, errno) {
  const self = this.jsref;
  // There is no going on after an error.
  _close(self);
  self._hadError = true;
  const error = new Error(message);
  error.errno = errno;
  error.code = codes[errno];
  self.emit('error', error);
}

// ----- Option checks -----

function checkFiniteNumber(number, name) {
  if (number === undefined) return false;
  if (Number.isFinite(number)) return true;
  if (Number.isNaN(number)) return false;
  if (typeof number !== 'number') {
    const err = new ERR_INVALID_ARG_TYPE(name, 'number', number);
    Error.captureStackTrace(err, checkFiniteNumber);
    throw err;
  }
  const err = new ERR_OUT_OF_RANGE(name, 'a finite number', number);
  Error.captureStackTrace(err, checkFiniteNumber);
  throw err;
}

function checkRangesOrGetDefault(number, name, lower, upper, def) {
  if (!checkFiniteNumber(number, name)) return def;
  if (number < lower || number > upper) {
    const err = new ERR_OUT_OF_RANGE(name, `>= ${lower} and <= ${upper}`, number);
    Error.captureStackTrace(err, checkRangesOrGetDefault);
    throw err;
  }
  return number;
}

// ----- The stream base -----

// A Transform over one binding object. Options are checked here; the binding asserts.
class Zlib extends Transform {
  constructor(opts, mode) {
    assert(typeof mode === 'number');
    assert(mode >= DEFLATE && mode <= UNZIP);

    let chunkSize = Z_DEFAULT_CHUNK;
    let flush = Z_NO_FLUSH;
    let finishFlush = Z_FINISH;
    let windowBits = Z_DEFAULT_WINDOWBITS;
    let level = Z_DEFAULT_COMPRESSION;
    let memLevel = Z_DEFAULT_MEMLEVEL;
    let strategy = Z_DEFAULT_STRATEGY;
    let dictionary;

    if (opts) {
      chunkSize = opts.chunkSize;
      if (!checkFiniteNumber(chunkSize, 'options.chunkSize')) {
        chunkSize = Z_DEFAULT_CHUNK;
      } else if (chunkSize < Z_MIN_CHUNK) {
        throw new ERR_OUT_OF_RANGE('options.chunkSize', `>= ${Z_MIN_CHUNK}`, chunkSize);
      }
      flush = checkFlush(opts.flush, 'options.flush', Z_NO_FLUSH);
      finishFlush = checkFlush(opts.finishFlush, 'options.finishFlush', Z_FINISH);

      // 0 lets a decompressor take the window size from the stream's header.
      const headerWindow = mode === INFLATE || mode === GUNZIP || mode === UNZIP;
      if (headerWindow && (opts.windowBits === 0 || opts.windowBits == null)) {
        windowBits = 0;
      } else {
        windowBits = checkRangesOrGetDefault(opts.windowBits, 'options.windowBits',
                                             Z_MIN_WINDOWBITS, Z_MAX_WINDOWBITS,
                                             Z_DEFAULT_WINDOWBITS);
      }
      level = checkRangesOrGetDefault(opts.level, 'options.level', Z_MIN_LEVEL, Z_MAX_LEVEL,
                                      Z_DEFAULT_COMPRESSION);
      memLevel = checkRangesOrGetDefault(opts.memLevel, 'options.memLevel', Z_MIN_MEMLEVEL,
                                         Z_MAX_MEMLEVEL, Z_DEFAULT_MEMLEVEL);
      strategy = checkRangesOrGetDefault(opts.strategy, 'options.strategy', Z_DEFAULT_STRATEGY,
                                         Z_FIXED, Z_DEFAULT_STRATEGY);

      dictionary = opts.dictionary;
      if (dictionary !== undefined && !isArrayBufferView(dictionary)) {
        if (!isAnyArrayBuffer(dictionary)) {
          throw new ERR_INVALID_ARG_TYPE(
            'options.dictionary', ['Buffer', 'TypedArray', 'DataView', 'ArrayBuffer'],
            dictionary);
        }
        dictionary = Buffer.from(dictionary);
      }

      // Bytes in, bytes out, whatever the options ask of the stream layer.
      if (opts.encoding || opts.objectMode || opts.writableObjectMode) {
        opts = Object.assign({}, opts, {
          encoding: null, objectMode: false, writableObjectMode: false,
        });
      }
    }

    super(opts);
    this.bytesWritten = 0;
    this._handle = new binding.Zlib(mode);
    this._handle.jsref = this;
    this._handle.onerror = zlibOnError;
    this._hadError = false;
    // [output space left, input left] after each write; the third element tells the binding
    // the output size of a chunk's further writes, so that it may do them ahead.
    this._writeState = new Uint32Array([0, 0, chunkSize]);
    if (!this._handle.init(windowBits, level, memLevel, strategy, this._writeState,
                           processCallback, dictionary)) {
      throw new ERR_ZLIB_INITIALIZATION_FAILED();
    }

    this._outBuffer = Buffer.allocUnsafe(chunkSize);
    this._outOffset = 0;
    // Fresh output buffers made ahead, and the output produced so far (for their number).
    this._spareOutBuffers = [];
    this._produced = 0;
    this._level = level;
    this._strategy = strategy;
    this._chunkSize = chunkSize;
    this._flushFlag = flush;
    this._scheduledFlushFlag = Z_NO_FLUSH;
    this._origFlushFlag = flush;
    this._finishFlushFlag = finishFlush;
    this._info = opts && opts.info;
    this.once('end', this.close);
  }

  params(level, strategy, callback) {
    checkRangesOrGetDefault(level, 'level', Z_MIN_LEVEL, Z_MAX_LEVEL);
    checkRangesOrGetDefault(strategy, 'strategy', Z_DEFAULT_STRATEGY, Z_FIXED);
    if (this._level === level && this._strategy === strategy) {
      if (callback) process.nextTick(callback);
      return;
    }
    // What was written so far goes out under the old parameters first.
    this.flush(Z_SYNC_FLUSH, () => {
      assert(this._handle, 'zlib binding closed');
      this._handle.params(level, strategy);
      if (this._hadError) return;
      this._level = level;
      this._strategy = strategy;
      if (callback) callback();
    });
  }

  reset() {
    assert(this._handle, 'zlib binding closed');
    return this._handle.reset();
  }

  // kind: a flush value (Z_FULL_FLUSH when left out). Only a function in its place is the
  // callback: flush(undefined, cb), which callers passing an unset constant make, keeps cb.
  flush(kind, callback) {
    if (typeof kind === 'function') {
      callback = kind;
      kind = Z_FULL_FLUSH;
    } else if (kind === undefined) {
      kind = Z_FULL_FLUSH;
    } else {
      kind = checkFlush(kind, 'kind', Z_FULL_FLUSH);
    }
    const ws = this._writableState;
    if (ws.ended) {
      if (callback) process.nextTick(callback);
    } else if (ws.ending) {
      if (callback) this.once('end', callback);
    } else if (ws.needDrain) {
      // Flushes without callbacks that wait for 'drain' together become one, the strongest.
      const waiting = this._scheduledFlushFlag !== Z_NO_FLUSH;
      this._scheduledFlushFlag = maxFlush(kind, this._scheduledFlushFlag);
      if (!waiting || callback) {
        this.once('drain', () => this.flush(this._scheduledFlushFlag, callback));
      }
    } else {
      // An empty chunk carries the flush value through the queue of writes.
      this._flushFlag = kind;
      this.write(Buffer.alloc(0), '', callback);
      this._scheduledFlushFlag = Z_NO_FLUSH;
    }
  }

  close(callback) {
    _close(this, callback);
    this.destroy();
  }

  // The writable side's last chunk goes with the finishing flush value; the empty chunk of an
  // explicit flush with the value the flush set, which then gives way to the usual one again.
  _transform(chunk, encoding, cb) {
    const ws = this._writableState;
    let flushFlag;
    if ((ws.ending || ws.ended) && ws.length === chunk.byteLength) {
      flushFlag = this._finishFlushFlag;
    } else {
      flushFlag = this._flushFlag;
      if (chunk.byteLength >= ws.length) this._flushFlag = this._origFlushFlag;
    }
    processChunk(this, chunk, flushFlag, cb);
  }

  // Run by the writable side once everything was written: an empty last chunk finishes.
  _flush(callback) {
    this._transform(Buffer.alloc(0), '', callback);
  }

  // The older entry outside callers use: asynchronous with a callback, else synchronous, and
  // then the stream's last step.
  _processChunk(chunk, flushFlag, cb) {
    flushFlag = checkFlush(flushFlag, 'flushFlag', Z_NO_FLUSH);
    if (typeof cb === 'function') return processChunk(this, chunk, flushFlag, cb);
    // A second write while one is on the thread pool would share the engine's stream.
    assert(!this._handle || this._handle.buffer == null, 'zlib write in progress');
    return processChunkSync(this, chunk, flushFlag);
  }
}

Object.defineProperties(Zlib.prototype, {
  _closed: {
    configurable: true,
    enumerable: true,
    get() {
      return !this._handle;
    },
  },
  // The input consumed, under the name other readable sources use.
  bytesRead: {
    configurable: true,
    enumerable: true,
    get() {
      return this.bytesWritten;
    },
    set(value) {
      this.bytesWritten = value;
    },
  },
});

function checkFlush(value, name, def) {
  return checkRangesOrGetDefault(value, name, Z_NO_FLUSH, Z_BLOCK, def);
}

// ----- Chunks through the binding -----

// What the last binding write did, from the array the binding fills: `record` holds what the
// write was given (availInBefore, availOutBefore, inOff) and moves on to what the next write
// of the chunk starts from. Returns the bytes produced; `record.consumed` is the input taken,
// `record.again` whether the chunk needs another write (the write filled its output, so the
// engine may hold more).
function accountWrite(self, record) {
  const availOutAfter = self._writeState[0];
  const availInAfter = self._writeState[1];
  const produced = record.availOutBefore - availOutAfter;
  assert(produced >= 0, 'have should not go down');
  record.consumed = record.availInBefore - availInAfter;
  record.inOff += record.consumed;
  record.availInBefore = availInAfter;
  record.again = availOutAfter === 0;
  return produced;
}

// The binding fills output buffer after output buffer on one trip to the thread pool, each of
// them memory the collector has not given back yet, and the first write to a fresh page is
// costly. Made and touched here, while the trip runs, that cost overlaps the engine's work
// instead of following it. As many are made as the input left needs at the stream's ratio so
// far, up to what one trip fills; smaller buffers come from the shared pool and need none.
const kMaxSpareOutBytes = 256 * 1024;
const kPageSize = 4096;
function prepareOutBuffers(self, inputLeft) {
  const size = self._chunkSize;
  if (size < (Buffer.poolSize >>> 1) || self.bytesWritten === 0) return;
  const expected = inputLeft * (self._produced / self.bytesWritten);
  const want = Math.min(Math.ceil(expected / size), Math.floor(kMaxSpareOutBytes / size) + 1);
  const spare = self._spareOutBuffers;
  while (spare.length < want) {
    const buffer = Buffer.allocUnsafe(size);
    // Every page the buffer spans, its unaligned last one too.
    for (let i = 0; i < size; i += kPageSize) buffer[i] = 0;
    buffer[size - 1] = 0;
    spare.push(buffer);
  }
}

function nextOutBuffer(self) {
  const spare = self._spareOutBuffers;
  return spare.length > 0 ? spare.pop() : Buffer.allocUnsafe(self._chunkSize);
}

function processChunk(self, chunk, flushFlag, cb) {
  const handle = self._handle;
  assert(handle, 'zlib binding closed');
  handle.buffer = chunk;
  handle.cb = cb;
  handle.availOutBefore = self._chunkSize - self._outOffset;
  handle.availInBefore = chunk.byteLength;
  handle.inOff = 0;
  handle.flushFlag = flushFlag;
  if (handle.write(flushFlag, chunk, 0, handle.availInBefore, self._outBuffer, self._outOffset,
                   handle.availOutBefore)) {
    prepareOutBuffers(self, handle.availInBefore);
  }
}

// The binding calls it, with itself as `this`, after each asynchronous write.
function processCallback() {
  const handle = this;
  const self = handle.jsref;
  if (self._hadError || self.destroyed) {
    handle.buffer = null;
    return;
  }
  const produced = accountWrite(self, handle);
  self.bytesWritten += handle.consumed;
  self._produced += produced;
  if (produced > 0) {
    const out = self._outBuffer.slice(self._outOffset, self._outOffset + produced);
    self._outOffset += produced;
    self.push(out);
    // A 'data' listener may have closed the stream: its binding object writes no more.
    if (self._handle !== handle) {
      handle.buffer = null;
      return;
    }
  }
  if (handle.again || self._outOffset >= self._chunkSize) {
    // Views pushed before keep the old buffer alive.
    self._outBuffer = nextOutBuffer(self);
    self._outOffset = 0;
    handle.availOutBefore = self._chunkSize;
  }
  if (handle.again) {
    if (handle.write(handle.flushFlag, handle.buffer, handle.inOff, handle.availInBefore,
                     self._outBuffer, self._outOffset, self._chunkSize)) {
      prepareOutBuffers(self, handle.availInBefore);
    }
    return;
  }
  handle.buffer = null;
  handle.cb();
}

// The same steps on the calling thread, collecting the output instead of pushing it. The
// stream's own output buffer is only read from, and the stream is closed afterwards.
function processChunkSync(self, chunk, flushFlag) {
  const handle = self._handle;
  const chunkSize = self._chunkSize;
  const record = {
    availInBefore: chunk.byteLength,
    availOutBefore: chunkSize - self._outOffset,
    inOff: 0,
    consumed: 0,
    again: false,
  };
  let out = self._outBuffer;
  let outOffset = self._outOffset;
  const pieces = [];
  let produced = 0;
  let consumed = 0;
  let error = null;
  self.on('error', (err) => {
    error = err;
  });

  do {
    assert(handle, 'zlib binding closed');
    handle.writeSync(flushFlag, chunk, record.inOff, record.availInBefore, out, outOffset,
                     record.availOutBefore);
    if (error) throw error;
    const have = accountWrite(self, record);
    consumed += record.consumed;
    if (have > 0) {
      pieces.push(out.slice(outOffset, outOffset + have));
      outOffset += have;
      produced += have;
      // Nothing past the largest Buffer could be returned: stop making it.
      if (produced >= maxLength()) {
        _close(self);
        throw new ERR_BUFFER_TOO_LARGE();
      }
    }
    if (record.again || outOffset >= chunkSize) {
      out = Buffer.allocUnsafe(chunkSize);
      outOffset = 0;
      record.availOutBefore = chunkSize;
    }
  } while (record.again);

  self.bytesWritten = consumed;
  _close(self);
  if (produced === 0) return Buffer.alloc(0);
  return pieces.length === 1 ? pieces[0] : Buffer.concat(pieces, produced);
}

// Closing twice, or after an error closed the stream, is harmless.
function _close(engine, callback) {
  if (callback) process.nextTick(callback);
  if (!engine._handle) return;
  engine._handle.close();
  engine._handle = null;
  engine._spareOutBuffers = [];
}

// ----- The seven classes -----

class Deflate extends Zlib {
  constructor(opts) {
    super(opts, DEFLATE);
  }
}

class Inflate extends Zlib {
  constructor(opts) {
    super(opts, INFLATE);
  }
}

class Gzip extends Zlib {
  constructor(opts) {
    super(opts, GZIP);
  }
}

class Gunzip extends Zlib {
  constructor(opts) {
    super(opts, GUNZIP);
  }
}

class DeflateRaw extends Zlib {
  // zlib no longer writes raw streams with a 256-byte window: 8 stands for 9, and the
  // caller's options say so.
  constructor(opts) {
    if (opts && opts.windowBits === 8) opts.windowBits = 9;
    super(opts, DEFLATERAW);
  }
}

class InflateRaw extends Zlib {
  constructor(opts) {
    super(opts, INFLATERAW);
  }
}

class Unzip extends Zlib {
  constructor(opts) {
    super(opts, UNZIP);
  }
}

function oneCall(Class, sync) {
  if (sync) {
    return function(buffer, opts) {
      return zlibBufferSync(new Class(opts), buffer);
    };
  }
  return function(buffer, opts, callback) {
    if (typeof opts === 'function') {
      callback = opts;
      opts = {};
    }
    return zlibBuffer(new Class(opts), buffer, callback);
  };
}

function factory(Class) {
  return {
    configurable: true,
    enumerable: true,
    value(options) {
      return new Class(options);
    },
  };
}

module.exports = {
  Deflate,
  Inflate,
  Gzip,
  Gunzip,
  DeflateRaw,
  InflateRaw,
  Unzip,
  deflate: oneCall(Deflate, false),
  deflateSync: oneCall(Deflate, true),
  gzip: oneCall(Gzip, false),
  gzipSync: oneCall(Gzip, true),
  deflateRaw: oneCall(DeflateRaw, false),
  deflateRawSync: oneCall(DeflateRaw, true),
  unzip: oneCall(Unzip, false),
  unzipSync: oneCall(Unzip, true),
  inflate: oneCall(Inflate, false),
  inflateSync: oneCall(Inflate, true),
  gunzip: oneCall(Gunzip, false),
  gunzipSync: oneCall(Gunzip, true),
  inflateRaw: oneCall(InflateRaw, false),
  inflateRawSync: oneCall(InflateRaw, true),
};

Object.defineProperties(module.exports, {
  createDeflate: factory(Deflate),
  createInflate: factory(Inflate),
  createDeflateRaw: factory(DeflateRaw),
  createInflateRaw: factory(InflateRaw),
  createGzip: factory(Gzip),
  createGunzip: factory(Gunzip),
  createUnzip: factory(Unzip),
  constants: {
    configurable: false,
    enumerable: true,
    value: constants,
  },
  codes: {
    enumerable: true,
    writable: false,
    value: Object.freeze(codes),
  },
});

// Every constant also as a property of the module itself, the older way to reach them, in the
// table's order.
for (const name of Object.keys(constants)) {
  Object.defineProperty(module.exports, name, {
    enumerable: true,
    writable: false,
    value: constants[name],
  });
}
