'use strict';

// Buffer: a Uint8Array with the runtime's encodings, comparison, search, fill and number access.
// Small buffers are carved from a shared pool so that many short allocations cost one
// ArrayBuffer; the work that needs native speed is done by the buffer binding.

const {
  byteLengthUtf8,
  copy: _copy,
  compare: _compare,
  compareOffset,
  createFromString,
  fill: bindingFill,
  indexOfBuffer,
  indexOfNumber,
  indexOfString,
  swap16: _swap16,
  swap32: _swap32,
  swap64: _swap64,
  kMaxLength,
  kStringMaxLength,
} = process.binding('buffer');
const { pendingDeprecation, hasIntl } = process.binding('config');
const {
  customInspectSymbol,
  isInsideZelkModules,
  normalizeEncoding,
  kIsEncodingSymbol,
} = require('internal/util');
const { isArrayBufferView, isUint8Array } = require('internal/util/types');
const { validateString } = require('internal/validators');
const {
  ERR_BUFFER_OUT_OF_BOUNDS,
  ERR_INDEX_OUT_OF_RANGE,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_ARG_VALUE,
  ERR_INVALID_BUFFER_SIZE,
  ERR_INVALID_OPT_VALUE,
  ERR_NO_LONGER_SUPPORTED,
  ERR_UNKNOWN_ENCODING,
} = require('internal/errors').codes;
const internalBuffer = require('internal/buffer');
const { setupBufferJS, readWrites } = internalBuffer;

let isAnyArrayBuffer;
try {
  const { internalBinding } = require('internal/bootstrap/loaders');
  isAnyArrayBuffer = internalBinding('types').isAnyArrayBuffer;
} catch (e) {
  isAnyArrayBuffer = require('util').types.isAnyArrayBuffer;
}

class FastBuffer extends Uint8Array {}
FastBuffer.prototype.constructor = Buffer;
Buffer.prototype = FastBuffer.prototype;
internalBuffer.FastBuffer = FastBuffer;

for (const name of Object.keys(readWrites)) Buffer.prototype[name] = readWrites[name];

// An empty Buffer of `length` bytes for native code to fill (the bytes of a read). Made here, as
// a plain Uint8Array given the Buffer prototype, because compiled script makes such arrays with
// their bytes apart from any ArrayBuffer, which the engine frees at the first minor collection
// that finds them unreachable; buffers made natively wait for a full collection.
const FillableArray = Uint8Array;
const { setPrototypeOf } = Object;
function bufferToFill(length) {
  const buf = new FillableArray(length);
  setPrototypeOf(buf, FastBuffer.prototype);
  return buf;
}

const bindingObj = {};
setupBufferJS(Buffer.prototype, bindingObj, bufferToFill);

// Element 0 is the allocator's zero-fill flag; without one the writes go nowhere.
const zeroFill = bindingObj.zeroFill || [0];

const {
  asciiSlice, base64Slice, latin1Slice, hexSlice, ucs2Slice, utf8Slice,
  asciiWrite, base64Write, latin1Write, hexWrite, ucs2Write, utf8Write,
} = Buffer.prototype;

const constants = Object.defineProperties({}, {
  MAX_LENGTH: { value: kMaxLength, writable: false, enumerable: true },
  MAX_STRING_LENGTH: { value: kStringMaxLength, writable: false, enumerable: true },
});

Buffer.poolSize = 8 * 1024;
let poolOffset;
let allocPool;

// Memory that is not cleared, from the binding; else from the allocator, whose flag is off
// only around the allocation itself.
const createUninitialized = bindingObj.createUnsafeArrayBuffer;
function createUnsafeArrayBuffer(size) {
  if (createUninitialized !== undefined) return createUninitialized(size);
  zeroFill[0] = 0;
  try {
    return new ArrayBuffer(size);
  } finally {
    zeroFill[0] = 1;
  }
}

function createUnsafeBuffer(size) {
  return new FastBuffer(createUnsafeArrayBuffer(size));
}

function createPool() {
  allocPool = createUnsafeArrayBuffer(Buffer.poolSize);
  poolOffset = 0;
}
createPool();

// Room left in the pool. Its memory can be taken away under it (a carved Buffer's `buffer`
// transferred to another thread, an addon detaching it): a detached pool reads as empty, so
// the next carve makes a fresh one instead of failing on the old.
function poolSpace() {
  return allocPool.byteLength - poolOffset;
}

// Carves start at multiples of 8, so views of the pool can be read as wider typed arrays.
function alignPool() {
  if (poolOffset & 0x7) {
    poolOffset |= 0x7;
    poolOffset++;
  }
}

let bufferWarningAlreadyEmitted = false;
let zelkModulesCheckCounter = 0;
const bufferWarning = 'Buffer() is deprecated due to security and usability ' +
  'issues. Please use the Buffer.alloc(), ' +
  'Buffer.allocUnsafe(), or Buffer.from() methods instead.';

// Warns at most once, and not for calls from code under zelk_modules unless
// --pending-deprecation is on. That test walks the stack, so after 10,000 calls it is given
// up, and the warning with it.
function showFlaggedDeprecation() {
  if (bufferWarningAlreadyEmitted || ++zelkModulesCheckCounter > 10000 ||
      (!pendingDeprecation && isInsideZelkModules())) {
    return;
  }
  process.emitWarning(bufferWarning, 'DeprecationWarning', 'DEP0005');
  bufferWarningAlreadyEmitted = true;
}

// The deprecated constructor form, callable with or without `new`.
function Buffer(arg, encodingOrOffset, length) {
  showFlaggedDeprecation();
  if (typeof arg === 'number') {
    if (typeof encodingOrOffset === 'string') {
      throw new ERR_INVALID_ARG_TYPE('string', 'string', arg);
    }
    return Buffer.alloc(arg);
  }
  return Buffer.from(arg, encodingOrOffset, length);
}

Object.defineProperty(Buffer, Symbol.species, {
  enumerable: false,
  configurable: true,
  get() { return FastBuffer; },
});

Buffer.from = function from(value, encodingOrOffset, length) {
  if (typeof value === 'string') return fromString(value, encodingOrOffset);

  if (isAnyArrayBuffer(value)) return fromArrayBuffer(value, encodingOrOffset, length);

  if (value === null || value === undefined) {
    throw new ERR_INVALID_ARG_TYPE(
      'first argument', ['string', 'Buffer', 'ArrayBuffer', 'Array', 'Array-like Object'], value);
  }

  if (typeof value === 'number') {
    throw new ERR_INVALID_ARG_TYPE('value', 'not number', value);
  }

  const valueOf = value.valueOf && value.valueOf();
  if (valueOf !== null && valueOf !== undefined && valueOf !== value) {
    return Buffer.from(valueOf, encodingOrOffset, length);
  }

  const b = fromObject(value);
  if (b) return b;

  // Only objects: a symbol's own toPrimitive gives the symbol back, which would recurse forever.
  if (typeof value === 'object' && typeof value[Symbol.toPrimitive] === 'function') {
    return Buffer.from(value[Symbol.toPrimitive]('string'), encodingOrOffset, length);
  }

  throw new ERR_INVALID_ARG_TYPE(
    'first argument', ['string', 'Buffer', 'ArrayBuffer', 'Array', 'Array-like Object'], value);
};

// An arrow function: not usable as a constructor.
Buffer.of = (...items) => {
  const newObj = createUnsafeBuffer(items.length);
  for (let k = 0; k < items.length; k++) newObj[k] = items[k];
  return newObj;
};

Object.setPrototypeOf(Buffer, Uint8Array);

// The size check hides its own frame: the stack starts at the caller.
function assertSize(size) {
  let err = null;
  if (typeof size !== 'number') {
    err = new ERR_INVALID_ARG_TYPE('size', 'number', size);
  } else if (size < 0 || size > kMaxLength) {
    err = new ERR_INVALID_OPT_VALUE.RangeError('size', size);
  }
  if (err !== null) {
    Error.captureStackTrace(err, assertSize);
    throw err;
  }
}

Buffer.alloc = function alloc(size, fill, encoding) {
  assertSize(size);
  if (fill !== undefined && fill !== 0 && size > 0) {
    const buf = createUnsafeBuffer(size);
    return _fill(buf, fill, 0, buf.length, encoding);
  }
  return new FastBuffer(size);
};

Buffer.allocUnsafe = function allocUnsafe(size) {
  assertSize(size);
  return allocate(size);
};

// Never from the pool.
Buffer.allocUnsafeSlow = function allocUnsafeSlow(size) {
  assertSize(size);
  return createUnsafeBuffer(size);
};

// The legacy unpooled allocation.
function SlowBuffer(length) {
  const len = +length;
  // Loose on purpose: a numeric string such as '8' is kept; anything else, NaN too, becomes 0.
  if (len != length) length = 0;
  assertSize(+length);
  return createUnsafeBuffer(+length);
}

Object.setPrototypeOf(SlowBuffer.prototype, Uint8Array.prototype);
Object.setPrototypeOf(SlowBuffer, Uint8Array);

function allocate(size) {
  if (size <= 0) return new FastBuffer();
  if (size < (Buffer.poolSize >>> 1)) {
    if (size > poolSpace()) createPool();
    const b = new FastBuffer(allocPool, poolOffset, size);
    poolOffset += size;
    alignPool();
    return b;
  }
  return createUnsafeBuffer(size);
}

// UTF-8 takes at least one byte per code unit, so text this long leaves the pool without being
// measured first (the binding measures it once).
function isLongUtf8(string, encoding) {
  return string.length >= (Buffer.poolSize >>> 1) &&
    (encoding === undefined || lookupEncoding(encoding) === 'utf8');
}

function fromString(string, encoding) {
  let length;
  if (typeof encoding !== 'string' || encoding.length === 0) {
    if (string.length === 0) return new FastBuffer();
    if (isLongUtf8(string)) return createFromString(string, 'utf8');
    encoding = 'utf8';
    length = byteLengthUtf8(string);
  } else {
    if (isLongUtf8(string, encoding)) return createFromString(string, encoding);
    length = byteLength(string, encoding, true);
    if (length === -1) throw new ERR_UNKNOWN_ENCODING(encoding);
    if (string.length === 0) return new FastBuffer();
  }

  if (length >= (Buffer.poolSize >>> 1)) return createFromString(string, encoding);

  if (length > poolSpace()) createPool();
  let b = new FastBuffer(allocPool, poolOffset, length);
  const actual = b.write(string, encoding);
  if (actual !== length) {
    // The base64 and hex estimates can be high: keep only what was written.
    b = new FastBuffer(allocPool, poolOffset, actual);
  }
  poolOffset += actual;
  alignPool();
  return b;
}

function fromArrayLike(obj) {
  const length = obj.length;
  // Too long for a Buffer, as Buffer.alloc says, before reading that many elements.
  if (length > kMaxLength) assertSize(length);
  const b = allocate(length);
  for (let i = 0; i < length; i++) b[i] = obj[i];
  return b;
}

function fromArrayBuffer(obj, byteOffset, length) {
  if (byteOffset === undefined) {
    byteOffset = 0;
  } else {
    byteOffset = +byteOffset;
    if (Number.isNaN(byteOffset)) byteOffset = 0;
  }

  const maxLength = obj.byteLength - byteOffset;
  if (maxLength < 0) throw new ERR_BUFFER_OUT_OF_BOUNDS('offset');

  if (length === undefined) {
    length = maxLength;
  } else {
    length = +length;
    if (length > 0) {
      if (length > maxLength) throw new ERR_BUFFER_OUT_OF_BOUNDS('length');
    } else {
      length = 0;
    }
  }

  return new FastBuffer(obj, byteOffset, length);
}

function fromObject(obj) {
  if (isUint8Array(obj)) {
    const b = allocate(obj.length);
    if (b.length === 0) return b;
    _copy(obj, b, 0, 0, obj.length);
    return b;
  }

  if (obj.length !== undefined || isAnyArrayBuffer(obj.buffer)) {
    if (typeof obj.length !== 'number') return new FastBuffer();
    return fromArrayLike(obj);
  }

  if (obj.type === 'Buffer' && Array.isArray(obj.data)) return fromArrayLike(obj.data);
}

// ---- static methods ----

Buffer.isBuffer = function isBuffer(b) {
  return b instanceof Buffer;
};

Buffer.compare = function compare(buf1, buf2) {
  if (!isUint8Array(buf1)) throw new ERR_INVALID_ARG_TYPE('buf1', ['Buffer', 'Uint8Array'], buf1);
  if (!isUint8Array(buf2)) throw new ERR_INVALID_ARG_TYPE('buf2', ['Buffer', 'Uint8Array'], buf2);
  if (buf1 === buf2) return 0;
  return _compare(buf1, buf2);
};

Buffer.isEncoding = function isEncoding(encoding) {
  return typeof encoding === 'string' && encoding.length !== 0 &&
         normalizeEncoding(encoding) !== undefined;
};
Buffer[kIsEncodingSymbol] = Buffer.isEncoding;

Buffer.concat = function concat(list, length) {
  if (!Array.isArray(list)) {
    throw new ERR_INVALID_ARG_TYPE('list', ['Array', 'Buffer', 'Uint8Array'], list);
  }

  if (list.length === 0) return new FastBuffer();

  if (length === undefined) {
    length = 0;
    for (let i = 0; i < list.length; i++) {
      if (!isUint8Array(list[i])) {
        throw new ERR_INVALID_ARG_TYPE(`list[${i}]`, ['Buffer', 'Uint8Array'], list[i]);
      }
      length += list[i].length;
    }
  } else {
    length = length >>> 0;
  }

  const buffer = Buffer.allocUnsafe(length);
  let pos = 0;
  for (let i = 0; i < list.length; i++) {
    const buf = list[i];
    if (!isUint8Array(buf)) {
      throw new ERR_INVALID_ARG_TYPE(`list[${i}]`, ['Buffer', 'Uint8Array'], buf);
    }
    _copy(buf, buffer, pos);
    pos += buf.length;
  }

  // Elements shorter than the length asked for: the rest of unsafe memory must not show.
  if (pos < length) _fill(buffer, 0, pos, length);

  return buffer;
};

// The encodings by their canonical key, recognised by length and exact spelling first, so the
// common names cost no lower-casing.
function encodingKey(encoding) {
  switch (encoding.length) {
    case 3:
      if (encoding === 'hex') return 'hex';
      break;
    case 4:
      if (encoding === 'utf8') return 'utf8';
      if (encoding === 'ucs2') return 'ucs2';
      break;
    case 5:
      if (encoding === 'utf-8') return 'utf8';
      if (encoding === 'ascii') return 'ascii';
      if (encoding === 'ucs-2') return 'ucs2';
      break;
    case 6:
      if (encoding === 'latin1' || encoding === 'binary') return 'latin1';
      if (encoding === 'base64') return 'base64';
      break;
    case 7:
      if (encoding === 'utf16le') return 'ucs2';
      break;
    case 8:
      if (encoding === 'utf-16le') return 'ucs2';
      break;
  }
  return undefined;
}

function lookupEncoding(encoding) {
  encoding = `${encoding}`;
  return encodingKey(encoding) || encodingKey(encoding.toLowerCase());
}

function base64ByteLength(str, bytes) {
  if (str.charCodeAt(bytes - 1) === 0x3D) bytes--;
  if (bytes > 1 && str.charCodeAt(bytes - 1) === 0x3D) bytes--;
  return (bytes * 3) >>> 2;
}

const encodingOps = {
  utf8: {
    byteLength: (string) => byteLengthUtf8(string),
    slice: utf8Slice,
    write: utf8Write,
  },
  ucs2: {
    byteLength: (string) => string.length * 2,
    slice: ucs2Slice,
    write: ucs2Write,
  },
  latin1: {
    byteLength: (string) => string.length,
    slice: latin1Slice,
    write: latin1Write,
  },
  ascii: {
    byteLength: (string) => string.length,
    slice: asciiSlice,
    write: asciiWrite,
  },
  base64: {
    byteLength: (string) => base64ByteLength(string, string.length),
    slice: base64Slice,
    write: base64Write,
  },
  hex: {
    byteLength: (string) => string.length >>> 1,
    slice: hexSlice,
    write: hexWrite,
  },
};

// With a hidden third argument `true` the encoding must be known: -1 when it is not.
function byteLength(string, encoding) {
  if (typeof string !== 'string') {
    if (isArrayBufferView(string) || isAnyArrayBuffer(string)) return string.byteLength;
    throw new ERR_INVALID_ARG_TYPE('string', ['string', 'Buffer', 'ArrayBuffer'], string);
  }

  const mustMatch = arguments.length > 2 && arguments[2] === true;
  if (!mustMatch && string.length === 0) return 0;

  if (!encoding) return mustMatch ? -1 : byteLengthUtf8(string);

  const key = lookupEncoding(encoding);
  if (key !== undefined) return encodingOps[key].byteLength(string);
  return mustMatch ? -1 : byteLengthUtf8(string);
}

Buffer.byteLength = byteLength;

// ---- prototype ----

Object.defineProperty(Buffer.prototype, 'parent', {
  enumerable: true,
  get() {
    if (!(this instanceof Buffer)) return undefined;
    return this.buffer;
  },
});

Object.defineProperty(Buffer.prototype, 'offset', {
  enumerable: true,
  get() {
    if (!(this instanceof Buffer)) return undefined;
    return this.byteOffset;
  },
});

Buffer.prototype.copy = function copy(target, targetStart, sourceStart, sourceEnd) {
  return _copy(this, target, targetStart, sourceStart, sourceEnd);
};

Buffer.prototype.toString = function toString(encoding, start, end) {
  if (arguments.length === 0) return utf8Slice.call(this, 0, this.length);

  const len = this.length;
  if (len === 0) return '';

  if (!start || start < 0) {
    start = 0;
  } else if (start >= len) {
    return '';
  }

  if (end === undefined || end > len) {
    end = len;
  } else if (end <= 0) {
    return '';
  }

  start |= 0;
  end |= 0;
  if (end <= start) return '';

  if (encoding === undefined) return utf8Slice.call(this, start, end);
  const key = lookupEncoding(encoding);
  if (key === undefined) throw new ERR_UNKNOWN_ENCODING(encoding);
  return encodingOps[key].slice.call(this, start, end);
};

Buffer.prototype.toLocaleString = Buffer.prototype.toString;

Buffer.prototype.equals = function equals(otherBuffer) {
  if (!isUint8Array(otherBuffer)) {
    throw new ERR_INVALID_ARG_TYPE('otherBuffer', ['Buffer', 'Uint8Array'], otherBuffer);
  }
  if (this === otherBuffer) return true;
  return _compare(this, otherBuffer) === 0;
};

// The first INSPECT_MAX_BYTES bytes in hex, read from the exports at every call.
Buffer.prototype.inspect = function inspect() {
  const max = module.exports.INSPECT_MAX_BYTES;
  let str = hexSlice.call(this, 0, Math.min(max, this.length)).replace(/(.{2})/g, '$1 ').trim();
  if (this.length > max) str += ' ... ';
  return `<${this.constructor.name} ${str}>`;
};
Buffer.prototype[customInspectSymbol] = Buffer.prototype.inspect;

Buffer.prototype.compare = function compare(target, start, end, thisStart, thisEnd) {
  if (!isUint8Array(target)) {
    throw new ERR_INVALID_ARG_TYPE('target', ['Buffer', 'Uint8Array'], target);
  }
  if (arguments.length === 1) return _compare(this, target);

  // A negative end would wrap to a huge unsigned one that no longer bounds the bytes compared.
  if (start === undefined) {
    start = 0;
  } else if (start < 0) {
    throw new ERR_INDEX_OUT_OF_RANGE();
  } else {
    start >>>= 0;
  }

  if (end === undefined) {
    end = target.length;
  } else if (end > target.length || end < 0) {
    throw new ERR_INDEX_OUT_OF_RANGE();
  } else {
    end >>>= 0;
  }

  if (thisStart === undefined) {
    thisStart = 0;
  } else if (thisStart < 0) {
    throw new ERR_INDEX_OUT_OF_RANGE();
  } else {
    thisStart >>>= 0;
  }

  if (thisEnd === undefined) {
    thisEnd = this.length;
  } else if (thisEnd > this.length || thisEnd < 0) {
    throw new ERR_INDEX_OUT_OF_RANGE();
  } else {
    thisEnd >>>= 0;
  }

  if (thisStart >= thisEnd) return (start >= end ? 0 : -1);
  if (start >= end) return 1;

  return compareOffset(this, target, start, thisStart, end, thisEnd);
};

// Searches either way (dir true: forward) for a string, a Uint8Array or a byte value.
function bidirectionalIndexOf(buffer, val, byteOffset, encoding, dir) {
  if (typeof byteOffset === 'string') {
    encoding = byteOffset;
    byteOffset = undefined;
  } else if (byteOffset > 0x7fffffff) {
    byteOffset = 0x7fffffff;
  } else if (byteOffset < -0x80000000) {
    byteOffset = -0x80000000;
  }
  byteOffset = +byteOffset;
  if (Number.isNaN(byteOffset)) byteOffset = dir ? 0 : buffer.length;
  dir = !!dir;

  if (typeof val === 'number') return indexOfNumber(buffer, val >>> 0, byteOffset, dir);

  if (typeof val === 'string') {
    if (encoding === undefined) return indexOfString(buffer, val, byteOffset, encoding, dir);
    return slowIndexOf(buffer, val, byteOffset, encoding, dir);
  }

  if (isUint8Array(val)) return indexOfBuffer(buffer, val, byteOffset, encoding, dir);

  throw new ERR_INVALID_ARG_TYPE('value', ['string', 'Buffer', 'Uint8Array'], val);
}

function slowIndexOf(buffer, val, byteOffset, encoding, dir) {
  let loweredCase = false;
  for (;;) {
    switch (encoding) {
      case 'utf8':
      case 'utf-8':
      case 'ucs2':
      case 'ucs-2':
      case 'utf16le':
      case 'utf-16le':
      case 'latin1':
      case 'binary':
        return indexOfString(buffer, val, byteOffset, encoding, dir);

      case 'base64':
      case 'ascii':
      case 'hex':
        return indexOfBuffer(buffer, Buffer.from(val, encoding), byteOffset, encoding, dir);

      default:
        if (loweredCase) throw new ERR_UNKNOWN_ENCODING(encoding);
        encoding = `${encoding}`.toLowerCase();
        loweredCase = true;
    }
  }
}

Buffer.prototype.indexOf = function indexOf(val, byteOffset, encoding) {
  return bidirectionalIndexOf(this, val, byteOffset, encoding, true);
};

Buffer.prototype.lastIndexOf = function lastIndexOf(val, byteOffset, encoding) {
  return bidirectionalIndexOf(this, val, byteOffset, encoding, false);
};

Buffer.prototype.includes = function includes(val, byteOffset, encoding) {
  return this.indexOf(val, byteOffset, encoding) !== -1;
};

Buffer.prototype.fill = function fill(value, offset, end, encoding) {
  return _fill(this, value, offset, end, encoding);
};

function _fill(buf, value, offset, end, encoding) {
  if (typeof value === 'string') {
    if (offset === undefined || typeof offset === 'string') {
      encoding = offset;
      offset = 0;
      end = buf.length;
    } else if (typeof end === 'string') {
      encoding = end;
      end = buf.length;
    }

    const normalizedEncoding = normalizeEncoding(encoding);
    if (normalizedEncoding === undefined) {
      validateString(encoding, 'encoding');
      throw new ERR_UNKNOWN_ENCODING(encoding);
    }

    if (value.length === 0) {
      value = 0;
    } else if (value.length === 1) {
      // One byte: the binding fills a number faster than it repeats a pattern.
      if (normalizedEncoding === 'utf8') {
        const code = value.charCodeAt(0);
        if (code < 128) value = code;
      } else if (normalizedEncoding === 'latin1') {
        value = value.charCodeAt(0);
      }
    }
  } else {
    encoding = undefined;
  }

  if (offset === undefined) {
    offset = 0;
    end = buf.length;
  } else {
    if (end === undefined) {
      if (offset < 0) throw new ERR_INDEX_OUT_OF_RANGE();
      end = buf.length;
    } else {
      if (offset < 0 || end > buf.length || end < 0) throw new ERR_INDEX_OUT_OF_RANGE();
      end = end >>> 0;
    }
    offset = offset >>> 0;
    if (offset >= end) return buf;
  }

  const res = bindingFill(buf, value, offset, end, encoding);
  if (res < 0) {
    if (res === -1) throw new ERR_INVALID_ARG_VALUE('value', value);
    throw new ERR_INDEX_OUT_OF_RANGE();
  }

  return buf;
}

Buffer.prototype.write = function write(string, offset, length, encoding) {
  if (offset === undefined) return utf8Write.call(this, string, 0, this.length);

  if (length === undefined && typeof offset === 'string') {
    encoding = offset;
    length = this.length;
    offset = 0;
  } else if (isFinite(offset)) {
    offset = offset >>> 0;
    if (isFinite(length)) {
      length = length >>> 0;
    } else {
      encoding = length;
      length = undefined;
    }

    const remaining = this.length - offset;
    if (length === undefined || length > remaining) length = remaining;

    if (string.length > 0 && (length < 0 || offset < 0)) throw new ERR_BUFFER_OUT_OF_BOUNDS();
  } else {
    throw new ERR_NO_LONGER_SUPPORTED('Buffer.write(string, encoding, offset[, length])');
  }

  if (!encoding) return utf8Write.call(this, string, offset, length);
  const key = lookupEncoding(encoding);
  if (key === undefined) throw new ERR_UNKNOWN_ENCODING(encoding);
  return encodingOps[key].write.call(this, string, offset, length);
};

Buffer.prototype.toJSON = function toJSON() {
  if (this.length > 0) {
    const data = new Array(this.length);
    for (let i = 0; i < this.length; ++i) data[i] = this[i];
    return { type: 'Buffer', data };
  }
  return { type: 'Buffer', data: [] };
};

// A bound truncated toward zero, counted from the end when negative, clamped to [0, length].
function adjustOffset(offset, length) {
  offset = Math.trunc(offset);
  if (offset === 0) return 0;
  if (offset < 0) {
    offset += length;
    return offset > 0 ? offset : 0;
  }
  if (offset < length) return offset;
  return Number.isNaN(offset) ? 0 : length;
}

// A view of the same memory, never a copy.
Buffer.prototype.slice = function slice(start, end) {
  const srcLength = this.length;
  start = adjustOffset(start, srcLength);
  end = end !== undefined ? adjustOffset(end, srcLength) : srcLength;
  const newLength = end > start ? end - start : 0;
  return new FastBuffer(this.buffer, this.byteOffset + start, newLength);
};

function swap(b, n, m) {
  const i = b[n];
  b[n] = b[m];
  b[m] = i;
}

// Short buffers are swapped here: below these lengths a native call costs more than the loop.
Buffer.prototype.swap16 = function swap16() {
  const len = this.length;
  if (len % 2 !== 0) throw new ERR_INVALID_BUFFER_SIZE('16-bits');
  if (len < 128) {
    for (let i = 0; i < len; i += 2) swap(this, i, i + 1);
    return this;
  }
  return _swap16(this);
};

Buffer.prototype.swap32 = function swap32() {
  const len = this.length;
  if (len % 4 !== 0) throw new ERR_INVALID_BUFFER_SIZE('32-bits');
  if (len < 192) {
    for (let i = 0; i < len; i += 4) {
      swap(this, i, i + 3);
      swap(this, i + 1, i + 2);
    }
    return this;
  }
  return _swap32(this);
};

Buffer.prototype.swap64 = function swap64() {
  const len = this.length;
  if (len % 8 !== 0) throw new ERR_INVALID_BUFFER_SIZE('64-bits');
  if (len < 192) {
    for (let i = 0; i < len; i += 8) {
      swap(this, i, i + 7);
      swap(this, i + 1, i + 6);
      swap(this, i + 2, i + 5);
      swap(this, i + 3, i + 4);
    }
    return this;
  }
  return _swap64(this);
};

// ---- transcoding, with ICU only ----

let transcode;
if (hasIntl) {
  const { icuErrName, transcode: _transcode } = process.binding('icu');

  transcode = function transcode(source, fromEncoding, toEncoding) {
    if (!isUint8Array(source)) {
      throw new ERR_INVALID_ARG_TYPE('source', ['Buffer', 'Uint8Array'], source);
    }
    if (source.length === 0) return Buffer.alloc(0);

    fromEncoding = normalizeEncoding(fromEncoding) || fromEncoding;
    toEncoding = normalizeEncoding(toEncoding) || toEncoding;
    const result = _transcode(source, fromEncoding, toEncoding);
    if (typeof result !== 'number') return result;

    const code = icuErrName(result);
    const err = new Error(`Unable to transcode Buffer [${code}]`);
    err.code = code;
    err.errno = result;
    throw err;
  };
}

module.exports = {
  Buffer,
  SlowBuffer,
  transcode,
  INSPECT_MAX_BYTES: 50,
  kMaxLength,
  kStringMaxLength,
};

Object.defineProperty(module.exports, 'constants', {
  configurable: false,
  enumerable: true,
  value: constants,
});
