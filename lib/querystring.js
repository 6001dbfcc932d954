'use strict';

// "name=value" lists joined by "&" (or other separators): URL queries and HTML form bodies,
// escaped compatibly with encodeURIComponent.

const { hexTable, isHexTable } = require('internal/querystring');
const { ERR_INVALID_URI } = require('internal/errors').codes;

let Buffer;
function lazyBuffer() {
  if (Buffer === undefined) Buffer = require('buffer').Buffer;
  return Buffer;
}

// The value of each hexadecimal digit character, -1 for every other code below 256.
const unhexTable = new Int8Array(256).fill(-1);
for (let code = 0; code < 256; ++code) {
  if (isHexTable[code] === 1) unhexTable[code] = parseInt(String.fromCharCode(code), 16);
}

// What escape() leaves alone: letters, digits and ! ' ( ) * - . _ ~
const noEscape = new Int8Array(128);
for (let code = 0; code < 128; ++code) {
  const c = String.fromCharCode(code);
  if (/[A-Za-z0-9!'()*\-._~]/.test(c)) noEscape[code] = 1;
}

const QueryString = module.exports = {
  unescapeBuffer,
  unescape: qsUnescape,
  escape: qsEscape,
  stringify,
  encode: stringify,
  parse,
  decode: parse,
};

// Decodes "%XX" escapes (and "+" as a space when asked) into bytes; anything that is not a
// complete escape is kept as its UTF-8 bytes, the way decodeURIComponent reads text, so that a
// stray "%" does not cost the string's other characters (a lone surrogate becomes U+FFFD).
function unescapeBuffer(s, decodeSpaces) {
  const out = lazyBuffer().allocUnsafe(/[^\x00-\x7f]/.test(s) ? s.length * 3 : s.length);
  let outIndex = 0;
  const lastEscapeStart = s.length - 2;
  for (let index = 0; index < s.length; ++index) {
    let code = s.charCodeAt(index);
    if (code === 43 /* + */ && decodeSpaces) {
      out[outIndex++] = 32;
      continue;
    }
    if (code === 37 /* % */ && index < lastEscapeStart) {
      const highCode = s.charCodeAt(index + 1);
      const high = highCode > 255 ? -1 : unhexTable[highCode];
      if (high < 0) {
        out[outIndex++] = 37;
        code = s.charCodeAt(++index);
      } else {
        const lowCode = s.charCodeAt(index + 2);
        const low = lowCode > 255 ? -1 : unhexTable[lowCode];
        index += 2;
        if (low >= 0) {
          out[outIndex++] = high * 16 + low;
          continue;
        }
        out[outIndex++] = 37;
        out[outIndex++] = highCode;
        code = lowCode;
      }
    }
    if (code < 0x80) {
      out[outIndex++] = code;
      continue;
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
      const next = s.charCodeAt(index + 1);
      if (code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
        ++index;
      } else {
        code = 0xFFFD;
      }
    }
    outIndex = writeUtf8(out, outIndex, code);
  }
  return outIndex === out.length ? out : out.slice(0, outIndex);
}

// The UTF-8 bytes of a code point of 0x80 or above.
function writeUtf8(out, outIndex, code) {
  if (code < 0x800) {
    out[outIndex++] = 0xC0 | (code >> 6);
  } else {
    if (code < 0x10000) {
      out[outIndex++] = 0xE0 | (code >> 12);
    } else {
      out[outIndex++] = 0xF0 | (code >> 18);
      out[outIndex++] = 0x80 | ((code >> 12) & 0x3F);
    }
    out[outIndex++] = 0x80 | ((code >> 6) & 0x3F);
  }
  out[outIndex++] = 0x80 | (code & 0x3F);
  return outIndex;
}

function qsUnescape(s, decodeSpaces) {
  try {
    return decodeURIComponent(s);
  } catch (e) {
    return QueryString.unescapeBuffer(s, decodeSpaces).toString();
  }
}

function qsEscape(str) {
  if (typeof str !== 'string') {
    if (typeof str === 'object') str = String(str);
    else str += '';
  }
  let out = '';
  let lastPos = 0;
  for (let i = 0; i < str.length; ++i) {
    let c = str.charCodeAt(i);
    if (c < 0x80) {
      if (noEscape[c] === 1) continue;
      if (lastPos < i) out += str.slice(lastPos, i);
      out += hexTable[c];
    } else {
      if (lastPos < i) out += str.slice(lastPos, i);
      if (c < 0x800) {
        out += hexTable[0xC0 | (c >> 6)] + hexTable[0x80 | (c & 0x3F)];
      } else if (c < 0xD800 || c >= 0xE000) {
        out += hexTable[0xE0 | (c >> 12)] + hexTable[0x80 | ((c >> 6) & 0x3F)] +
               hexTable[0x80 | (c & 0x3F)];
      } else {
        // Any surrogate starts a pair; the next unit completes it, whatever it is.
        if (++i >= str.length) throw new ERR_INVALID_URI();
        c = 0x10000 + (((c & 0x3FF) << 10) | (str.charCodeAt(i) & 0x3FF));
        out += hexTable[0xF0 | (c >> 18)] + hexTable[0x80 | ((c >> 12) & 0x3F)] +
               hexTable[0x80 | ((c >> 6) & 0x3F)] + hexTable[0x80 | (c & 0x3F)];
      }
    }
    lastPos = i + 1;
  }
  if (lastPos === 0) return str;
  if (lastPos < str.length) return out + str.slice(lastPos);
  return out;
}

function stringifyPrimitive(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && isFinite(v)) return '' + v;
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  return '';
}

function stringify(obj, sep, eq, options) {
  sep = sep || '&';
  eq = eq || '=';
  let encode = QueryString.escape;
  if (options && typeof options.encodeURIComponent === 'function') {
    encode = options.encodeURIComponent;
  }
  if (obj === null || typeof obj !== 'object') return '';

  const keys = Object.keys(obj);
  let fields = '';
  for (let i = 0; i < keys.length; ++i) {
    const key = keys[i];
    const value = obj[key];
    const prefix = encode(stringifyPrimitive(key)) + eq;
    if (Array.isArray(value)) {
      if (value.length === 0) continue;
      for (let j = 0; j < value.length; ++j) {
        if (j > 0) fields += sep;
        fields += prefix + encode(stringifyPrimitive(value[j]));
      }
    } else {
      fields += prefix + encode(stringifyPrimitive(value));
    }
    if (i < keys.length - 1) fields += sep;
  }
  return fields;
}

function decodeWith(decode, text) {
  try {
    return decode(text);
  } catch (e) {
    return QueryString.unescape(text, true);
  }
}

function addPair(obj, name, value, nameEscaped, valueEscaped, decode) {
  if (name.length > 0 && nameEscaped) name = decodeWith(decode, name);
  if (value.length > 0 && valueEscaped) value = decodeWith(decode, value);
  const current = obj[name];
  if (current === undefined) {
    obj[name] = value;
  } else if (typeof current === 'string') {
    obj[name] = [current, value];
  } else {
    current.push(value);
  }
}

// One pass over the string. Separator and equals sequences are matched unit by unit; a unit
// that breaks a match resets it and is not tested again as the start of a new one.
function parse(qs, sep, eq, options) {
  const obj = Object.create(null);
  if (typeof qs !== 'string' || qs.length === 0) return obj;

  const sepText = sep ? String(sep) : '&';
  const eqText = eq ? String(eq) : '=';
  let limit = 1000;
  if (options && typeof options.maxKeys === 'number') {
    limit = options.maxKeys > 0 ? options.maxKeys : Infinity;
  }
  let decode = QueryString.unescape;
  if (options && typeof options.decodeURIComponent === 'function') {
    decode = options.decodeURIComponent;
  }
  // A decoder of the application's decodes every part, and "+" is handed to it as "%20".
  const custom = decode !== qsUnescape;
  const plus = custom ? '%20' : ' ';

  let count = 0;
  let name = '';
  let value = '';
  let inValue = false;
  let nameEscaped = custom;
  let valueEscaped = custom;
  let escapeProgress = 0;
  let sepMatched = 0;
  let eqMatched = 0;
  let runStart = 0;

  const takeRun = (end) => {
    if (runStart >= end) return;
    if (inValue) value += qs.slice(runStart, end);
    else name += qs.slice(runStart, end);
  };

  for (let i = 0; i < qs.length; ++i) {
    const code = qs.charCodeAt(i);

    if (code === sepText.charCodeAt(sepMatched)) {
      if (++sepMatched === sepText.length) {
        takeRun(i - sepText.length + 1);
        if (inValue || name.length > 0) {
          addPair(obj, name, value, nameEscaped, valueEscaped, decode);
        }
        if (++count >= limit) return obj;
        name = value = '';
        inValue = false;
        nameEscaped = valueEscaped = custom;
        escapeProgress = sepMatched = eqMatched = 0;
        runStart = i + 1;
      }
      continue;
    }
    sepMatched = 0;

    if (!inValue) {
      if (code === eqText.charCodeAt(eqMatched)) {
        if (++eqMatched === eqText.length) {
          takeRun(i - eqText.length + 1);
          inValue = true;
          escapeProgress = 0;
          runStart = i + 1;
        }
        continue;
      }
      eqMatched = 0;
    }

    if (!(inValue ? valueEscaped : nameEscaped)) {
      if (code === 37 /* % */) {
        escapeProgress = 1;
      } else if (escapeProgress > 0 && code < 256 && isHexTable[code] === 1) {
        if (++escapeProgress === 3) {
          if (inValue) valueEscaped = true;
          else nameEscaped = true;
        }
      } else {
        escapeProgress = 0;
      }
    }

    if (code === 43 /* + */) {
      takeRun(i);
      if (inValue) value += plus;
      else name += plus;
      runStart = i + 1;
    }
  }

  takeRun(qs.length);
  if (inValue || name.length > 0) addPair(obj, name, value, nameEscaped, valueEscaped, decode);
  return obj;
}
