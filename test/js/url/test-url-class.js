'use strict';
// The rest of the URL class: origin, serialisation (toString, toJSON, url.format with options),
// the domain helpers, inspection, its search params, file paths and HTTP client options.
const { check, checkThrows } = require('../common/check');
const url = require('url');
const util = require('util');
const {
  getPathFromURL,
  getURLFromFilePath,
  urlToOptions,
  searchParamsSymbol,
} = require('internal/url');

check(url.URL, URL, 'the global URL is the module\'s');
check(url.URLSearchParams, URLSearchParams, 'and so is URLSearchParams');

const origins = [
  ['http://u:p@a:81/x?q#f', 'http://a:81'],
  ['HTTPS://A:443/', 'https://a'],
  ['ws://[::1]:9/', 'ws://[::1]:9'],
  ['wss://xn--maana-pta.test/', 'wss://xn--maana-pta.test'],
  ['ftp://a/', 'ftp://a'],
  ['gopher://a:71/', 'gopher://a:71'],
  ['blob:https://a:1/x', 'https://a:1'],
  ['blob:nope', 'null'],
  ['blob:foo://a/', 'null'],
  ['file:///x', 'null'],
  ['foo://a/', 'null'],
  ['mailto:x', 'null'],
];
for (const [input, origin] of origins) check(new URL(input).origin, origin, `origin of ${input}`);

// Serialisation.
{
  const u = new URL('http://u:p@xn--maana-pta.test:8/p?q#f');
  check(u.toString(), u.href, 'toString');
  check(u.toJSON(), u.href, 'toJSON');
  check(JSON.stringify({ u }), `{"u":"${u.href}"}`, 'JSON.stringify');
  check(`${u}`, u.href, 'template conversion');
  check(url.format(u), 'http://u:p@xn--maana-pta.test:8/p?q#f', 'format with defaults');
  check(url.format(u, { auth: false }), 'http://xn--maana-pta.test:8/p?q#f', 'without auth');
  check(url.format(u, { fragment: false, search: false }), 'http://u:p@xn--maana-pta.test:8/p',
        'without search and fragment');
  check(url.format(u, { unicode: true, auth: false }), 'http://ma\u00f1ana.test:8/p?q#f',
        'unicode host');
  check(url.format(new URL('http://a/?#'), { search: true }), 'http://a/?#',
        'an empty query and fragment stay');
  check(url.format(new URL('file:///x'), {}), 'file:///x', 'file URL');
  check(url.format(new URL('http://:p@a/')), 'http://:p@a/', 'password alone');
  checkThrows(() => url.format(u, 'x'), 'ERR_INVALID_ARG_TYPE', 'options not an object');
  checkThrows(() => url.format(u, 5), 'ERR_INVALID_ARG_TYPE', 'options a number');
}

// Domain helpers.
const domains = [
  ['ma\u00f1ana.test', 'xn--maana-pta.test', 'ma\u00f1ana.test'],
  ['xn--maana-pta.TEST', 'xn--maana-pta.test', 'ma\u00f1ana.test'],
  ['0x7f.1', '127.0.0.1', '127.0.0.1'],
  ['a%41', 'aa', 'aa'],
  ['[0:0::1]', '[::1]', '[::1]'],
  ['a b', '', ''],
  ['a%', '', ''],
  ['1.2.3.256', '', ''],
  ['', '', ''],
];
for (const [input, ascii, unicode] of domains) {
  check(url.domainToASCII(input), ascii, `domainToASCII(${JSON.stringify(input)})`);
  check(url.domainToUnicode(input), unicode, `domainToUnicode(${JSON.stringify(input)})`);
}
check(url.domainToASCII(undefined), 'undefined', 'argument made text');
checkThrows(() => url.domainToASCII(), 'ERR_MISSING_ARGS', 'domainToASCII()',
            'The "domain" argument must be specified');
checkThrows(() => url.domainToUnicode(), 'ERR_MISSING_ARGS', 'domainToUnicode()');

// Inspection.
{
  const u = new URL('http://a/p?x=1');
  const text = util.inspect(u);
  check(text.startsWith("URL {\n  href: 'http://a/p?x=1',\n  origin: 'http://a',"), true,
        `inspect: ${text}`);
  check(text.includes("searchParams: URLSearchParams { 'x' => '1' },\n  hash: '' }"), true,
        `inspect searchParams and hash: ${text}`);
  check(text.includes('special'), false, 'hidden parts hidden');
  const hidden = util.inspect(u, { showHidden: true });
  check(hidden.includes('cannotBeBase: false') && hidden.includes('special: true'), true,
        `showHidden: ${hidden}`);
  check(util.inspect({ u }, { depth: 0 }), '{ u: [Object] }', 'nested past the depth');
  check(u[util.inspect.custom](-1, { stylize: (s, style) => `${style}:${s}` }),
        'special:[Object]', 'negative depth');
  class MyURL extends URL {}
  check(util.inspect(new MyURL('http://b/')).startsWith('MyURL {'), true, 'subclass name');
  checkThrows(() => util.inspect(Object.create(URL.prototype)), 'ERR_INVALID_THIS',
              'inspecting the prototype', 'Value of "this" must be of type URL');
}

// Shape of the prototype.
{
  const accessors = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname',
                     'port', 'pathname', 'search', 'searchParams', 'hash'];
  for (const name of accessors) {
    const desc = Object.getOwnPropertyDescriptor(URL.prototype, name);
    check(typeof desc.get === 'function' && desc.enumerable && desc.configurable, true,
          `${name} accessor`);
    const readOnly = name === 'origin' || name === 'searchParams';
    check(desc.set === undefined, readOnly, `${name} setter`);
  }
  for (const name of ['toString', 'toJSON']) {
    const desc = Object.getOwnPropertyDescriptor(URL.prototype, name);
    check(desc.writable && desc.enumerable && desc.configurable, true, `${name} method`);
  }
  check(Object.prototype.toString.call(new URL('http://a/')), '[object URL]', 'tag');
  const { formatSymbol } = require('internal/url');
  const format = Object.getOwnPropertyDescriptor(URL.prototype, formatSymbol);
  check(format.enumerable || format.configurable, false, 'format method hidden and fixed');
}

// The search params of a URL write its query back.
{
  const u = new URL('http://a/?x=1#f');
  const params = u.searchParams;
  check(u.searchParams, params, 'one object');
  params.append('y', '2 3\u00e9');
  check(u.href, 'http://a/?x=1&y=2+3%C3%A9#f', 'append writes back');
  params.set('x', '~');
  check(u.search, '?x=%7E&y=2+3%C3%A9', 'set writes back');
  params.sort();
  params.delete('y');
  check(u.href, 'http://a/?x=%7E#f', 'sort and delete write back');
  params.delete('x');
  check(u.search, '', 'emptied list: no search');
  check(u.href, 'http://a/#f', 'and no "?" in href');
  const keys = params.keys();
  u.search = 'k=1&l=2';
  check([...keys].join(), 'k,l', 'an iterator follows the new list');
  checkThrows(() => URLSearchParams.prototype.get.call(u, 'k'), 'ERR_INVALID_THIS',
              'a URL is not a URLSearchParams');
  check(u[searchParamsSymbol], params, 'the exported search-params symbol');
}
// Each way in reaches the list of a URL's query, also before anything else has read it.
{
  const ways = [
    [(p) => new URLSearchParams(p).toString(), 'b=2&a=A'],
    [(p) => [...p.keys()].join(), 'b,a'],
    [(p) => p.get('a'), 'A'],
    [(p) => { const seen = []; p.forEach((v, k) => seen.push(k + v)); return seen.join(); },
     'b2,aA'],
    [(p) => util.inspect(p), "URLSearchParams { 'b' => '2', 'a' => 'A' }"],
    [(p) => { p.sort(); return p.toString(); }, 'a=A&b=2'],
    [(p) => { p.append('c', '3'); return p.toString(); }, 'b=2&a=A&c=3'],
  ];
  for (const [use, result] of ways) {
    check(use(new URL('http://h/?b=2&a=%41').searchParams), result, `unread list: ${use}`);
  }
}

// File paths.
check(getPathFromURL(new URL('file:///a%20b/%C3%A9')), '/a b/\u00e9', 'decoded path');
check(getPathFromURL('/not/a/url'), '/not/a/url', 'strings pass through');
check(getPathFromURL(new URLSearchParams('x=1')) instanceof URLSearchParams, true,
      'only URLs are converted');
checkThrows(() => getPathFromURL(new URL('file:///a%2Fb')), 'ERR_INVALID_FILE_URL_PATH',
            'encoded slash', 'File URL path must not include encoded / characters');
checkThrows(() => getPathFromURL(new URL('file:///a%2f')), 'ERR_INVALID_FILE_URL_PATH',
            'encoded slash, lower case');
checkThrows(() => getPathFromURL(new URL('file://h/x')), 'ERR_INVALID_FILE_URL_HOST',
            'host', `File URL host must be "localhost" or empty on ${process.platform}`);
checkThrows(() => getPathFromURL(new URL('http://a/')), 'ERR_INVALID_URL_SCHEME', 'scheme',
            'The URL must be of scheme file');
{
  const u = getURLFromFilePath('/a%b c?#');
  check(u.pathname, '/a%25b%20c%3F%23', 'file path to URL');
  check(getPathFromURL(u), '/a%b c?#', 'and back');
  // Backslashes, tabs and line breaks are file-name characters here, not separators or noise.
  const odd = '/d\\e/f\tg\nh\ri';
  const v = getURLFromFilePath(odd);
  check(v.pathname, '/d%5Ce/f%09g%0Ah%0Di', 'escaped file path');
  check(getPathFromURL(v), odd, 'the same path back');
}

// Options for the HTTP client.
check(JSON.stringify(urlToOptions(new URL('http://u:p@[::1]:8/p?q#h'))),
      JSON.stringify({ protocol: 'http:', hostname: '::1', hash: '#h', search: '?q',
                       pathname: '/p', path: '/p?q', href: 'http://u:p@[::1]:8/p?q#h', port: 8,
                       auth: 'u:p' }),
      'urlToOptions');
{
  const options = urlToOptions(new URL('https://a/'));
  check('port' in options || 'auth' in options, false, 'no port or auth when absent');
  check(urlToOptions(new URL('http://:p@a/')).auth, ':p', 'auth of a password alone');
}
