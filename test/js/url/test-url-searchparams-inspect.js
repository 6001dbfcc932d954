'use strict';
const { check, checkThrows } = require('../common/check');
const util = require('util');
const { URLSearchParams } = require('url');

const p = new URLSearchParams('a=1&b=2');
check(util.inspect(p), "URLSearchParams { 'a' => '1', 'b' => '2' }", 'list');
check(util.inspect(new URLSearchParams()), 'URLSearchParams {}', 'empty list');
check(util.inspect(p.keys()), "URLSearchParams Iterator { 'a', 'b' }", 'keys iterator');
const entries = p.entries();
entries.next();
check(util.inspect(entries), "URLSearchParams Iterator { [ 'b', '2' ] }",
      'remaining entries only');

const long = new URLSearchParams();
for (let i = 0; i < 10; i++) long.append(`key${i}`, `value${i}`);
const text = util.inspect(long);
check(text.startsWith("URLSearchParams {\n  'key0' => 'value0',\n  'key1'"), true,
      'breaks lines past breakLength');
check(text.endsWith("'key9' => 'value9' }"), true, 'closing brace');
check(util.inspect(long.values()).split('\n').length, 11, 'long iterator breaks lines');

const stylize = (s, style) => `<${style}:${s}>`;
check(p[util.inspect.custom](-1, { stylize }), '<special:[Object]>', 'negative depth');
check(entries[util.inspect.custom](-1, { stylize }), '<special:[Object]>',
      'negative depth of an iterator');
checkThrows(() => util.inspect(Object.create(URLSearchParams.prototype)), 'ERR_INVALID_THIS',
            'inspecting the bare prototype');
