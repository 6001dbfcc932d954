// Stand-ins shared by several areas of script tests in the engine shell. Each is registered only
// while the real module or binding is missing, and holds only what the tests need.
'use strict';

// ---- bytes <-> text in the runtime's encodings ----
const kEncodings = ['ascii', 'utf8', 'base64', 'utf16le', 'latin1', 'hex', 'buffer'];
const kB64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function normalize(enc) {
  const e = String(enc === undefined || enc === null ? 'utf8' : enc).toLowerCase();
  switch (e) {
    case 'utf8': case 'utf-8': return 'utf8';
    case 'ucs2': case 'ucs-2': case 'utf16le': case 'utf-16le': return 'utf16le';
    case 'latin1': case 'binary': return 'latin1';
    case 'ascii': case 'hex': case 'base64': return e;
  }
  return undefined;
}

function utf8Decode(b, start, end) {
  let out = '';
  for (let i = start; i < end;) {
    const c = b[i];
    let need = 0, cp = 0, lo = 0x80, hi = 0xbf;
    if (c < 0x80) { out += String.fromCharCode(c); i++; continue; }
    if (c >= 0xc2 && c <= 0xdf) { need = 1; cp = c & 0x1f; }
    else if (c >= 0xe0 && c <= 0xef) { need = 2; cp = c & 0x0f; if (c === 0xe0) lo = 0xa0; if (c === 0xed) hi = 0x9f; }
    else if (c >= 0xf0 && c <= 0xf4) { need = 3; cp = c & 0x07; if (c === 0xf0) lo = 0x90; if (c === 0xf4) hi = 0x8f; }
    else { out += '\ufffd'; i++; continue; }
    let j = i + 1;
    for (; need > 0 && j < end && b[j] >= lo && b[j] <= hi; j++, need--) {
      cp = (cp << 6) | (b[j] & 0x3f);
      lo = 0x80; hi = 0xbf;
    }
    out += need === 0 ? String.fromCodePoint(cp) : '\ufffd';
    i = j;
  }
  return out;
}

function utf8Encode(s) {
  const out = [];
  for (let i = 0; i < s.length; i++) {
    let c = s.charCodeAt(i);
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s.charCodeAt(++i) - 0xdc00);
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return out;
}

function decodeBytes(b, enc, start = 0, end = b.length) {
  let out = '';
  switch (enc) {
    case 'utf8': return utf8Decode(b, start, end);
    case 'ascii': for (let i = start; i < end; i++) out += String.fromCharCode(b[i] & 0x7f); return out;
    case 'latin1': for (let i = start; i < end; i++) out += String.fromCharCode(b[i]); return out;
    case 'hex': for (let i = start; i < end; i++) out += (b[i] < 16 ? '0' : '') + b[i].toString(16); return out;
    case 'utf16le':
      for (let i = start; i + 1 < end; i += 2) out += String.fromCharCode(b[i] | (b[i + 1] << 8));
      return out;
    case 'base64':
      for (let i = start; i < end; i += 3) {
        const n = (b[i] << 16) | ((i + 1 < end ? b[i + 1] : 0) << 8) | (i + 2 < end ? b[i + 2] : 0);
        out += kB64[n >> 18] + kB64[(n >> 12) & 63] + (i + 1 < end ? kB64[(n >> 6) & 63] : '=') +
               (i + 2 < end ? kB64[n & 63] : '=');
      }
      return out;
  }
  throw new TypeError('Unknown encoding: ' + enc);
}

function encodeString(s, enc) {
  switch (enc) {
    case 'utf8': return utf8Encode(s);
    case 'ascii': case 'latin1': return Array.from(s, (ch) => ch.charCodeAt(0) & 0xff);
    case 'hex': {
      const out = [];
      for (let i = 0; i + 1 < s.length; i += 2) out.push(parseInt(s.substr(i, 2), 16));
      return out;
    }
    case 'utf16le': {
      const out = [];
      for (let i = 0; i < s.length; i++) out.push(s.charCodeAt(i) & 0xff, s.charCodeAt(i) >> 8);
      return out;
    }
  }
  throw new TypeError('Unknown encoding: ' + enc);
}

// ---- a minimal Buffer: a Uint8Array with the few methods the tests use ----
class Buffer extends Uint8Array {
  static from(value, encOrOffset, length) {
    if (typeof value === 'string') return new Buffer(encodeString(value, normalize(encOrOffset)));
    if (value instanceof ArrayBuffer) return new Buffer(value, encOrOffset || 0, length);
    return new Buffer(Array.from(value));
  }
  static alloc(size, fill) { const b = new Buffer(size); if (fill !== undefined) b.fill(fill); return b; }
  static allocUnsafe(size) { return new Buffer(size); }
  static isBuffer(value) { return value instanceof Buffer; }
  static isEncoding(enc) { return typeof enc === 'string' && enc !== '' && normalize(enc) !== undefined; }
  static byteLength(s, enc) { return typeof s === 'string' ? encodeString(s, normalize(enc)).length : s.byteLength; }
  static concat(list, total) {
    if (total === undefined) total = list.reduce((n, b) => n + b.length, 0);
    const out = Buffer.alloc(total);
    let at = 0;
    for (const b of list) { out.set(b.subarray(0, Math.min(b.length, total - at)), at); at += b.length; }
    return out;
  }
  toString(enc, start = 0, end = this.length) { return decodeBytes(this, normalize(enc), start, end); }
  slice(start = 0, end = this.length) { return this.subarray(start, end); }
  copy(target, targetStart = 0, start = 0, end = this.length) {
    const part = this.subarray(start, Math.min(end, start + target.length - targetStart));
    target.set(part, targetStart);
    return part.length;
  }
  equals(other) { return this.length === other.length && this.every((v, i) => v === other[i]); }
}
harness.addBuiltin('buffer', { Buffer, kMaxLength: 0x7fffffff });

// ---- the string_decoder binding: decode and flush over the 7-byte state ----
const kMissing = 4, kBuffered = 5, kEnc = 6;
function heldString(state, enc) {
  const s = decodeBytes(state, enc, 0, state[kBuffered]);
  state[kBuffered] = 0;
  return s;
}
harness.addBinding('string_decoder', {
  kIncompleteCharactersStart: 0, kIncompleteCharactersEnd: 4, kMissingBytes: kMissing,
  kBufferedBytes: kBuffered, kEncodingField: kEnc, kNumFields: 7, kSize: 7, encodings: kEncodings,
  decode(state, view) {
    let b = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    const enc = kEncodings[state[kEnc]];
    if (enc !== 'utf8' && enc !== 'utf16le' && enc !== 'base64') return decodeBytes(b, enc);
    let prefix = '';
    if (state[kMissing] > 0) {
      if (enc === 'utf8') {
        for (let i = 0; i < Math.min(state[kMissing], b.length); i++) {
          if ((b[i] & 0xc0) !== 0x80) {
            state[kMissing] = 0;
            state[kBuffered] = 1;
            b = b.subarray(i);
            break;
          }
        }
      }
      const take = Math.min(state[kMissing], b.length);
      state.set(b.subarray(0, take), state[kBuffered]);
      state[kMissing] -= take;
      state[kBuffered] += take;
      b = b.subarray(take);
      if (state[kMissing] === 0) prefix = heldString(state, enc);
    }
    if (b.length === 0) return prefix;
    let held = 0, missing = 0;
    if (enc === 'utf16le') {
      if (b.length % 2 === 1) { held = 1; missing = 1; }
      else if ((b[b.length - 1] & 0xfc) === 0xd8) { held = 2; missing = 2; }
    } else if (enc === 'base64') {
      held = b.length % 3;
      if (held) missing = 3 - held;
    } else if (b[b.length - 1] & 0x80) {
      let i = b.length - 1, count = 1;
      while (i > 0 && count < 4 && (b[i] & 0xc0) === 0x80) { i--; count++; }
      const lead = b[i];
      const len = (lead & 0xe0) === 0xc0 ? 2 : (lead & 0xf0) === 0xe0 ? 3 : (lead & 0xf8) === 0xf0 ? 4 : 0;
      if (len > count && (lead & 0xc0) !== 0x80) { held = count; missing = len - count; }
    }
    state.set(b.subarray(b.length - held), 0);
    state[kBuffered] = held;
    state[kMissing] = missing;
    return prefix + decodeBytes(b, enc, 0, b.length - held);
  },
  flush(state) {
    const enc = kEncodings[state[kEnc]];
    if (enc === 'utf16le' && state[kBuffered] % 2 === 1) { state[kBuffered]--; state[kMissing]--; }
    if (state[kBuffered] === 0) return '';
    state[kMissing] = 0;
    return heldString(state, enc);
  },
});
