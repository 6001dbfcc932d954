'use strict';

// TextEncoder and TextDecoder of the WHATWG Encoding Standard. Encoding is always UTF-8, done by
// the buffer binding in one call. Decoding wraps an ICU converter when the build has ICU, which
// serves every encoding of the label table; without ICU it wraps a StringDecoder and serves
// UTF-8 and UTF-16LE only.

const {
  ERR_ENCODING_INVALID_ENCODED_DATA,
  ERR_ENCODING_NOT_SUPPORTED,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_THIS,
  ERR_NO_ICU,
} = require('internal/errors').codes;
const { getConstructorOf, customInspectSymbol: inspect } = require('internal/util');
const { isArrayBufferView } = require('internal/util/types');
const { internalBinding } = require('internal/bootstrap/loaders');
const { isArrayBuffer } = internalBinding('types');
const { encodeUtf8String } = process.binding('buffer');
const { hasIntl } = process.binding('config');

const kHandle = Symbol('handle');
const kFlags = Symbol('flags');
const kEncoding = Symbol('encoding');
const kDecoder = Symbol('decoder');
const kEncoder = Symbol('encoder');

// Bits shared with the icu binding's converters.
const CONVERTER_FLAGS_FLUSH = 0x1;
const CONVERTER_FLAGS_FATAL = 0x2;
const CONVERTER_FLAGS_IGNORE_BOM = 0x4;

const empty = new Uint8Array(0);

// Loaded on first use, to keep the load order free of cycles.
let Buffer;
function lazyBuffer() {
  if (Buffer === undefined) Buffer = require('buffer').Buffer;
  return Buffer;
}

function lazyInspect() {
  return require('util').inspect;
}

const encodings = new Map();
for (const [name, labels] of [
  ['utf-8', ['unicode-1-1-utf-8', 'utf8', 'utf-8']],
  ['ibm866', ['866', 'cp866', 'csibm866', 'ibm866']],
  ['iso-8859-2', ['csisolatin2', 'iso-8859-2', 'iso-ir-101', 'iso8859-2', 'iso88592',
                  'iso_8859-2', 'iso_8859-2:1987', 'l2', 'latin2']],
  ['iso-8859-3', ['csisolatin3', 'iso-8859-3', 'iso-ir-109', 'iso8859-3', 'iso88593',
                  'iso_8859-3', 'iso_8859-3:1988', 'l3', 'latin3']],
  ['iso-8859-4', ['csisolatin4', 'iso-8859-4', 'iso-ir-110', 'iso8859-4', 'iso88594',
                  'iso_8859-4', 'iso_8859-4:1988', 'l4', 'latin4']],
  ['iso-8859-5', ['csisolatincyrillic', 'cyrillic', 'iso-8859-5', 'iso-ir-144', 'iso8859-5',
                  'iso88595', 'iso_8859-5', 'iso_8859-5:1988']],
  ['iso-8859-6', ['arabic', 'asmo-708', 'csiso88596e', 'csiso88596i', 'csisolatinarabic',
                  'ecma-114', 'iso-8859-6', 'iso-8859-6-e', 'iso-8859-6-i', 'iso-ir-127',
                  'iso8859-6', 'iso88596', 'iso_8859-6', 'iso_8859-6:1987']],
  ['iso-8859-7', ['csisolatingreek', 'ecma-118', 'elot_928', 'greek', 'greek8', 'iso-8859-7',
                  'iso-ir-126', 'iso8859-7', 'iso88597', 'iso_8859-7', 'iso_8859-7:1987',
                  'sun_eu_greek']],
  ['iso-8859-8', ['csiso88598e', 'csisolatinhebrew', 'hebrew', 'iso-8859-8', 'iso-8859-8-e',
                  'iso-ir-138', 'iso8859-8', 'iso88598', 'iso_8859-8', 'iso_8859-8:1988',
                  'visual']],
  ['iso-8859-8-i', ['csiso88598i', 'iso-8859-8-i', 'logical']],
  ['iso-8859-10', ['csisolatin6', 'iso-8859-10', 'iso-ir-157', 'iso8859-10', 'iso885910', 'l6',
                   'latin6']],
  ['iso-8859-13', ['iso-8859-13', 'iso8859-13', 'iso885913']],
  ['iso-8859-14', ['iso-8859-14', 'iso8859-14', 'iso885914']],
  ['iso-8859-15', ['csisolatin9', 'iso-8859-15', 'iso8859-15', 'iso885915', 'iso_8859-15',
                   'l9']],
  ['koi8-r', ['cskoi8r', 'koi', 'koi8', 'koi8-r', 'koi8_r']],
  ['koi8-u', ['koi8-ru', 'koi8-u']],
  ['macintosh', ['csmacintosh', 'mac', 'macintosh', 'x-mac-roman']],
  ['windows-874', ['dos-874', 'iso-8859-11', 'iso8859-11', 'iso885911', 'tis-620',
                   'windows-874']],
  ['windows-1250', ['cp1250', 'windows-1250', 'x-cp1250']],
  ['windows-1251', ['cp1251', 'windows-1251', 'x-cp1251']],
  ['windows-1252', ['ansi_x3.4-1968', 'ascii', 'cp1252', 'cp819', 'csisolatin1', 'ibm819',
                    'iso-8859-1', 'iso-ir-100', 'iso8859-1', 'iso88591', 'iso_8859-1',
                    'iso_8859-1:1987', 'l1', 'latin1', 'us-ascii', 'windows-1252', 'x-cp1252']],
  ['windows-1253', ['cp1253', 'windows-1253', 'x-cp1253']],
  ['windows-1254', ['cp1254', 'csisolatin5', 'iso-8859-9', 'iso-ir-148', 'iso8859-9',
                    'iso88599', 'iso_8859-9', 'iso_8859-9:1989', 'l5', 'latin5', 'windows-1254',
                    'x-cp1254']],
  ['windows-1255', ['cp1255', 'windows-1255', 'x-cp1255']],
  ['windows-1256', ['cp1256', 'windows-1256', 'x-cp1256']],
  ['windows-1257', ['cp1257', 'windows-1257', 'x-cp1257']],
  ['windows-1258', ['cp1258', 'windows-1258', 'x-cp1258']],
  ['x-mac-cyrillic', ['x-mac-cyrillic', 'x-mac-ukrainian']],
  ['gbk', ['chinese', 'csgb2312', 'csiso58gb231280', 'gb2312', 'gb_2312', 'gb_2312-80', 'gbk',
           'iso-ir-58', 'x-gbk']],
  ['gb18030', ['gb18030']],
  ['big5', ['big5', 'big5-hkscs', 'cn-big5', 'csbig5', 'x-x-big5']],
  ['euc-jp', ['cseucpkdfmtjapanese', 'euc-jp', 'x-euc-jp']],
  ['iso-2022-jp', ['csiso2022jp', 'iso-2022-jp']],
  ['shift_jis', ['csshiftjis', 'ms932', 'ms_kanji', 'shift-jis', 'shift_jis', 'sjis',
                 'windows-31j', 'x-sjis']],
  ['euc-kr', ['cseuckr', 'csksc56011987', 'euc-kr', 'iso-ir-149', 'korean', 'ks_c_5601-1987',
              'ks_c_5601-1989', 'ksc5601', 'ksc_5601', 'windows-949']],
  ['utf-16be', ['utf-16be']],
  ['utf-16le', ['utf-16le', 'utf-16']],
]) {
  for (const label of labels) encodings.set(label, name);
}

// Tab, line feed, form feed, carriage return and space: nothing else is trimmed.
function isAsciiWhitespace(c) {
  return c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d || c === 0x20;
}

function trimAsciiWhitespace(label) {
  let start = 0;
  let end = label.length;
  while (start < end && isAsciiWhitespace(label.charCodeAt(start))) start++;
  while (end > start && isAsciiWhitespace(label.charCodeAt(end - 1))) end--;
  return label.slice(start, end);
}

// The label exactly as passed first: canonical labels cost one look-up.
function getEncodingFromLabel(label) {
  const enc = encodings.get(label);
  if (enc !== undefined) return enc;
  return encodings.get(trimAsciiWhitespace(label.toLowerCase()));
}

function validateOptions(options) {
  if (typeof options !== 'object') throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
}

function validateEncoder(obj) {
  if (obj == null || obj[kEncoder] !== true) throw new ERR_INVALID_THIS('TextEncoder');
}

function validateDecoder(obj) {
  if (obj == null || obj[kDecoder] !== true) throw new ERR_INVALID_THIS('TextDecoder');
}

// An object that prints like the instance: its constructor and public state (and, with
// showHidden, the internal flags and handle).
function inspectable(instance, Class, opts, fields, hidden) {
  const ctor = getConstructorOf(instance);
  const obj = Object.create({ constructor: ctor === null ? Class : ctor });
  for (const field of fields) obj[field] = instance[field];
  if (opts.showHidden) {
    for (const key of hidden) obj[key] = instance[key];
  }
  return lazyInspect()(obj, opts);
}

class TextEncoder {
  constructor() {
    this[kEncoder] = true;
  }

  get encoding() {
    validateEncoder(this);
    return 'utf-8';
  }

  encode(input = '') {
    validateEncoder(this);
    return encodeUtf8String(`${input}`);
  }

  [inspect](depth, opts) {
    validateEncoder(this);
    if (typeof depth === 'number' && depth < 0) return opts.stylize('[Object]', 'special');
    return inspectable(this, TextEncoder, opts, ['encoding'], []);
  }
}

Object.defineProperties(TextEncoder.prototype, {
  encode: { enumerable: true },
  encoding: { enumerable: true },
  [Symbol.toStringTag]: { configurable: true, value: 'TextEncoder' },
});

// The parts both decoders share: the getters and the inspection.
function addDecoderMembers(TextDecoder) {
  Object.defineProperties(TextDecoder.prototype, {
    encoding: {
      enumerable: true,
      configurable: true,
      get() {
        validateDecoder(this);
        return this[kEncoding];
      },
    },
    fatal: {
      enumerable: true,
      configurable: true,
      get() {
        validateDecoder(this);
        return (this[kFlags] & CONVERTER_FLAGS_FATAL) === CONVERTER_FLAGS_FATAL;
      },
    },
    ignoreBOM: {
      enumerable: true,
      configurable: true,
      get() {
        validateDecoder(this);
        return (this[kFlags] & CONVERTER_FLAGS_IGNORE_BOM) === CONVERTER_FLAGS_IGNORE_BOM;
      },
    },
    decode: { enumerable: true },
    [inspect]: {
      enumerable: false,
      configurable: true,
      writable: true,
      value: function(depth, opts) {
        validateDecoder(this);
        if (typeof depth === 'number' && depth < 0) return opts.stylize('[Object]', 'special');
        return inspectable(this, TextDecoder, opts, ['encoding', 'fatal', 'ignoreBOM'],
                           [kFlags, kHandle]);
      },
    },
    [Symbol.toStringTag]: { configurable: true, value: 'TextDecoder' },
  });
  return TextDecoder;
}

function makeTextDecoderICU() {
  const { decode: _decode, getConverter } = process.binding('icu');

  class TextDecoder {
    constructor(encoding = 'utf-8', options = {}) {
      encoding = `${encoding}`;
      validateOptions(options);

      const enc = getEncodingFromLabel(encoding);
      if (enc === undefined) throw new ERR_ENCODING_NOT_SUPPORTED(encoding);

      let flags = 0;
      if (options !== null) {
        if (options.fatal) flags |= CONVERTER_FLAGS_FATAL;
        if (options.ignoreBOM) flags |= CONVERTER_FLAGS_IGNORE_BOM;
      }

      const handle = getConverter(enc, flags);
      if (handle === undefined) throw new ERR_ENCODING_NOT_SUPPORTED(encoding);

      this[kDecoder] = true;
      this[kHandle] = handle;
      this[kFlags] = flags;
      this[kEncoding] = enc;
    }

    decode(input = empty, options = {}) {
      validateDecoder(this);
      if (isArrayBuffer(input)) {
        input = lazyBuffer().from(input);
      } else if (!isArrayBufferView(input)) {
        throw new ERR_INVALID_ARG_TYPE('input', ['ArrayBuffer', 'ArrayBufferView'], input);
      }
      validateOptions(options);

      const flags = options === null || options.stream ? 0 : CONVERTER_FLAGS_FLUSH;
      const ret = _decode(this[kHandle], input, flags);
      if (typeof ret === 'number') {
        const err = new ERR_ENCODING_INVALID_ENCODED_DATA(this.encoding);
        err.errno = ret;
        throw err;
      }
      return ret.toString('ucs2');
    }
  }

  return addDecoderMembers(TextDecoder);
}

function makeTextDecoderJS() {
  const kBOMSeen = Symbol('BOM seen');
  let StringDecoder;

  class TextDecoder {
    constructor(encoding = 'utf-8', options = {}) {
      encoding = `${encoding}`;
      validateOptions(options);

      const enc = getEncodingFromLabel(encoding);
      if (enc === undefined || !hasConverterJS(enc)) throw new ERR_ENCODING_NOT_SUPPORTED(encoding);

      let flags = 0;
      if (options !== null) {
        if (options.fatal) throw new ERR_NO_ICU('"fatal" option');
        if (options.ignoreBOM) flags |= CONVERTER_FLAGS_IGNORE_BOM;
      }

      if (StringDecoder === undefined) StringDecoder = require('string_decoder').StringDecoder;

      this[kDecoder] = true;
      this[kHandle] = new StringDecoder(enc);
      this[kFlags] = flags;
      this[kEncoding] = enc;
      this[kBOMSeen] = false;
    }

    decode(input = empty, options = {}) {
      validateDecoder(this);
      if (isArrayBuffer(input)) {
        input = lazyBuffer().from(input);
      } else if (isArrayBufferView(input)) {
        input = lazyBuffer().from(input.buffer, input.byteOffset, input.byteLength);
      } else {
        throw new ERR_INVALID_ARG_TYPE('input', ['ArrayBuffer', 'ArrayBufferView'], input);
      }
      validateOptions(options);

      // A new stream after a flush looks for its byte-order mark again.
      if (this[kFlags] & CONVERTER_FLAGS_FLUSH) this[kBOMSeen] = false;

      if (options !== null && options.stream) {
        this[kFlags] &= ~CONVERTER_FLAGS_FLUSH;
      } else {
        this[kFlags] |= CONVERTER_FLAGS_FLUSH;
      }

      // Only the first chunk of a stream is examined for the mark.
      if (!this[kBOMSeen] && !(this[kFlags] & CONVERTER_FLAGS_IGNORE_BOM)) {
        if (this[kEncoding] === 'utf-8') {
          if (input.length >= 3 && input[0] === 0xEF && input[1] === 0xBB && input[2] === 0xBF) {
            input = input.slice(3);
          }
        } else if (this[kEncoding] === 'utf-16le') {
          if (input.length >= 2 && input[0] === 0xFF && input[1] === 0xFE) input = input.slice(2);
        }
        this[kBOMSeen] = true;
      }

      if (this[kFlags] & CONVERTER_FLAGS_FLUSH) return this[kHandle].end(input);
      return this[kHandle].write(input);
    }
  }

  return addDecoderMembers(TextDecoder);
}

function hasConverterJS(encoding) {
  return encoding === 'utf-8' || encoding === 'utf-16le';
}

let hasConverter;
let TextDecoder;
if (hasIntl) {
  ({ hasConverter } = process.binding('icu'));
  TextDecoder = makeTextDecoderICU();
} else {
  hasConverter = hasConverterJS;
  TextDecoder = makeTextDecoderJS();
}

function hasTextDecoder(encoding = 'utf-8') {
  if (typeof encoding !== 'string') throw new ERR_INVALID_ARG_TYPE('encoding', 'string', encoding);
  const enc = getEncodingFromLabel(encoding);
  return enc !== undefined && hasConverter(enc);
}

module.exports = {
  getEncodingFromLabel,
  hasTextDecoder,
  TextDecoder,
  TextEncoder,
};
