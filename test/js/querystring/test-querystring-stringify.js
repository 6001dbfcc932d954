'use strict';
const { check, checkThrows } = require('../common/check');
const qs = require('querystring');

check(qs.stringify({ a: [1, 2], b: 'x y' }), 'a=1&a=2&b=x%20y', 'arrays and spaces');
check(qs.stringify({ a: 1, b: [] }), 'a=1&', 'empty array last');
check(qs.stringify({ a: [], b: 1 }), 'b=1', 'empty array first');
check(qs.stringify({ a: NaN, b: Infinity, c: null, d: undefined, e: {}, f: true, g: false }),
      'a=&b=&c=&d=&e=&f=true&g=false', 'value conversion');
check(qs.stringify({ a: 1, b: 2 }, ';', ':'), 'a:1;b:2', 'custom separators');
check(qs.stringify({ a: 1, b: 2 }, '', ''), 'a=1&b=2', 'empty separators are defaults');
check(qs.stringify('a'), '', 'non-object');
check(qs.stringify(null), '', 'null');
check(qs.stringify({ 'a b': 'é' }, null, null, { encodeURIComponent: (s) => `<${s}>` }),
      '<a b>=<é>', 'custom encoder');
check(qs.encode, qs.stringify, 'encode alias');

// escape: encodeURIComponent's set, UTF-8 bytes, surrogate pairs.
check(qs.escape("~!*()'"), "~!*()'", 'unescaped set');
check(qs.escape('a b&c=d/é€'), 'a%20b%26c%3Dd%2F%C3%A9%E2%82%AC', 'escaped characters');
check(qs.escape('\uD83D\uDE00'), '%F0%9F%98%80', 'surrogate pair');
check(qs.escape('\uD800x'), qs.escape(String.fromCodePoint(0x10000 + 0x78)), 'any unit completes a pair');
check(qs.escape(12), '12', 'number argument');
check(qs.escape({ toString: () => 'a b' }), 'a%20b', 'object argument');
const e = checkThrows(() => qs.escape('\uD800'), 'ERR_INVALID_URI', 'lone surrogate at the end',
                      'URI malformed');
check(e instanceof URIError, true, 'URIError');

// A replaced escape is used by stringify.
const original = qs.escape;
qs.escape = (s) => s.toUpperCase();
check(qs.stringify({ a: 'b' }), 'A=B', 'replaced escape');
qs.escape = original;

// Round trip.
const obj = { 'a b': ['1', 'é'], c: '&=' };
check(JSON.stringify(qs.parse(qs.stringify(obj))), JSON.stringify(obj), 'round trip');
