'use strict';
const { check, checkThrows } = require('../common/check');
const url = require('url');

const fields = ['protocol', 'slashes', 'auth', 'host', 'port', 'hostname', 'hash', 'search',
                'query', 'pathname', 'path', 'href'];
function checkParse(input, expected, parseQueryString, slashesDenoteHost) {
  const parsed = url.parse(input, parseQueryString, slashesDenoteHost);
  for (const key of fields) {
    const want = key in expected ? expected[key] : null;
    const got = parsed[key];
    if (want !== null && typeof want === 'object') {
      check(JSON.stringify(got), JSON.stringify(want), `${input} ${key}`);
    } else {
      check(got, want, `${input} ${key}`);
    }
  }
}

checkParse('  /p?q=1 ', { pathname: '/p', search: '?q=1', query: 'q=1', path: '/p?q=1',
                          href: '/p?q=1' });
checkParse('HTTP://Ab@Host:8080/a b', {
  protocol: 'http:', slashes: true, auth: 'Ab', host: 'host:8080', port: '8080',
  hostname: 'host', pathname: '/a%20b', path: '/a%20b', href: 'http://Ab@host:8080/a%20b',
});
checkParse('http://a\\b\\c?d\\e', {
  protocol: 'http:', slashes: true, host: 'a', hostname: 'a', search: '?d%5Ce', query: 'd%5Ce',
  pathname: '/b/c', path: '/b/c?d%5Ce', href: 'http://a/b/c?d%5Ce',
});
checkParse('http://x_y.test:/', {
  protocol: 'http:', slashes: true, host: 'x_y.test', hostname: 'x_y.test', pathname: '/',
  path: '/', href: 'http://x_y.test/',
});
checkParse('http://a*b/c', {
  protocol: 'http:', slashes: true, host: 'a', hostname: 'a', pathname: '/*b/c', path: '/*b/c',
  href: 'http://a/*b/c',
});
checkParse('http://[::1]:80/x', {
  protocol: 'http:', slashes: true, host: '[::1]:80', port: '80', hostname: '::1',
  pathname: '/x', path: '/x', href: 'http://[::1]:80/x',
});
checkParse('http://[::1]', {
  protocol: 'http:', slashes: true, host: '[::1]', hostname: '::1', pathname: '/', path: '/',
  href: 'http://[::1]/',
});
checkParse('mailto:a@b', {
  protocol: 'mailto:', auth: 'a', host: 'b', hostname: 'b', href: 'mailto:a@b',
});
checkParse('javascript:alert("x y")', {
  protocol: 'javascript:', pathname: 'alert("x y")', path: 'alert("x y")',
  href: 'javascript:alert("x y")',
});
checkParse('http://u:p%20w@h/#f?g', {
  protocol: 'http:', slashes: true, auth: 'u:p w', host: 'h', hostname: 'h', hash: '#f?g',
  pathname: '/', path: '/', href: 'http://u:p%20w@h/#f?g',
});
checkParse('http://a@b@c/', {
  protocol: 'http:', slashes: true, auth: 'a@b', host: 'c', hostname: 'c', pathname: '/',
  path: '/', href: 'http://a%40b@c/',
});
checkParse('//h/p', { pathname: '//h/p', path: '//h/p', href: '//h/p' });
checkParse('//h/p', { slashes: true, host: 'h', hostname: 'h', pathname: '/p', path: '/p',
                      href: '//h/p' }, false, true);
checkParse('/a?x=1&x=2', { pathname: '/a', search: '?x=1&x=2', query: { x: ['1', '2'] },
                           path: '/a?x=1&x=2', href: '/a?x=1&x=2' }, true);
checkParse('/a', { pathname: '/a', query: {}, path: '/a', href: '/a' }, true);
checkParse('http://h/a', { protocol: 'http:', slashes: true, host: 'h', hostname: 'h',
                           query: {}, pathname: '/a', path: '/a', href: 'http://h/a' }, true);
checkParse('http://h/p?a=1&b=%41#x?y', {
  protocol: 'http:', slashes: true, host: 'h', hostname: 'h', hash: '#x?y', search: '?a=1&b=%41',
  query: { a: '1', b: 'A' }, pathname: '/p', path: '/p?a=1&b=%41', href: 'http://h/p?a=1&b=%41#x?y',
}, true);
checkParse('http://h/p?"\'<>\\^`{|} x', {
  protocol: 'http:', slashes: true, host: 'h', hostname: 'h',
  search: '?%22%27%3C%3E%5C%5E%60%7B%7C%7D%20x', query: '%22%27%3C%3E%5C%5E%60%7B%7C%7D%20x',
  pathname: '/p', path: '/p?%22%27%3C%3E%5C%5E%60%7B%7C%7D%20x',
  href: 'http://h/p?%22%27%3C%3E%5C%5E%60%7B%7C%7D%20x',
});
check(Object.getPrototypeOf(url.parse('/a', true).query), null, 'query object prototype');

const long = 'a'.repeat(256);
check(url.parse(`http://${long}/x`).hostname, '', 'host name over 255 characters');
check(url.parse(`http://${'a'.repeat(255)}/x`).hostname.length, 255, 'host name of 255');
check(url.parse('http://ExAmple.COM/').hostname, 'example.com', 'host name lower-cased');
check(url.parse('http://mañana.test/').hostname, 'xn--maana-pta.test', 'host name IDNA');

const parsed = url.parse('http://a/');
check(url.parse(parsed), parsed, 'a Url is returned as is');
checkThrows(() => url.parse(1), 'ERR_INVALID_ARG_TYPE', 'non-string url');
check(Object.keys(new url.Url()).join(), fields.join(), 'property order');

// format
check(url.format({ hostname: '::1', port: 8080, protocol: 'http' }), 'http://[::1]:8080',
      'IPv6 host name gets brackets');
check(url.format({ protocol: 'http:', host: 'a', pathname: 'x#y?z' }), 'http://a/x%23y%3Fz',
      'pathname escapes');
check(url.format({ protocol: 'http:', host: 'a', search: 'q#1', hash: 'h' }), 'http://a?q%231#h',
      'search and hash prefixes');
check(url.format({ protocol: 'http:', host: 'a', query: { b: 'c d' } }), 'http://a?b=c%20d',
      'query object');
check(url.format({ protocol: 'file', pathname: '/x' }), 'file:///x', 'file gets slashes');
check(url.format({ protocol: 'mailto', auth: 'a b@c', host: 'h' }), 'mailto:a%20b%40c@h',
      'auth escaping');
check(url.format({ protocol: 'x', host: 'h', slashes: true, pathname: 'p' }), 'x://h/p',
      'slashes add a leading slash');
check(url.format('HTTP://A/b'), 'http://a/b', 'string argument');
const { formatSymbol } = require('internal/url');
check(url.format({ [formatSymbol]: (o) => `fmt:${o}` }, 'opt'),
      'fmt:opt', 'an object with its own format method');
checkThrows(() => url.format(null), 'ERR_INVALID_ARG_TYPE', 'null');
checkThrows(() => url.format(5), 'ERR_INVALID_ARG_TYPE', 'number');

// resolve
const resolves = [
  ['http://a/b/c', '../d', 'http://a/d'],
  ['http://a/b', '//c/d', 'http://c/d'],
  ['/one/two', 'three', '/one/three'],
  ['/one/two/', '../../..', '/'],
  ['one/two', '../../../x', '../../x'],
  ['http://a/b/c/d;p?q', 'g', 'http://a/b/c/g'],
  ['http://a/b/c/d;p?q', './g', 'http://a/b/c/g'],
  ['http://a/b/c/d;p?q', 'g/', 'http://a/b/c/g/'],
  ['http://a/b/c/d;p?q', '/g', 'http://a/g'],
  ['http://a/b/c/d;p?q', '?y', 'http://a/b/c/d;p?y'],
  ['http://a/b/c/d;p?q', 'g?y', 'http://a/b/c/g?y'],
  ['http://a/b/c/d;p?q', '#s', 'http://a/b/c/d;p?q#s'],
  ['http://a/b/c/d;p?q', '', 'http://a/b/c/d;p?q'],
  ['http://a/b/c/d;p?q', '.', 'http://a/b/c/'],
  ['http://a/b/c/d;p?q', '..', 'http://a/b/'],
  ['http://a/b/c/d;p?q', '../..', 'http://a/'],
  ['http://a/b/c/d;p?q', '../../../g', 'http://a/g'],
  ['http://a/b/c/d;p?q', 'g;x=1/../y', 'http://a/b/c/y'],
  ['http://u@a/b', '//c/d', 'http://c/d'],
  ['http://a/b', 'https://c', 'https://c/'],
  ['http://a/b', 'https:c/d', 'https://c/d'],
  ['http://a/b', 'mailto:x@y', 'mailto:x@y'],
  ['mailto:local1@domain1', 'local2@domain2', 'mailto:local2@domain2'],
  ['mailto:a@b/c', '../d', 'mailto:a@d'],
  ['file:///a/b', 'c', 'file:///a/c'],
];
for (const [from, to, result] of resolves) {
  check(url.resolve(from, to), result, `resolve(${from}, ${to})`);
}
check(url.resolveObject('', 'x'), 'x', 'resolveObject of an empty source');
const ro = url.resolveObject('http://a/b?x#y', '?z');
check(ro.search, '?z', 'resolveObject search');
check(ro.hash, null, 'resolveObject hash from relative');
check(ro.href, 'http://a/b?z', 'resolveObject href');
