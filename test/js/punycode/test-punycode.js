'use strict';
const { check, throws } = require('../common/check');
const punycode = require('punycode');

check(punycode.version, '2.1.0', 'version');
check(punycode.toASCII('mañana.test'), 'xn--maana-pta.test', 'toASCII');
check(punycode.toUnicode('xn--maana-pta.test'), 'mañana.test', 'toUnicode');
check(punycode.toASCII('a\u3002b\uFF0Ec\uFF61d'), 'a.b.c.d', 'dot characters');
check(punycode.toUnicode('XN--maana-pta.test'), 'XN--maana-pta.test', 'prefix is case-sensitive');
check(punycode.toUnicode('xn--MAANA-PTA.test'), 'mañana.test', 'label lower-cased');
check(punycode.toASCII('x@y@z'), 'x@y', 'after a second @');
check(punycode.toASCII('josé@mañana.test'), 'josé@xn--maana-pta.test', 'e-mail local part kept');
check(punycode.toASCII('a\x7Fb'), 'xn--a\x7Fb-', 'U+007F is not basic for labels');

// RFC 3492 samples.
const samples = [
  ['\u4ed6\u4eec\u4e3a\u4ec0\u4e48\u4e0d\u8bf4\u4e2d\u6587', 'ihqwcrb4cv8a8dqg056pqjye'],
  ['\u0644\u064a\u0647\u0645\u0627\u0628\u062a\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064a\u061f',
   'egbpdaj6bu4bxfgehfvwxn'],
  ['Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky', 'Proprostnemluvesky-uyb24dma41a'],
  ['3\u5E74B\u7D44\u91D1\u516B\u5148\u751F', '3B-ww4c5e180e575a65lsy2b'],
  ['abc', 'abc-'],
  ['', ''],
];
for (const [decoded, encoded] of samples) {
  check(punycode.encode(decoded), encoded, `encode ${encoded}`);
  check(punycode.decode(encoded), decoded, `decode ${encoded}`);
}
check(punycode.decode('PROPROSTNEMLUVESKY-UYB24DMA41A'),
      'PRO\u010DPROST\u011BNEMLUV\u00ED\u010DESKY', 'upper-case digits');
for (const text of ['\uD83D\uDE00x', '\u00e9\u00e9\u00e9', 'a\u0300b\u4e00']) {
  check(punycode.decode(punycode.encode(text)), text, `round trip ${escape(text)}`);
}

function rangeError(fn, message, what) {
  const e = throws(fn, what);
  check(e instanceof RangeError, true, `${what} (RangeError)`);
  check(e.message, message, `${what} (message)`);
}
rangeError(() => punycode.decode('\u00e9-'), 'Illegal input >= 0x80 (not a basic code point)',
           'non-basic before the delimiter');
rangeError(() => punycode.decode('\u00e9'), 'Overflow: input needs wider integers to process',
           'non-basic without delimiter');
rangeError(() => punycode.decode('a-b'), 'Invalid input', 'input ends inside a number');
rangeError(() => punycode.decode('99999999999'), 'Overflow: input needs wider integers to process',
           'oversized number');

// ucs2
check(punycode.ucs2.decode('a\uD83D\uDE00\uD800b\uDC00').join(), '97,128512,55296,98,56320',
      'ucs2.decode keeps lone surrogates');
check(punycode.ucs2.encode([97, 128512]), 'a\uD83D\uDE00', 'ucs2.encode');
check(throws(() => punycode.ucs2.encode([0x110000]), 'too big') instanceof RangeError, true,
      'ucs2.encode range');
