'use strict';
// new URL(input, base) through the native parser: a table of inputs by the part of the URL they
// exercise, each with the href it must give (null: the input is no URL), then the components of
// a few, and the construction errors.
const { check, checkThrows } = require('../common/check');

const cases = [
  // Scheme: lower-cased, kept with letters, digits, "+", "-", "."; anything else is no scheme.
  ['HTTP://EXAMPLE.COM:80/', undefined, 'http://example.com/'],
  ['a1+-.B:x', undefined, 'a1+-.b:x'],
  ['1http://a/', undefined, null],
  ['ht*tp://a/', undefined, null],
  ['', undefined, null],
  ['foo', undefined, null],
  // Trimming of the ends (bytes up to 0x20) and removal of tabs and newlines anywhere.
  ['\u0001http://a/\u001f', undefined, 'http://a/'],
  ['ht\ttp://a/b\nc\r', undefined, 'http://a/bc'],
  // Special schemes need a host and take any number of slashes, either kind, before it.
  ['http:a', undefined, 'http://a/'],
  ['http:\\\\a\\b', undefined, 'http://a/b'],
  ['http:///a/', undefined, 'http://a/'],
  ['http://', undefined, null],
  ['https://a:443/', undefined, 'https://a/'],
  ['ws://a:80/', undefined, 'ws://a/'],
  ['ftp://a:21/', undefined, 'ftp://a/'],
  ['gopher://a:70/', undefined, 'gopher://a/'],
  // Non-special schemes: an authority only after "//", else a path, or an opaque path.
  ['foo:', undefined, 'foo:'],
  ['mailto:x', undefined, 'mailto:x'],
  ['foo:/bar', undefined, 'foo:/bar'],
  ['foo://host:80/p', undefined, 'foo://host:80/p'],
  ['foo://', undefined, 'foo://'],
  ['foo:/a\\b', undefined, 'foo:/a\\b'],
  // Cannot-be-base paths: only controls and non-ASCII bytes are encoded.
  ['mailto:A b@C?x y#z w', undefined, 'mailto:A b@C?x%20y#z%20w'],
  ['data:,a\u0001b\u00e9', undefined, 'data:,a%01b%C3%A9'],
  ['javascript:alert(1)', undefined, 'javascript:alert(1)'],
  // Credentials: the last "@" ends them, earlier ones are encoded, "%40" accumulates.
  ['http://a@b@c/', undefined, 'http://a%40b@c/'],
  ['http://u@h:p@x/', undefined, 'http://u%40h:p@x/'],
  ['http://:p@h/', undefined, 'http://:p@h/'],
  ['http://@h/', undefined, 'http://h/'],
  ['http://u@/', undefined, null],
  ['http://u:p:q@h/', undefined, 'http://u:p%3Aq@h/'],
  ['http://a b:c"d\u00e9@h/', undefined, 'http://a%20b:c%22d%C3%A9@h/'],
  ['foo://u:p@h/', undefined, 'foo://u:p@h/'],
  // Ports.
  ['http://a:8080/', undefined, 'http://a:8080/'],
  ['http://a:65535/', undefined, 'http://a:65535/'],
  ['http://a:65536/', undefined, null],
  ['http://a:/', undefined, 'http://a/'],
  ['http://a:0/', undefined, 'http://a:0/'],
  ['http://a:00080/', undefined, 'http://a/'],
  ['http://a:8x/', undefined, null],
  ['http://:80/', undefined, null],
  ['foo://a:80/', undefined, 'foo://a:80/'],
  // IPv4 in its number forms; what is not IPv4 is a domain, an invalid address fails.
  ['http://0x7f.1/', undefined, 'http://127.0.0.1/'],
  ['http://0300.0250.1.1/', undefined, 'http://192.168.1.1/'],
  ['http://4294967295/', undefined, 'http://255.255.255.255/'],
  ['http://4294967296/', undefined, null],
  ['http://1.2.3/', undefined, 'http://1.2.0.3/'],
  ['http://1.2.3.256/', undefined, null],
  ['http://1.256.3.4/', undefined, null],
  ['http://1.2.3.08/', undefined, 'http://1.2.3.08/'],
  ['http://0x.1/', undefined, 'http://0.0.0.1/'],
  ['http://1.2.3.4./', undefined, 'http://1.2.3.4/'],
  ['http://1.2.3.4../', undefined, 'http://1.2.3.4../'],
  // IPv6: compression of the first longest zero run, embedded IPv4, and its failures.
  ['http://[::]/', undefined, 'http://[::]/'],
  ['http://[0:0:1:0:0:0:0:0]/', undefined, 'http://[0:0:1::]/'],
  ['http://[1:0:0:2:0:0:0:3]/', undefined, 'http://[1:0:0:2::3]/'],
  ['http://[1:0:2:3:4:5:6:7]/', undefined, 'http://[1:0:2:3:4:5:6:7]/'],
  ['http://[ABCD:0::1]:8/', undefined, 'http://[abcd::1]:8/'],
  ['http://[::ffff:1.2.3.4]/', undefined, 'http://[::ffff:102:304]/'],
  ['http://[1:2:3:4:5:6:7:8:9]/', undefined, null],
  ['http://[1:2:3:4:5:6:7]/', undefined, null],
  ['http://[::1::]/', undefined, null],
  ['http://[:1]/', undefined, null],
  ['http://[1::2:00001]/', undefined, null],
  ['http://[::1.2.3]/', undefined, null],
  ['http://[::01.2.3.4]/', undefined, null],
  ['http://[::1.2.3.256]/', undefined, null],
  ['http://[1:2:3:4:5:6:7:1.2.3.4]/', undefined, null],
  ['http://[::1/', undefined, null],
  ['http://[]/', undefined, null],
  ['foo://[::1]/', undefined, 'foo://[::1]/'],
  // Domains: percent-decoded, IDNA-mapped, forbidden code points fail.
  ['http://%41.test/', undefined, 'http://a.test/'],
  ['http://a%25b/', undefined, null],
  ['http://ma\u00f1ana.test/', undefined, 'http://xn--maana-pta.test/'],
  ['http://B\u00fccher.DE/', undefined, 'http://xn--bcher-kva.de/'],
  ['http://a b/', undefined, null],
  ['http://a<b^c|d/', undefined, 'http://a<b^c|d/'],
  // Opaque hosts of non-special URLs: case and "%" kept, non-ASCII encoded.
  ['foo://A.B%zz/', undefined, 'foo://A.B%zz/'],
  ['foo://\u00ff/', undefined, 'foo://%C3%BF/'],
  ['foo://a b/', undefined, null],
  // Paths: dot segments (also encoded), the path encode set, backslashes of special URLs.
  ['http://h/a/./b/../c', undefined, 'http://h/a/c'],
  ['http://h/a/%2E%2e', undefined, 'http://h/'],
  ['http://h/a/.%2E/b/%2e', undefined, 'http://h/b/'],
  ['http://h/a/..', undefined, 'http://h/'],
  ['http://h/../../x', undefined, 'http://h/x'],
  ['http://h/a b/"<>`{}|^[]?x', undefined, 'http://h/a%20b/%22%3C%3E%60%7B%7D|^[]?x'],
  ['http://h/\u00e9/%zz/%41', undefined, 'http://h/%C3%A9/%zz/%41'],
  ['http://h/a\\b', undefined, 'http://h/a/b'],
  ['foo://h/a/../b/./', undefined, 'foo://h/b/'],
  // Queries: the special set adds the apostrophe.
  ['http://h/?a b"\'<>`{}\u00e9', undefined, 'http://h/?a%20b%22%27%3C%3E`{}%C3%A9'],
  ['foo://h/?a b"\'<>', undefined, 'foo://h/?a%20b%22\'%3C%3E'],
  ['http://h/?', undefined, 'http://h/?'],
  ['http://h/?#', undefined, 'http://h/?#'],
  // Fragments: NUL is dropped, "#" stays.
  ['http://h/#a b"<>`\'{}', undefined, 'http://h/#a%20b%22%3C%3E%60\'{}'],
  ['http://h/#a\u0000b#\u00e9', undefined, 'http://h/#ab#%C3%A9'],
  // File URLs: hosts, "localhost", drive letters, leading empty segments.
  ['file:///C|/x', undefined, 'file:///C:/x'],
  ['file://C|/x', undefined, 'file:///C:/x'],
  ['file:c:/x', undefined, 'file:///c:/x'],
  ['file://localhost/x', undefined, 'file:///x'],
  ['file://LocalHost/x', undefined, 'file:///x'],
  ['file://HOST/x', undefined, 'file://host/x'],
  ['file://[::1]/x', undefined, 'file://[::1]/x'],
  ['file://a b/', undefined, null],
  ['file:////x', undefined, 'file:///x'],
  ['file:/x', undefined, 'file:///x'],
  ['file:x', undefined, 'file:///x'],
  ['file:', undefined, 'file:///'],
  ['file:///a/../../b', undefined, 'file:///b'],
  ['file:///C:/../..', undefined, 'file:///C:/'],
  ['file://h/C:/x', undefined, 'file:///C:/x'],
  // Relative references against a special base.
  ['d', 'http://a/b/c?q#f', 'http://a/b/d'],
  ['', 'http://a/b/c?q#f', 'http://a/b/c?q'],
  ['#x', 'http://a/b/c?q#f', 'http://a/b/c?q#x'],
  ['?y', 'http://a/b/c?q#f', 'http://a/b/c?y'],
  ['/x', 'http://a/b/c?q#f', 'http://a/x'],
  ['//h2/x', 'http://a/b/c?q#f', 'http://h2/x'],
  ['\\\\h2\\x', 'http://a/b/c?q#f', 'http://h2/x'],
  ['../../../x', 'http://a/b/c?q#f', 'http://a/x'],
  ['./', 'http://a/b/c?q#f', 'http://a/b/'],
  ['..', 'http://a/b/c?q#f', 'http://a/'],
  ['http:x', 'http://a/b/c?q#f', 'http://a/b/x'],
  ['https:x', 'http://a/b/c?q#f', 'https://x/'],
  ['foo:bar', 'http://a/b/c?q#f', 'foo:bar'],
  ['\u0001\u0002x', 'http://a/b/c?q#f', 'http://a/b/x'],
  ['x', 'http://u:p@a:81/b', 'http://u:p@a:81/x'],
  // Against non-special and cannot-be-base bases.
  ['c', 'foo://h/a/b', 'foo://h/a/c'],
  ['/c', 'foo://h/a/b', 'foo://h/c'],
  ['//g', 'foo://h/a/b', 'foo://g'],
  ['#f', 'mailto:x?q', 'mailto:x?q#f'],
  ['y', 'mailto:x', null],
  ['', 'mailto:x', null],
  // Against file bases: drive letters of the base are kept for absolute paths.
  ['x', 'file:///C:/a/b', 'file:///C:/a/x'],
  ['/x', 'file:///C:/a/b', 'file:///C:/x'],
  ['D|/y', 'file:///C:/a/b', 'file:///D:/y'],
  ['//h/x', 'file:///C:/a/b', 'file://h/x'],
  ['?q', 'file:///C:/a/b', 'file:///C:/a/b?q'],
  ['#h', 'file:///a/b?q', 'file:///a/b?q#h'],
  ['', 'file:///a/b?q#f', 'file:///a/b?q'],
  ['c', 'file:///a/b', 'file:///a/c'],
  ['/x', 'file://h/a', 'file://h/x'],
];

for (const [input, base, href] of cases) {
  const what = `new URL(${JSON.stringify(input)}${base ? `, ${JSON.stringify(base)}` : ''})`;
  let got;
  try {
    got = new URL(input, base).href;
  } catch (e) {
    if (e.code !== 'ERR_INVALID_URL') throw e;
    got = null;
  }
  check(got, href, what);
  // A valid href reads back as the same URL.
  if (href !== null) check(new URL(href).href, href, `${what}: reparsed`);
}

// Components, and how absent parts read.
const parts = ['protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname',
               'search', 'hash', 'origin'];
const components = [
  ['HTTPS://us er:p%41w@Example.COM:8443/a/../b;c?q=1&r#frag',
   ['https:', 'us%20er', 'p%41w', 'example.com:8443', 'example.com', '8443', '/b;c', '?q=1&r',
    '#frag', 'https://example.com:8443']],
  ['http://h', ['http:', '', '', 'h', 'h', '', '/', '', '', 'http://h']],
  ['http://h/?#', ['http:', '', '', 'h', 'h', '', '/', '', '', 'http://h']],
  ['mailto:a@b?c', ['mailto:', '', '', '', '', '', 'a@b', '?c', '', 'null']],
  ['foo://', ['foo:', '', '', '', '', '', '', '', '', 'null']],
  ['foo:/p', ['foo:', '', '', '', '', '', '/p', '', '', 'null']],
  ['file://localhost/C:/a%20b', ['file:', '', '', '', '', '', '/C:/a%20b', '', '', 'null']],
  ['http://[::1]:81/', ['http:', '', '', '[::1]:81', '[::1]', '81', '/', '', '', 'http://[::1]:81']],
];
for (const [input, expected] of components) {
  const url = new URL(input);
  parts.forEach((name, i) => check(url[name], expected[i], `${input}: ${name}`));
}

// Construction: the input and base are made text; the script trims the input first; a base
// is itself parsed; errors carry the input.
check(new URL(' \n http://a/ \t').href, 'http://a/', 'trimmed by the script');
check(new URL({ toString: () => 'http://b/' }).href, 'http://b/', 'input made text');
check(new URL('x', new URL('http://c/d')).href, 'http://c/x', 'a URL as base');
check(new URL('x', { toString: () => 'http://e/' }).href, 'http://e/x', 'base made text');
check(new URL('http://a/', undefined).href, 'http://a/', 'undefined base is none');
{
  const e = checkThrows(() => new URL('x'), 'ERR_INVALID_URL', 'relative without base',
                        'Invalid URL: x');
  check(e instanceof TypeError, true, 'a TypeError');
  check(e.input, 'x', 'error input');
  check(checkThrows(() => new URL('x', 'nope'), 'ERR_INVALID_URL', 'bad base').input, 'nope',
        'a bad base is reported');
  check(checkThrows(() => new URL(), 'ERR_INVALID_URL', 'no input').input, 'undefined',
        'no input');
  check(checkThrows(() => new URL('a\u0000b'), 'ERR_INVALID_URL', 'NUL').input, 'a',
        'the reported input ends at a NUL');
}
// Lone surrogates are not converted first: the parser sees replacement characters.
check(new URL('http://h/\uD800').pathname, '/%EF%BF%BD', 'lone surrogate in a path');
