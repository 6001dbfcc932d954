// The label table: every label of each encoding, the whitespace and case rules, and which
// encodings have a decoder.
'use strict';
const assert = require('assert');
const { getEncodingFromLabel, hasTextDecoder, TextDecoder } = require('internal/encoding');
const { hasIntl } = process.binding('config');

// [canonical name, number of labels, some of its labels]
const table = [
  ['utf-8', 3, ['unicode-1-1-utf-8', 'utf8', 'utf-8']],
  ['ibm866', 4, ['866', 'cp866', 'csibm866']],
  ['iso-8859-2', 9, ['iso-ir-101', 'iso_8859-2:1987', 'l2', 'latin2']],
  ['iso-8859-3', 9, ['csisolatin3', 'iso_8859-3:1988', 'l3']],
  ['iso-8859-4', 9, ['iso88594', 'latin4']],
  ['iso-8859-5', 8, ['cyrillic', 'iso_8859-5:1988']],
  ['iso-8859-6', 14, ['arabic', 'asmo-708', 'csiso88596i', 'ecma-114', 'iso-8859-6-e']],
  ['iso-8859-7', 12, ['elot_928', 'greek8', 'sun_eu_greek']],
  ['iso-8859-8', 11, ['csiso88598e', 'hebrew', 'visual']],
  ['iso-8859-8-i', 3, ['csiso88598i', 'iso-8859-8-i', 'logical']],
  ['iso-8859-10', 7, ['iso-ir-157', 'l6', 'latin6']],
  ['iso-8859-13', 3, ['iso885913']],
  ['iso-8859-14', 3, ['iso8859-14']],
  ['iso-8859-15', 6, ['csisolatin9', 'l9']],
  ['koi8-r', 5, ['cskoi8r', 'koi', 'koi8', 'koi8_r']],
  ['koi8-u', 2, ['koi8-ru']],
  ['macintosh', 4, ['csmacintosh', 'mac', 'x-mac-roman']],
  ['windows-874', 6, ['dos-874', 'iso-8859-11', 'tis-620']],
  ['windows-1250', 3, ['cp1250', 'x-cp1250']],
  ['windows-1251', 3, ['cp1251', 'x-cp1251']],
  ['windows-1252', 17, ['ansi_x3.4-1968', 'ascii', 'cp819', 'ibm819', 'iso-8859-1', 'l1',
                        'latin1', 'us-ascii', 'x-cp1252']],
  ['windows-1253', 3, ['cp1253']],
  ['windows-1254', 12, ['csisolatin5', 'iso-8859-9', 'iso_8859-9:1989', 'l5', 'latin5']],
  ['windows-1255', 3, ['cp1255']],
  ['windows-1256', 3, ['cp1256']],
  ['windows-1257', 3, ['cp1257']],
  ['windows-1258', 3, ['x-cp1258']],
  ['x-mac-cyrillic', 2, ['x-mac-ukrainian']],
  ['gbk', 9, ['chinese', 'csgb2312', 'csiso58gb231280', 'gb2312', 'gb_2312-80', 'iso-ir-58']],
  ['gb18030', 1, ['gb18030']],
  ['big5', 5, ['big5-hkscs', 'cn-big5', 'x-x-big5']],
  ['euc-jp', 3, ['cseucpkdfmtjapanese', 'x-euc-jp']],
  ['iso-2022-jp', 2, ['csiso2022jp']],
  ['shift_jis', 8, ['ms932', 'ms_kanji', 'shift-jis', 'sjis', 'windows-31j', 'x-sjis']],
  ['euc-kr', 10, ['cseuckr', 'csksc56011987', 'korean', 'ks_c_5601-1989', 'ksc_5601',
                  'windows-949']],
  ['utf-16be', 1, ['utf-16be']],
  ['utf-16le', 2, ['utf-16le', 'utf-16']],
];
let total = 0;
for (const [name, count, labels] of table) {
  total += count;
  assert.strictEqual(getEncodingFromLabel(name), name, `${name} is its own label`);
  for (const label of labels) {
    assert.strictEqual(getEncodingFromLabel(label), name, label);
    assert.strictEqual(getEncodingFromLabel(label.toUpperCase()), name, `${label} upper-cased`);
  }
}
assert.strictEqual(total, 211);
assert.strictEqual(table.length, 37);

// Only ASCII whitespace is trimmed, and only at the ends.
const cases = [
  [' UTF-8\n', 'utf-8'],
  ['\t\f\r latin1 \t', 'windows-1252'],
  ['utf-16', 'utf-16le'],
  ['\u00a0utf-8', undefined],
  ['utf-8\u000b', undefined],
  ['utf 8', undefined],
  ['utf-16-le', undefined],
  ['', undefined],
  ['ucs2', undefined],
  ['binary', undefined],
];
for (const [label, expect] of cases) {
  assert.strictEqual(getEncodingFromLabel(label), expect, JSON.stringify(label));
}

// Decoders report the canonical name.
assert.strictEqual(new TextDecoder(' UTF-8\n').encoding, 'utf-8');
assert.strictEqual(new TextDecoder('utf-16').encoding, 'utf-16le');
assert.strictEqual(new TextDecoder().encoding, 'utf-8');
assert.strictEqual(new TextDecoder(undefined).encoding, 'utf-8');
for (const label of ['\u00a0utf-8', 'nope', null, 8]) {
  assert.throws(() => new TextDecoder(label), {
    code: 'ERR_ENCODING_NOT_SUPPORTED',
    name: 'RangeError [ERR_ENCODING_NOT_SUPPORTED]',
    message: `The "${label}" encoding is not supported`,
  }, String(label));
}

assert.strictEqual(hasTextDecoder(), true);
assert.strictEqual(hasTextDecoder('utf8'), true);
assert.strictEqual(hasTextDecoder('UTF-16LE'), true);
assert.strictEqual(hasTextDecoder('nope'), false);
if (!hasIntl) {
  assert.strictEqual(hasTextDecoder('utf-16be'), false);
  assert.strictEqual(hasTextDecoder('latin1'), false);
  assert.throws(() => new TextDecoder('latin1'), { code: 'ERR_ENCODING_NOT_SUPPORTED' });
}
assert.throws(() => hasTextDecoder(5), {
  code: 'ERR_INVALID_ARG_TYPE',
  message: 'The "encoding" argument must be of type string. Received type number',
});
