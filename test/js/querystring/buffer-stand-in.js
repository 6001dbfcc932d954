// Until lib/ holds the buffer module: the little of Buffer that the query-string decoder uses
// (allocation, views and UTF-8 text with replacement characters). The real module wins.
'use strict';

function decodeUtf8(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    let need = 0;
    let cp = 0;
    let min = 0;
    if (b < 0x80) { out += String.fromCharCode(b); i++; continue; }
    if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; min = 0x10000; }
    else { out += '\uFFFD'; i++; continue; }
    let j = 1;
    for (; j <= need && i + j < bytes.length && (bytes[i + j] & 0xC0) === 0x80; j++) {
      cp = (cp << 6) | (bytes[i + j] & 0x3F);
    }
    if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += '\uFFFD';
      i += j <= need ? j : 1;
      continue;
    }
    out += String.fromCodePoint(cp);
    i += need + 1;
  }
  return out;
}

class Buffer extends Uint8Array {
  static allocUnsafe(size) { return new Buffer(size); }
  static from(text) {
    const bytes = unescape(encodeURIComponent(text));
    const b = new Buffer(bytes.length);
    for (let i = 0; i < bytes.length; i++) b[i] = bytes.charCodeAt(i);
    return b;
  }
  slice(start, end) {
    const view = this.subarray(start, end);
    return new Buffer(view.buffer, view.byteOffset, view.length);
  }
  toString() { return decodeUtf8(this); }
}

harness.addModule('buffer', { Buffer });
module.exports = { Buffer };
