'use strict';
// The setters of URL: each parses its value from its own state over the current URL. A table of
// [href, setter, value, href afterwards]; a value the setter refuses leaves the URL unchanged.
const { check, checkThrows } = require('../common/check');

const cases = [
  // protocol: specialness must not change, nor may a file URL get credentials or a port.
  ['http://a:21/', 'protocol', 'ftp', 'ftp://a/'],
  ['ws://a:443/', 'protocol', 'wss', 'wss://a/'],
  ['http://a/', 'protocol', 'HTTPS:', 'https://a/'],
  ['http://a/', 'protocol', 'https:foo', 'https://a/'],
  ['http://a/', 'protocol', 'foo', 'http://a/'],
  ['foo://a/', 'protocol', 'http', 'foo://a/'],
  ['mailto:x', 'protocol', 'foo', 'foo:x'],
  ['file:///x', 'protocol', 'http', 'file:///x'],
  ['http://u@a/', 'protocol', 'file', 'http://u@a/'],
  ['http://a:8/', 'protocol', 'file', 'http://a:8/'],
  ['http://a/', 'protocol', 'file', 'file://a/'],
  ['http://a/', 'protocol', '', 'http://a/'],
  ['http://a/', 'protocol', 'h t', 'http://a/'],
  ['http://a/', 'protocol', '1http', 'http://a/'],
  // username and password: encoded; refused without a host, for cannot-be-base and for file.
  ['http://a/', 'username', 'u s@:', 'http://u%20s%40%3A@a/'],
  ['http://u:p@a/', 'username', '', 'http://:p@a/'],
  ['http://u:p@a/', 'password', '', 'http://u@a/'],
  ['http://a/', 'password', 'p:w\u00e9', 'http://:p%3Aw%C3%A9@a/'],
  ['file://h/x', 'username', 'u', 'file://h/x'],
  ['mailto:x', 'username', 'u', 'mailto:x'],
  ['foo:///x', 'password', 'p', 'foo:///x'],
  // host: a port in the value replaces the old one, none keeps it.
  ['http://a:81/', 'host', 'b:80', 'http://b/'],
  ['http://a:81/', 'host', 'b', 'http://b:81/'],
  ['http://a/', 'host', 'B:8080', 'http://b:8080/'],
  ['http://a:81/', 'host', 'b:99999', 'http://b:81/'],
  ['http://a/', 'host', 'b/c?d', 'http://b/'],
  ['http://a/', 'host', '[::1]:9', 'http://[::1]:9/'],
  ['http://a/', 'host', '', 'http://a/'],
  ['http://a/', 'host', 'b c', 'http://a/'],
  ['foo://a/p', 'host', '', 'foo:///p'],
  ['foo://u@a/p', 'host', '', 'foo://u@a/p'],
  ['mailto:x', 'host', 'a', 'mailto:x'],
  ['file://h/x', 'host', 'localhost', 'file:///x'],
  ['file://h/x', 'host', 'G', 'file://g/x'],
  ['file://h/x', 'host', 'g:1', 'file://h/x'],
  // hostname: a port in the value ends it and is ignored.
  ['http://a:81/', 'hostname', 'b:80', 'http://b:81/'],
  ['http://a/', 'hostname', '0x7f.1', 'http://127.0.0.1/'],
  ['http://a/', 'hostname', '', 'http://a/'],
  ['foo://a/p', 'hostname', '', 'foo:///p'],
  ['mailto:x', 'hostname', 'a', 'mailto:x'],
  // port: leading digits count; too large or no digits is refused; the default drops it.
  ['http://a/', 'port', '8080abc', 'http://a:8080/'],
  ['http://a/', 'port', 8.5, 'http://a:8/'],
  ['http://a:1/', 'port', '99999', 'http://a:1/'],
  ['http://a:1/', 'port', 'abc', 'http://a:1/'],
  ['http://a:1/', 'port', '', 'http://a/'],
  ['http://a:1/', 'port', '80', 'http://a/'],
  ['foo://a/', 'port', '80', 'foo://a:80/'],
  ['file://h/x', 'port', '8', 'file://h/x'],
  ['mailto:x', 'port', '8', 'mailto:x'],
  // pathname: "?" and "#" are part of the path; refused for cannot-be-base URLs.
  ['http://a/x', 'pathname', 'b c/d', 'http://a/b%20c/d'],
  ['http://a/x', 'pathname', '/a/../b', 'http://a/b'],
  ['http://a/x', 'pathname', '?#', 'http://a/%3F%23'],
  ['http://a/x', 'pathname', '\\a\\b', 'http://a/a/b'],
  ['http://a/x?q#f', 'pathname', '', 'http://a/?q#f'],
  ['foo://h/x', 'pathname', 'y', 'foo://h/y'],
  ['foo://h/x', 'pathname', '', 'foo://h'],
  ['mailto:x', 'pathname', 'y', 'mailto:x'],
  ['file://h/x', 'pathname', '/D|/y', 'file:///D:/y'],
  // search: one "?" dropped, "#" encoded, the empty string removes the query.
  ['http://a/?x#f', 'search', '?', 'http://a/?#f'],
  ['http://a/', 'search', 'y z', 'http://a/?y%20z'],
  ['http://a/', 'search', '??a', 'http://a/??a'],
  ['http://a/', 'search', 'a#b\'', 'http://a/?a%23b%27'],
  ['foo://h/', 'search', 'a\'', 'foo://h/?a\''],
  ['http://a/?x#f', 'search', '', 'http://a/#f'],
  ['http://a/', 'search', '\uD800', 'http://a/?%EF%BF%BD'],
  ['mailto:x', 'search', 'q', 'mailto:x?q'],
  // hash: one "#" dropped, the empty string removes the fragment.
  ['http://a/#x', 'hash', '', 'http://a/'],
  ['http://a/', 'hash', '#', 'http://a/#'],
  ['http://a/', 'hash', 'a b#c`', 'http://a/#a%20b#c%60'],
  ['mailto:x', 'hash', 'y', 'mailto:x#y'],
  // href: a whole new parse.
  ['http://a/', 'href', 'FOO://B/c', 'foo://B/c'],
];

for (const [href, name, value, expected] of cases) {
  const url = new URL(href);
  url[name] = value;
  check(url.href, expected, `${href} ${name} = ${JSON.stringify(value)}`);
}

// Getters after setters: an empty query or fragment reads as the empty string.
{
  const url = new URL('http://a/');
  url.search = '?';
  check(url.search, '', 'empty query reads empty');
  url.hash = '#';
  check(url.hash, '', 'empty fragment reads empty');
  check(url.href, 'http://a/?#', 'but both stay in href');
  url.port = '8080';
  check(url.port, '8080', 'port getter');
  check(url.host, 'a:8080', 'host getter with a port');
  url.hostname = 'b';
  check(url.host, 'b:8080', 'hostname keeps the port');
}

// A failed href assignment throws and changes nothing.
{
  const url = new URL('http://u:p@a:81/p?q=1#f');
  const before = JSON.stringify(Object.keys(URL.prototype).map((k) => String(url[k])));
  const e = checkThrows(() => { url.href = 'http://[x'; }, 'ERR_INVALID_URL', 'bad href');
  check(e.input, 'http://[x', 'bad href input');
  check(JSON.stringify(Object.keys(URL.prototype).map((k) => String(url[k]))), before,
        'unchanged after a failed href');
  check(url.searchParams.get('q'), '1', 'search params unchanged');
}

// The search params follow the query through search and href.
{
  const url = new URL('http://a/?x=1');
  const params = url.searchParams;
  url.search = 'k=v&k=w';
  check(url.searchParams, params, 'same search params object');
  check(params.getAll('k').join(), 'v,w', 'rebuilt from search');
  url.href = 'http://b/?z=9';
  check(params.get('z'), '9', 'rebuilt from href');
  check(params.has('k'), false, 'old pairs gone');
  url.search = '';
  check(params.toString(), '', 'emptied with the query');
  url.hash = 'h';
  url.search = '?a=%41';
  check(params.get('a'), 'A', 'decoded from the new query');
}
