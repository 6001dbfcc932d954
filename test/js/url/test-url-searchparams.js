'use strict';
const { check, checkThrows } = require('../common/check');
const { URLSearchParams, encodeStr } = require('internal/url');

const entries = (params) => JSON.stringify([...params]);

// Parsing.
check(entries(new URLSearchParams('a=1&a=2&&b')), '[["a","1"],["a","2"],["b",""]]', 'parse');
check(entries(new URLSearchParams('?x=1')), '[["x","1"]]', 'leading ? dropped');
check(entries(new URLSearchParams('??x=1')), '[["?x","1"]]', 'only one ? dropped');
check(entries(new URLSearchParams('a+b=%41%zz')), '[["a b","A%zz"]]', 'fallback decoding');
check(entries(new URLSearchParams('a=b=c&=d&e=')), '[["a","b=c"],["","d"],["e",""]]',
      'equals signs');
check(entries(new URLSearchParams('%61=%E2%82%AC')), '[["a","€"]]', 'escapes decoded');
check(entries(new URLSearchParams('a=%zz\u00e9')), '[["a","%zz\u00e9"]]',
      'no complete escape: left alone');
check(entries(new URLSearchParams('a=%4+1\u00e9')), '[["a","%4 1\u00e9"]]',
      'an escape is looked for across "+", and the text around it kept');
check(entries(new URLSearchParams()), '[]', 'no init');
check(entries(new URLSearchParams(null)), '[]', 'null init');
check(entries(new URLSearchParams(12)), '[["12",""]]', 'number init');
check(URLSearchParams.length, 0, 'constructor length');

// Serialising.
const s = new URLSearchParams();
s.append('a b', 'é~');
check(s.toString(), 'a+b=%C3%A9%7E', 'serialise');
s.append('*-._', '&=+%\uD83D\uDE00');
check(s.toString(), 'a+b=%C3%A9%7E&*-._=%26%3D%2B%25%F0%9F%98%80', 'serialise specials');
check(new URLSearchParams().toString(), '', 'empty list');
const { hexTable } = require('internal/querystring');
const lettersOnly = new Int8Array(128);
lettersOnly[97] = 1;
check(encodeStr('a\uD83D', lettersOnly, hexTable), 'a%F0%9F%90%80',
      'a high surrogate at the end pairs with a zero low part');
check(encodeStr('abc', new Int8Array(128).fill(1), []), 'abc', 'nothing to escape');

// Other kinds of init.
check(entries(new URLSearchParams([['a', 1], new Set(['b', 2])])), '[["a","1"],["b","2"]]',
      'iterable of pairs');
check(entries(new URLSearchParams({ a: 1, b: [2, 3] })), '[["a","1"],["b","2,3"]]', 'record');
const hidden = Object.defineProperty({ x: 1 }, 'y', { value: 2, enumerable: false });
check(entries(new URLSearchParams(hidden)), '[["x","1"]]', 'record: enumerable keys only');
const source = new URLSearchParams('a=1');
const copy = new URLSearchParams(source);
copy.append('b', '2');
check(source.toString(), 'a=1', 'copy is independent');
check(copy.toString(), 'a=1&b=2', 'copy');
check(entries(new URLSearchParams([['a\uD800', 'b']])), '[["a\uFFFD","b"]]', 'USV conversion');
checkThrows(() => new URLSearchParams({ [Symbol.iterator]: 1 }), 'ERR_ARG_NOT_ITERABLE',
            'iterator not a function');
checkThrows(() => new URLSearchParams([1]), 'ERR_INVALID_TUPLE', 'pair not an object');
checkThrows(() => new URLSearchParams([['a']]), 'ERR_INVALID_TUPLE', 'pair of one');
checkThrows(() => new URLSearchParams([['a', 'b', 'c']]), 'ERR_INVALID_TUPLE', 'pair of three');
let threw = false;
try { new URLSearchParams({ [Symbol('s')]: 1 }); } catch (e) { threw = e instanceof TypeError; }
check(threw, true, 'symbol key of a record');

// Methods.
const p = new URLSearchParams('x=1&y=2&x=3&x=4');
check(p.get('x'), '1', 'get');
check(p.get('z'), null, 'get missing');
check(p.getAll('x').join(), '1,3,4', 'getAll');
check(p.has('y'), true, 'has');
check(p.has('z'), false, 'has missing');
p.set('x', '9');
check(p.toString(), 'x=9&y=2', 'set keeps the first position');
p.set('z', '0');
check(p.toString(), 'x=9&y=2&z=0', 'set appends');
p.delete('y');
check(p.toString(), 'x=9&z=0', 'delete');
checkThrows(() => p.append('a'), 'ERR_MISSING_ARGS', 'append one argument',
            'The "name" and "value" arguments must be specified');
checkThrows(() => p.get(), 'ERR_MISSING_ARGS', 'get no argument',
            'The "name" argument must be specified');
checkThrows(() => p.forEach(), 'ERR_INVALID_CALLBACK', 'forEach without callback');
checkThrows(() => URLSearchParams.prototype.get.call({}, 'a'), 'ERR_INVALID_THIS',
            'foreign receiver', 'Value of "this" must be of type URLSearchParams');
checkThrows(() => URLSearchParams.prototype.toString.call(null), 'ERR_INVALID_THIS',
            'null receiver');

// Sorting is stable, short and long.
const sorted = new URLSearchParams('z=1&a=2&z=0');
sorted.sort();
check(sorted.toString(), 'a=2&z=1&z=0', 'sort');
const pairs = [];
for (let i = 0; i < 120; i++) pairs.push([String.fromCharCode(97 + ((i * 7) % 5)), String(i)]);
const long = new URLSearchParams(pairs);
long.sort();
const expected = pairs.slice().sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
check(entries(long), JSON.stringify(expected), 'long sort is stable');
const units = new URLSearchParams([['\uFFFD', '1'], ['\uD83D\uDE00', '2']]);
units.sort();
check(entries(units), '[["\uD83D\uDE00","2"],["\uFFFD","1"]]', 'names compare by UTF-16 units');

// Iteration.
const it = new URLSearchParams('a=1&b=2');
check(it[Symbol.iterator], it.entries, 'iterator is entries');
check([...it.keys()].join(), 'a,b', 'keys');
check([...it.values()].join(), '1,2', 'values');
const iter = it.entries();
check(Object.prototype.toString.call(iter), '[object URLSearchParams Iterator]', 'iterator tag');
check(JSON.stringify(iter.next()), '{"value":["a","1"],"done":false}', 'next');
it.append('c', '3');
check(JSON.stringify([...iter]), '[["b","2"],["c","3"]]', 'iterator follows the list');
check(JSON.stringify(iter.next()), '{"done":true}', 'done');
checkThrows(() => iter.next.call({}), 'ERR_INVALID_THIS', 'next on a foreign receiver',
            'Value of "this" must be of type URLSearchParamsIterator');
check(Object.getPrototypeOf(Object.getPrototypeOf(iter)),
      Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]())),
      'inherits %IteratorPrototype%');

// forEach sees changes made by its callback.
const grow = new URLSearchParams('a=0');
const seen = [];
grow.forEach(function(value, name, list) {
  check(this, grow, 'thisArg');
  check(list, grow, 'list argument');
  seen.push(`${name}=${value}`);
  if (seen.length < 4) list.append(`n${seen.length}`, String(seen.length));
}, grow);
check(seen.join('&'), 'a=0&n1=1&n2=2&n3=3', 'forEach follows appends');

// Shape of the prototype.
check(Object.prototype.toString.call(new URLSearchParams()), '[object URLSearchParams]', 'tag');
for (const name of ['append', 'delete', 'get', 'getAll', 'has', 'set', 'sort', 'entries',
                    'forEach', 'keys', 'values', 'toString']) {
  const desc = Object.getOwnPropertyDescriptor(URLSearchParams.prototype, name);
  check(desc.enumerable && desc.writable && desc.configurable, true, `${name} descriptor`);
}
check(Object.getOwnPropertyDescriptor(URLSearchParams.prototype, Symbol.iterator).enumerable,
      false, 'Symbol.iterator not enumerable');
