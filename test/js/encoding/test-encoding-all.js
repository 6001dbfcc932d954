// Every encoding of the label table decodes with the converter ICU has for it: the same bytes
// (ASCII, a pair that is a letter in the two-byte encodings, an ISO-2022-JP escape sequence,
// and UTF-8's "\u3042") give each encoding's own text. The shipped file keeps only the ICU data
// the runtime uses (src/i18n/icu_data_items.txt): an encoding whose converter were left out
// would not decode at all.
'use strict';
const assert = require('assert');
const { TextDecoder } = require('util');

const bytes = Buffer.from([0x41, 0xa4, 0xa2, 0x81, 0x40, 0x1b, 0x24, 0x42, 0x30, 0x21, 0x1b, 0x28,
                           0x42, 0xe3, 0x81, 0x82]);
const expected = [
  ['utf-8', 'A\ufffd\ufffd\ufffd@\u001b$B0!\u001b(B\u3042'],
  ['ibm866', 'A\u0434\u0432\u0411@\u001b$B0!\u001b(B\u0443\u0411\u0412'],
  ['iso-8859-2', 'A\u00a4\u02d8\u0081@\u001b$B0!\u001b(B\u0103\u0081\u0082'],
  ['iso-8859-3', 'A\u00a4\u02d8\u0081@\u001b$B0!\u001b(B\ufffd\u0081\u0082'],
  ['iso-8859-4', 'A\u00a4\u0138\u0081@\u001b$B0!\u001b(B\u00e3\u0081\u0082'],
  ['iso-8859-5', 'A\u0404\u0402\u0081@\u001b$B0!\u001b(B\u0443\u0081\u0082'],
  ['iso-8859-6', 'A\u00a4\ufffd\u0081@\u001b$B0!\u001b(B\u0643\u0081\u0082'],
  ['iso-8859-7', 'A\u20ac\u2019\u0081@\u001b$B0!\u001b(B\u03b3\u0081\u0082'],
  ['iso-8859-8', 'A\u00a4\u00a2\u0081@\u001b$B0!\u001b(B\u05d3\u0081\u0082'],
  ['iso-8859-8-i', 'A\u00a4\u00a2\u0081@\u001b$B0!\u001b(B\u05d3\u0081\u0082'],
  ['iso-8859-10', 'A\u012a\u0112\u0081@\u001b$B0!\u001b(B\u00e3\u0081\u0082'],
  ['iso-8859-13', 'A\u00a4\u00a2\u0081@\u001b$B0!\u001b(B\u0107\u0081\u0082'],
  ['iso-8859-14', 'A\u010a\u1e03\u0081@\u001b$B0!\u001b(B\u00e3\u0081\u0082'],
  ['iso-8859-15', 'A\u20ac\u00a2\u0081@\u001b$B0!\u001b(B\u00e3\u0081\u0082'],
  ['koi8-r', 'A\u2553\u2552\u2502@\u001b$B0!\u001b(B\u0426\u2502\u250c'],
  ['koi8-u', 'A\u0454\u2552\u2502@\u001b$B0!\u001b(B\u0426\u2502\u250c'],
  ['macintosh', 'A\u00a7\u00a2\u00c5@\u001b$B0!\u001b(B\u201e\u00c5\u00c7'],
  ['windows-874', 'A\u0e04\u0e02\u0081@\u001b$B0!\u001b(B\u0e43\u0081\u0082'],
  ['windows-1250', 'A\u00a4\u02d8\u0081@\u001b$B0!\u001b(B\u0103\u0081\u201a'],
  ['windows-1251', 'A\u00a4\u045e\u0403@\u001b$B0!\u001b(B\u0433\u0403\u201a'],
  ['windows-1252', 'A\u00a4\u00a2\u0081@\u001b$B0!\u001b(B\u00e3\u0081\u201a'],
  ['windows-1253', 'A\u00a4\u0386\u0081@\u001b$B0!\u001b(B\u03b3\u0081\u201a'],
  ['windows-1254', 'A\u00a4\u00a2\u0081@\u001b$B0!\u001b(B\u00e3\u0081\u201a'],
  ['windows-1255', 'A\u20aa\u00a2\u0081@\u001b$B0!\u001b(B\u05d3\u0081\u201a'],
  ['windows-1256', 'A\u00a4\u00a2\u067e@\u001b$B0!\u001b(B\u0645\u067e\u201a'],
  ['windows-1257', 'A\u00a4\u00a2\u0081@\u001b$B0!\u001b(B\u0107\u0081\u201a'],
  ['windows-1258', 'A\u00a4\u00a2\u0081@\u001b$B0!\u001b(B\u0103\u0081\u201a'],
  ['x-mac-cyrillic', 'A\u00a7\u0490\u0411@\u001b$B0!\u001b(B\u0433\u0411\u0412'],
  ['gbk', 'A\u3042\u4e02\u001b$B0!\u001b(B\u9287\ufffd'],
  ['gb18030', 'A\u3042\u4e02\u001b$B0!\u001b(B\u9287\ufffd'],
  ['big5', 'A\u4e10\ueeb8\u001b$B0!\u001b(B\ufffd\ufffd'],
  ['euc-jp', 'A\u3042\u0081@\u001b$B0!\u001b(B\u001a\u0081\u0082'],
  ['iso-2022-jp', 'A\ufffd\ufffd\ufffd@\u4e9c\ufffd\ufffd\ufffd'],
  ['shift_jis', 'A\uff64\uff62\u3000\u001b$B0!\u001b(B\u7e3a\u001a'],
  ['euc-kr', 'A\u3132\u0081@\u001b$B0!\u001b(B\u001a\u0081\u0082'],
  ['utf-16be', '\u41a4\ua281\u401b\u2442\u3021\u1b28\u42e3\u8182'],
  ['utf-16le', '\ua441\u81a2\u1b40\u4224\u2130\u281b\ue342\u8281'],
];
assert.strictEqual(expected.length, 37);
for (const [name, text] of expected) {
  assert.strictEqual(new TextDecoder(name).decode(bytes), text, name);
}
