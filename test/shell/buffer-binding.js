// A stand-in, for the engine shell, of the native `buffer` binding: the same functions with the
// same argument rules, results and errors, over plain typed-array access. Text goes through the
// runtime's encodings (the base64 decoder skips non-digits and stops at "=", hex stops before the
// first bad pair, UTF-8 writes whole characters only and decodes bad bytes to U+FFFD).
'use strict';

const kMaxLength = 0x7fffffff;
const kStringMaxLength = 0x3fffffe7;

const ASCII = 0;
const UTF8 = 1;
const BASE64 = 2;
const UCS2 = 3;
const LATIN1 = 4;
const HEX = 5;
const BUFFER = 6;

// Native errors: made with the message given and a `code` equal to the maker's name.
function nativeError(Base, code, message) {
  const err = new Base(message);
  err.code = code;
  return err;
}
const indexOutOfRange = () =>
  nativeError(RangeError, 'ERR_INDEX_OUT_OF_RANGE', 'Index out of range');
const notABuffer = () =>
  nativeError(TypeError, 'ERR_INVALID_ARG_TYPE', 'argument must be a buffer');
const notAString = () =>
  nativeError(TypeError, 'ERR_INVALID_ARG_TYPE', 'argument must be a string');

// The native side's preconditions: a failure here is a fault of the script module.
function assertion(ok, what) {
  if (!ok) throw new Error(`buffer binding assertion failed: ${what}`);
}

function bytesOf(view) {
  if (!ArrayBuffer.isView(view)) throw notABuffer();
  return new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
}

// The array-index rule: undefined is the default, anything else an integer that must not be
// negative (converted the way the engine's IntegerValue does).
function arrayIndex(value, def) {
  if (value === undefined) return def;
  let n = Number(value);
  if (Number.isNaN(n)) n = 0;
  n = Math.trunc(n);
  if (n < 0) throw indexOutOfRange();
  return n;
}

function int64(value) {
  const n = Math.trunc(Number(value));
  return Number.isNaN(n) ? 0 : n;
}

function parseEncoding(name, def) {
  if (typeof name !== 'string' || name === '') return def;
  switch (name.replace(/[A-Z]/g, (c) => c.toLowerCase())) {
    case 'utf8': case 'utf-8': return UTF8;
    case 'ucs2': case 'ucs-2': case 'utf16le': case 'utf-16le': return UCS2;
    case 'latin1': case 'binary': return LATIN1;
    case 'buffer': return BUFFER;
    case 'ascii': return ASCII;
    case 'base64': return BASE64;
    case 'hex': return HEX;
  }
  return def;
}

// ---- UTF-8 ----
function utf8Length(s) {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.length &&
             (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else {
      n += 3;
    }
  }
  return n;
}

// Whole characters only, up to `room` bytes; lone surrogates become U+FFFD.
function utf8Write(dst, at, room, s) {
  let k = 0;
  for (let i = 0; i < s.length; i++) {
    let c = s.charCodeAt(i);
    let units = 1;
    const paired = i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
    if (c >= 0xd800 && c < 0xdc00 && paired) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s.charCodeAt(i + 1) - 0xdc00);
      units = 2;
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    const size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (k + size > room) break;
    const p = at + k;
    if (size === 1) {
      dst[p] = c;
    } else if (size === 2) {
      dst[p] = 0xc0 | (c >> 6);
      dst[p + 1] = 0x80 | (c & 63);
    } else if (size === 3) {
      dst[p] = 0xe0 | (c >> 12);
      dst[p + 1] = 0x80 | ((c >> 6) & 63);
      dst[p + 2] = 0x80 | (c & 63);
    } else {
      dst[p] = 0xf0 | (c >> 18);
      dst[p + 1] = 0x80 | ((c >> 12) & 63);
      dst[p + 2] = 0x80 | ((c >> 6) & 63);
      dst[p + 3] = 0x80 | (c & 63);
    }
    k += size;
    i += units - 1;
  }
  return k;
}

// Each maximal ill-formed subsequence becomes one U+FFFD.
function utf8Decode(b, start, end) {
  let out = '';
  let i = start;
  while (i < end) {
    const c = b[i];
    if (c < 0x80) {
      out += String.fromCharCode(c);
      i++;
      continue;
    }
    let need;
    let cp;
    let lo = 0x80;
    let hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      need = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      need = 2;
      cp = c & 0x0f;
      if (c === 0xe0) lo = 0xa0;
      if (c === 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need = 3;
      cp = c & 0x07;
      if (c === 0xf0) lo = 0x90;
      if (c === 0xf4) hi = 0x8f;
    } else {
      out += '\ufffd';
      i++;
      continue;
    }
    let j = i + 1;
    while (need > 0 && j < end && b[j] >= lo && b[j] <= hi) {
      cp = (cp << 6) | (b[j] & 0x3f);
      lo = 0x80;
      hi = 0xbf;
      need--;
      j++;
    }
    out += need === 0 ? String.fromCodePoint(cp) : '\ufffd';
    i = j;
  }
  return out;
}

// ---- base64 and hex ----
const kBase64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const unbase64 = new Uint8Array(256).fill(255);
for (let i = 0; i < 64; i++) unbase64[kBase64.charCodeAt(i)] = i;
unbase64[0x2d] = 62;  // "-"
unbase64[0x5f] = 63;  // "_"
unbase64[0x0a] = unbase64[0x0d] = unbase64[0x20] = 254;
const unhex = (u) => {
  const c = u & 0xff;
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x61 && c <= 0x66) return c - 0x57;
  if (c >= 0x41 && c <= 0x46) return c - 0x37;
  return 255;
};

function base64FastSize(n) {
  const q = Math.floor(n / 4) * 3;
  const r = n % 4;
  if (r === 0) return q;
  if (q === 0 && r === 1) return 0;
  return q + (r === 3 ? 2 : 1);
}

function base64DecodedSize(s) {
  let n = s.length;
  if (n === 0) return 0;
  if (s.charCodeAt(n - 1) === 0x3d) n--;
  if (n > 0 && s.charCodeAt(n - 1) === 0x3d) n--;
  return base64FastSize(n);
}

// One group of four digits, skipping non-digits; false means decoding stops.
function base64Group(dst, at, dstlen, s, st) {
  const srclen = s.length;
  let prev = 0;
  for (let digit = 0; digit < 4; digit++) {
    let v;
    for (;;) {
      const c = s.charCodeAt(st.i) & 0xff;
      v = unbase64[c];
      st.i++;
      if (v < 64) break;
      if (c === 0x3d || st.i >= srclen) return false;
    }
    if (digit === 1) dst[at + st.k++] = ((prev & 0x3f) << 2) | ((v & 0x30) >> 4);
    else if (digit === 2) dst[at + st.k++] = ((prev & 0x0f) << 4) | ((v & 0x3c) >> 2);
    else if (digit === 3) dst[at + st.k++] = ((prev & 0x03) << 6) | (v & 0x3f);
    if (st.i >= srclen || st.k >= dstlen) return false;
    prev = v;
  }
  return true;
}

function base64Write(dst, at, dstlen, s) {
  const srclen = s.length;
  const st = { i: 0, k: 0 };
  let maxI = srclen - (srclen % 4);
  const maxK = Math.floor(Math.min(dstlen, base64DecodedSize(s)) / 3) * 3;
  while (st.i < maxI && st.k < maxK) {
    const d = [0, 1, 2, 3].map((j) => unbase64[s.charCodeAt(st.i + j) & 0xff]);
    if (d.some((v) => v >= 64)) {
      if (!base64Group(dst, at, dstlen, s, st)) return st.k;
      maxI = st.i + (srclen - st.i) - ((srclen - st.i) % 4);
    } else {
      dst[at + st.k] = (d[0] << 2) | (d[1] >> 4);
      dst[at + st.k + 1] = ((d[1] & 15) << 4) | (d[2] >> 2);
      dst[at + st.k + 2] = ((d[2] & 3) << 6) | d[3];
      st.i += 4;
      st.k += 3;
    }
  }
  if (st.i < srclen && st.k < dstlen) base64Group(dst, at, dstlen, s, st);
  return st.k;
}

function hexWrite(dst, at, room, s) {
  let i = 0;
  for (; i < room && 2 * i + 1 < s.length; i++) {
    const hi = unhex(s.charCodeAt(2 * i));
    const lo = unhex(s.charCodeAt(2 * i + 1));
    if (hi === 255 || lo === 255) break;
    dst[at + i] = (hi << 4) | lo;
  }
  return i;
}

// StringBytes::Write: at most `room` bytes of the string at dst[at].
function writeString(dst, at, room, s, enc) {
  switch (enc) {
    case UTF8: case BUFFER:
      return utf8Write(dst, at, room, s);
    case UCS2: {
      const units = Math.min(Math.floor(room / 2), s.length);
      for (let i = 0; i < units; i++) {
        const c = s.charCodeAt(i);
        dst[at + 2 * i] = c & 0xff;
        dst[at + 2 * i + 1] = c >> 8;
      }
      return 2 * units;
    }
    case ASCII: case LATIN1: {
      const n = Math.min(room, s.length);
      for (let i = 0; i < n; i++) dst[at + i] = s.charCodeAt(i) & 0xff;
      return n;
    }
    case BASE64:
      return base64Write(dst, at, room, s);
    case HEX:
      return hexWrite(dst, at, room, s);
  }
  throw new Error(`buffer binding assertion failed: encoding ${enc}`);
}

// StringBytes::Size.
function stringSize(s, enc) {
  switch (enc) {
    case UTF8: case BUFFER: return utf8Length(s);
    case UCS2: return 2 * s.length;
    case HEX: return s.length >>> 1;
    case BASE64: return base64DecodedSize(s);
    default: return s.length;
  }
}

// StringBytes::Encode.
function decode(b, start, end, enc) {
  let out = '';
  switch (enc) {
    case UTF8:
      return utf8Decode(b, start, end);
    case ASCII:
      for (let i = start; i < end; i++) out += String.fromCharCode(b[i] & 0x7f);
      return out;
    case LATIN1:
      for (let i = start; i < end; i++) out += String.fromCharCode(b[i]);
      return out;
    case HEX:
      for (let i = start; i < end; i++) out += (b[i] < 16 ? '0' : '') + b[i].toString(16);
      return out;
    case UCS2:
      for (let i = start; i + 1 < end; i += 2) out += String.fromCharCode(b[i] | (b[i + 1] << 8));
      return out;
    case BASE64:
      for (let i = start; i < end; i += 3) {
        const n = (b[i] << 16) | ((i + 1 < end ? b[i + 1] : 0) << 8) | (i + 2 < end ? b[i + 2] : 0);
        out += kBase64[n >> 18] + kBase64[(n >> 12) & 63] +
               (i + 1 < end ? kBase64[(n >> 6) & 63] : '=') + (i + 2 < end ? kBase64[n & 63] : '=');
      }
      return out;
  }
  throw new Error(`buffer binding assertion failed: encoding ${enc}`);
}

// ---- search ----
// Where a search of a needle of length m in a haystack of length len starts, or -1.
function startOffset(offset, len, m, forward) {
  if (offset < 0) {
    if (offset + len >= 0) return len + offset;
    return forward || m === 0 ? 0 : -1;
  }
  if (offset + m <= len) return offset;
  if (m === 0) return len;
  return forward ? -1 : len - 1;
}

// Elements of `hay` (length len) against `needle` (length m), from `start` either way.
function search(hay, len, needle, m, start, forward) {
  const matchesAt = (p) => {
    for (let j = 0; j < m; j++) if (hay(p + j) !== needle(j)) return false;
    return true;
  };
  if (forward) {
    for (let p = start; p + m <= len; p++) if (matchesAt(p)) return p;
  } else {
    for (let p = Math.min(start, len - m); p >= 0; p--) if (matchesAt(p)) return p;
  }
  return -1;
}

function searchBytes(hay, needle, start, forward) {
  return search((p) => hay[p], hay.length, (j) => needle[j], needle.length, start, forward);
}

function searchUnits(hay, units, needle, m, startUnit, forward) {
  const unitAt = (p) => hay[2 * p] | (hay[2 * p + 1] << 8);
  return search(unitAt, units, needle, m, startUnit, forward);
}

// ---- the binding ----
let bufferPrototype = null;

function makeBuffer(length) {
  const b = new Uint8Array(length);
  if (bufferPrototype !== null) Object.setPrototypeOf(b, bufferPrototype);
  return b;
}

function sliceMethod(enc) {
  return function(start, end) {
    const b = bytesOf(this);
    if (b.length === 0) return '';
    start = arrayIndex(start, 0);
    end = arrayIndex(end, b.length);
    if (end < start) end = start;
    if (end > b.length) throw indexOutOfRange();
    return decode(b, start, end, enc);
  };
}

function writeMethod(enc) {
  return function(string, offset, length) {
    const b = bytesOf(this);
    if (typeof string !== 'string') throw notAString();
    offset = arrayIndex(offset, 0);
    if (offset > b.length) {
      throw nativeError(RangeError, 'ERR_BUFFER_OUT_OF_BOUNDS',
                        '"offset" is outside of buffer bounds');
    }
    const room = Math.min(arrayIndex(length, b.length - offset), b.length - offset);
    if (room === 0) return 0;
    return writeString(b, offset, room, string, enc);
  };
}

const slices = {
  asciiSlice: ASCII, base64Slice: BASE64, latin1Slice: LATIN1, hexSlice: HEX, ucs2Slice: UCS2,
  utf8Slice: UTF8,
};
const writes = {
  asciiWrite: ASCII, base64Write: BASE64, latin1Write: LATIN1, hexWrite: HEX, ucs2Write: UCS2,
  utf8Write: UTF8,
};

const binding = {
  kMaxLength,
  kStringMaxLength,

  setupBufferJS(proto, holder) {
    assertion(typeof proto === 'object' && proto !== null, 'prototype is an object');
    assertion(typeof holder === 'object' && holder !== null, 'holder is an object');
    bufferPrototype = proto;
    for (const [name, enc] of Object.entries(slices)) proto[name] = sliceMethod(enc);
    for (const [name, enc] of Object.entries(writes)) proto[name] = writeMethod(enc);
    // The allocator's zero-fill flag, which starts set.
    holder.zeroFill = new Uint32Array([1]);
  },

  createFromString(string, encoding) {
    assertion(typeof string === 'string' && typeof encoding === 'string', 'two strings');
    const enc = parseEncoding(encoding, UTF8);
    const scratch = new Uint8Array(stringSize(string, enc));
    const n = writeString(scratch, 0, scratch.length, string, enc);
    const b = makeBuffer(n);
    b.set(scratch.subarray(0, n));
    return b;
  },

  byteLengthUtf8(string) {
    assertion(typeof string === 'string', 'a string');
    return utf8Length(string);
  },

  copy(source, target, targetStart, sourceStart, sourceEnd) {
    const src = bytesOf(source);
    const dst = bytesOf(target);
    targetStart = arrayIndex(targetStart, 0);
    sourceStart = arrayIndex(sourceStart, 0);
    sourceEnd = arrayIndex(sourceEnd, src.length);
    if (targetStart >= dst.length || sourceStart >= sourceEnd) return 0;
    if (sourceStart > src.length) throw indexOutOfRange();
    const n = Math.min(sourceEnd - sourceStart, dst.length - targetStart, src.length - sourceStart);
    dst.set(src.subarray(sourceStart, sourceStart + n), targetStart);
    return n;
  },

  compare(a, b) {
    const x = bytesOf(a);
    const y = bytesOf(b);
    const n = Math.min(x.length, y.length);
    for (let i = 0; i < n; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
    return x.length === y.length ? 0 : x.length < y.length ? -1 : 1;
  },

  compareOffset(source, target, targetStart, sourceStart, targetEnd, sourceEnd) {
    const src = bytesOf(source);
    const dst = bytesOf(target);
    targetStart = arrayIndex(targetStart, 0);
    sourceStart = arrayIndex(sourceStart, 0);
    targetEnd = arrayIndex(targetEnd, dst.length);
    sourceEnd = arrayIndex(sourceEnd, src.length);
    if (sourceStart > src.length) throw indexOutOfRange();
    if (targetStart > dst.length) throw indexOutOfRange();
    assertion(sourceStart <= sourceEnd, 'sourceStart <= sourceEnd');
    assertion(targetStart <= targetEnd, 'targetStart <= targetEnd');
    assertion(targetEnd <= dst.length, 'targetEnd <= target length');
    const n = Math.min(sourceEnd - sourceStart, targetEnd - targetStart, src.length - sourceStart);
    for (let i = 0; i < n; i++) {
      const p = src[sourceStart + i];
      const q = dst[targetStart + i];
      if (p !== q) return p < q ? -1 : 1;
    }
    const sl = sourceEnd - sourceStart;
    const tl = targetEnd - targetStart;
    return sl === tl ? 0 : sl > tl ? 1 : -1;
  },

  fill(buffer, value, start, end, encoding) {
    const b = bytesOf(buffer);
    start >>>= 0;
    end >>>= 0;
    if (end < start || end > b.length) return -2;
    const n = end - start;
    let patternLength;
    if (ArrayBuffer.isView(value)) {
      const v = bytesOf(value);
      b.set(v.subarray(0, Math.min(v.length, n)), start);
      patternLength = v.length;
    } else if (typeof value !== 'string') {
      b.fill((value >>> 0) & 0xff, start, end);
      return undefined;
    } else {
      const enc = parseEncoding(encoding, UTF8);
      if (enc === UTF8 || enc === UCS2) {
        const pattern = new Uint8Array(stringSize(value, enc));
        writeString(pattern, 0, pattern.length, value, enc);
        b.set(pattern.subarray(0, Math.min(pattern.length, n)), start);
        patternLength = pattern.length;
      } else {
        patternLength = writeString(b, start, n, value, enc);
      }
    }
    if (patternLength >= n) return undefined;
    if (patternLength === 0) return -1;
    let k = patternLength;
    while (k < n - k) {
      b.copyWithin(start + k, start, start + k);
      k *= 2;
    }
    b.copyWithin(start + k, start, start + (n - k));
    return undefined;
  },

  indexOfString(buffer, needle, byteOffset, encoding, forward) {
    const b = bytesOf(buffer);
    assertion(typeof needle === 'string', 'needle is a string');
    assertion(typeof byteOffset === 'number', 'byteOffset is a number');
    assertion(typeof forward === 'boolean', 'forward is a boolean');
    const enc = parseEncoding(encoding, UTF8);
    const m = stringSize(needle, enc);
    const len = enc === UCS2 ? b.length - (b.length % 2) : b.length;
    const start = startOffset(int64(byteOffset), len, m, forward);
    if (m === 0) return start;
    if (len === 0 || start === -1) return -1;
    if (m > len || (forward && start + m > len)) return -1;
    if (enc === UCS2) {
      if (len < 2) return -1;
      const units = (j) => needle.charCodeAt(j);
      const found = searchUnits(b, len / 2, units, needle.length, Math.floor(start / 2), forward);
      return found === -1 ? -1 : found * 2;
    }
    if (enc === LATIN1) {
      return searchBytes(b, Uint8Array.from(needle, (c) => c.charCodeAt(0) & 0xff), start, forward);
    }
    if (enc === UTF8) {
      const bytes = new Uint8Array(m);
      utf8Write(bytes, 0, m, needle);
      return searchBytes(b, bytes, start, forward);
    }
    return -1;
  },

  indexOfBuffer(buffer, needle, byteOffset, encoding, forward) {
    const b = bytesOf(buffer);
    assertion(typeof needle === 'object' && needle !== null, 'needle is an object');
    assertion(typeof byteOffset === 'number', 'byteOffset is a number');
    assertion(typeof forward === 'boolean', 'forward is a boolean');
    const n = bytesOf(needle);
    const enc = parseEncoding(encoding, UTF8);
    const len = b.length;
    const m = n.length;
    const start = startOffset(int64(byteOffset), len, m, forward);
    if (m === 0) return start;
    if (len === 0 || start === -1) return -1;
    if (m > len || (forward && start + m > len)) return -1;
    if (enc === UCS2) {
      if (len < 2 || m < 2) return -1;
      const units = (j) => n[2 * j] | (n[2 * j + 1] << 8);
      const found = searchUnits(b, Math.floor(len / 2), units, Math.floor(m / 2),
                                Math.floor(start / 2), forward);
      return found === -1 ? -1 : found * 2;
    }
    return searchBytes(b, n, start, forward);
  },

  indexOfNumber(buffer, value, byteOffset, forward) {
    const b = bytesOf(buffer);
    assertion(value === value >>> 0, 'value is an unsigned 32-bit integer');
    assertion(typeof byteOffset === 'number', 'byteOffset is a number');
    assertion(typeof forward === 'boolean', 'forward is a boolean');
    const start = startOffset(int64(byteOffset), b.length, 1, forward);
    if (b.length === 0 || start === -1) return -1;
    const byte = value & 0xff;
    return forward ? b.indexOf(byte, start) : b.lastIndexOf(byte, start);
  },

  encodeUtf8String(string) {
    assertion(typeof string === 'string', 'a string');
    const out = new Uint8Array(utf8Length(string));
    utf8Write(out, 0, out.length, string);
    return out;
  },
};

for (const size of [2, 4, 8]) {
  binding[`swap${size * 8}`] = function(buffer) {
    const b = bytesOf(buffer);
    assertion(b.length % size === 0, `length is a multiple of ${size}`);
    for (let i = 0; i < b.length; i += size) b.subarray(i, i + size).reverse();
    return buffer;
  };
}

harness.addBinding('buffer', binding);
module.exports = { binding, parseEncoding, writeString, decode, stringSize };
