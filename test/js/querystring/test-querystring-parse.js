'use strict';
const { check, throws } = require('../common/check');
const qs = require('querystring');

function checkObject(actual, expected, what) {
  check(Object.getPrototypeOf(actual), null, `${what} (prototype)`);
  check(JSON.stringify(actual), JSON.stringify(expected), what);
}

const cases = [
  ['a=1&a=2&a=3&b', {}, { a: ['1', '2', '3'], b: '' }],
  ['a=%zz', {}, { a: '%zz' }],
  ['a=%E9', {}, { a: '\uFFFD' }],
  ['a=%41%zz', {}, { a: 'A%zz' }],
  ['a+b=c+d', {}, { 'a b': 'c d' }],
  ['a=b=c', {}, { a: 'b=c' }],
  ['&&a=1&&', {}, { a: '1' }],
  ['=', {}, { '': '' }],
  ['=x&y=', {}, { '': 'x', y: '' }],
  ['%61=%62&%3D=%26', {}, { a: 'b', '=': '&' }],
  ['__proto__=1&hasOwnProperty=2', {}, JSON.parse('{"__proto__":"1","hasOwnProperty":"2"}')],
  ['a=1&&b=2&c=3', { maxKeys: 2 }, { a: '1' }],
  ['a=1&b=2', { maxKeys: 1 }, { a: '1' }],
  ['a=1&b=2', { maxKeys: 0 }, { a: '1', b: '2' }],
  ['a=1&b=2', { maxKeys: NaN }, { a: '1', b: '2' }],
];
for (const [input, options, expected] of cases) {
  checkObject(qs.parse(input, null, null, options), expected, `parse(${JSON.stringify(input)})`);
}

// Separators of any length, matched unit by unit.
checkObject(qs.parse('a:1;b:2', ';', ':'), { a: '1', b: '2' }, 'custom separators');
checkObject(qs.parse('a==1&&&b==2', '&&&', '=='), { a: '1', b: '2' }, 'long separators');
checkObject(qs.parse('a&b', '&&'), { 'a&b': '' }, 'partial separator is text');

// The default limit is 1000 pairs.
const many = Array.from({ length: 1005 }, (_, i) => `k${i}=${i}`).join('&');
check(Object.keys(qs.parse(many)).length, 1000, 'default maxKeys');

// Non-strings and empty strings give an empty object.
for (const v of [undefined, null, 1, {}, '']) {
  checkObject(qs.parse(v), {}, `parse(${String(v)})`);
}

// A custom decoder sees every part, with "+" as "%20"; one that throws falls back.
const seen = [];
const parsed = qs.parse('a+b=c&d=%zz', null, null, {
  decodeURIComponent(s) {
    seen.push(s);
    if (s === '%zz') throw new Error('bad');
    return decodeURIComponent(s);
  },
});
check(seen.join('|'), 'a%20b|c|d|%zz', 'custom decoder inputs');
checkObject(parsed, { 'a b': 'c', d: '%zz' }, 'custom decoder results');

// Replacing the module's unescape changes what parse uses, and counts as custom.
const original = qs.unescape;
qs.unescape = (s) => s.toUpperCase();
checkObject(qs.parse('a=b+c'), { A: 'B%20C' }, 'replaced unescape');
qs.unescape = original;

// unescapeBuffer keeps broken escapes byte for byte.
const bytes = (buf) => Array.from(buf).join(',');
check(bytes(qs.unescapeBuffer('%41+%4', true)), '65,32,37,52', 'unescapeBuffer spaces');
check(bytes(qs.unescapeBuffer('%41+%4')), '65,43,37,52', 'unescapeBuffer plus');
check(bytes(qs.unescapeBuffer('%x1%4x%')), '37,120,49,37,52,120,37', 'unescapeBuffer broken');
check(bytes(qs.unescapeBuffer('%%41')), '37,37,52,49', 'unescapeBuffer percent percent');
check(qs.unescapeBuffer('abc').length, 3, 'unescapeBuffer without escapes');
check(qs.unescape('%E9%41'), '\uFFFDA', 'unescape falls back to bytes');
// Text that is not an escape keeps its characters when the fallback runs.
check(bytes(qs.unescapeBuffer('\u00e9\u20ac\ud83d\ude00\ud800%41')),
      '195,169,226,130,172,240,159,152,128,239,191,189,65', 'unescapeBuffer writes text as UTF-8');
check(qs.unescape('%zz \u00e9\u20ac%41'), '%zz \u00e9\u20acA', 'fallback keeps other characters');
checkObject(qs.parse('name=Jos\u00e9%25%'), { name: 'Jos\u00e9%%' }, 'a stray percent sign');
check(qs.unescape('a+b'), 'a+b', 'unescape keeps plus');
check(qs.unescape('%zz+', true), '%zz ', 'unescape fallback decodes spaces');
check(qs.decode, qs.parse, 'decode alias');
throws(() => { throw new Error('x'); }, 'check helper');
