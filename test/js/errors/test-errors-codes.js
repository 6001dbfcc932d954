// Coded errors: class, name, code and the functional messages.
'use strict';
const { check, throws } = require('../common/check');
const errors = require('internal/errors');
const { codes } = errors;

check(Object.keys(codes).length, 193, 'the size of the registry');
check(Object.keys(codes).every((c) => /^ERR_[A-Z0-9_]+$/.test(c)), true, 'code names');

{
  const e = new codes.ERR_INVALID_ARG_TYPE('x', 'string', 5);
  check(e.message, 'The "x" argument must be of type string. Received type number', 'message');
  check(e.name, 'TypeError [ERR_INVALID_ARG_TYPE]', 'name');
  check(e.code, 'ERR_INVALID_ARG_TYPE', 'code');
  check(e instanceof TypeError, true, 'instanceof TypeError');
  check(Object.keys(e).length, 0, 'no own enumerable properties');

  e.name = 'Renamed';
  const desc = Object.getOwnPropertyDescriptor(e, 'name');
  check(desc.value, 'Renamed', 'assigned name');
  check(desc.enumerable && desc.writable && desc.configurable, true, 'assigned name is plain');
  check(e.code, 'ERR_INVALID_ARG_TYPE', 'code after renaming');
  e.code = 'OTHER';
  check(e.code, 'OTHER', 'assigned code');
}

{
  errors.useOriginalName = true;
  check(new codes.ERR_INVALID_CALLBACK().name, 'TypeError', 'original name');
  check(errors.useOriginalName, true, 'useOriginalName reads back');
  errors.useOriginalName = false;
  check(new codes.ERR_INVALID_CALLBACK().name, 'TypeError [ERR_INVALID_CALLBACK]', 'coded name');
}

const cases = [
  [codes.ERR_INVALID_ARG_TYPE, ['x', ['string', 'Buffer', 'Uint8Array'], null],
   'The "x" argument must be one of type string, Buffer, or Uint8Array. Received type object'],
  [codes.ERR_INVALID_ARG_TYPE, ['err', ['Error', 'string'], 1],
   'The "err" argument must be one of type Error or string. Received type number'],
  [codes.ERR_INVALID_ARG_TYPE, ['first argument', 'not null', null],
   'The first argument must not be of type null. Received type object'],
  [codes.ERR_INVALID_ARG_TYPE, ['options.fd', 'number', 'a'],
   'The "options.fd" property must be of type number. Received type string'],
  [codes.ERR_INVALID_ARRAY_LENGTH, ['time', 2, 1],
   'The array "time" (length 1) must be of length 2.'],
  [codes.ERR_INVALID_OPT_VALUE, ['stdio', [1, 2]],
   'The value "1,2" is invalid for option "stdio"'],
  [codes.ERR_OUT_OF_RANGE, ['n', 'a non-negative number', -1],
   'The value of "n" is out of range. It must be a non-negative number. Received -1'],
  [codes.ERR_OUT_OF_RANGE, ['n', undefined, 7], 'The value of "n" is out of range. Received 7'],
  [codes.ERR_MISSING_ARGS, ['a'], 'The "a" argument must be specified'],
  [codes.ERR_MISSING_ARGS, ['a', 'b'], 'The "a" and "b" arguments must be specified'],
  [codes.ERR_MISSING_ARGS, ['a', 'b', 'c'], 'The "a", "b", and "c" arguments must be specified'],
  [codes.ERR_UNHANDLED_ERROR, [], 'Unhandled error.'],
  [codes.ERR_UNHANDLED_ERROR, ['boom'], 'Unhandled error. (boom)'],
  [codes.ERR_BUFFER_OUT_OF_BOUNDS, ['offset'], '"offset" is outside of buffer bounds'],
  [codes.ERR_BUFFER_OUT_OF_BOUNDS, [], 'Attempt to write outside buffer bounds'],
  [codes.ERR_INVALID_CHAR, ['header content'], 'Invalid character in header content'],
  [codes.ERR_INVALID_CHAR, ['header content', 'x'], 'Invalid character in header content ["x"]'],
  [codes.ERR_INVALID_URL_SCHEME, ['file'], 'The URL must be of scheme file'],
  [codes.ERR_INVALID_URL_SCHEME, [['http', 'https']], 'The URL must be one of scheme http or https'],
  [codes.ERR_INVALID_RETURN_VALUE, ['a promise', 'fn', new Map()],
   'Expected a promise to be returned from the "fn" function but got instance of Map.'],
  [codes.ERR_INVALID_RETURN_VALUE, ['a promise', 'fn', undefined],
   'Expected a promise to be returned from the "fn" function but got type undefined.'],
  [codes.ERR_INVALID_RETURN_PROPERTY_VALUE, ['string', 'resolve', 'url', 5],
   'Expected string to be returned for the "url" from the "resolve" function but got ' +
   'instance of Number.'],
  [codes.ERR_INVALID_RETURN_PROPERTY, ['url', 'resolve', 'url', 'x'],
   'Expected a valid url to be returned for the "url" from the "resolve" function but got x.'],
  [codes.ERR_BUFFER_TOO_LARGE, [], 'Cannot create a Buffer larger than 0x7fffffff bytes'],
  [codes.ERR_INVALID_CALLBACK, [], 'Callback must be a function'],
  [codes.ERR_INVALID_URI, [], 'URI malformed'],
  [codes.ERR_CANNOT_WATCH_SIGINT, [], 'Cannot watch for SIGINT signals'],
];
for (const [Ctor, args, message] of cases) {
  check(new Ctor(...args).message, message, `${new Ctor(...args).code} ${JSON.stringify(args)}`);
}

{
  const e = new codes.ERR_INVALID_OPT_VALUE.RangeError('n', 1);
  check(e instanceof RangeError, true, 'RangeError variant');
  check(e.name, 'RangeError [ERR_INVALID_OPT_VALUE]', 'RangeError variant name');
  check(new codes.ERR_INVALID_URI() instanceof URIError, true, 'URIError class');
  check(codes.ERR_HTTP2_INVALID_SETTING_VALUE.RangeError !== undefined, true, 'setting variant');
  check(codes.ERR_INVALID_ARG_VALUE.RangeError.prototype instanceof RangeError, true, 'arg variant');
}

// A message without arguments keeps a doubled percent sign.
errors.E('ERR_TEST_PERCENT', '100%% sure', Error);
check(new codes.ERR_TEST_PERCENT().message, '100%% sure', 'percent without arguments');

{
  check(new codes.ERR_UNKNOWN_SIGNAL('SIGX').message, 'Unknown signal: SIGX', 'formatted');
  check(new codes.ERR_INVALID_ARG_VALUE('a', 'b').message, "The argument 'a' is invalid. Received 'b'",
        'invalid arg value');
  const long = 'x'.repeat(298);
  const inspected = require('util').inspect(long);
  check(inspected.length > 128, true, 'a long inspection');
  const msg = new codes.ERR_INVALID_ARG_VALUE('a', long, 'is long').message;
  check(msg, `The argument 'a' is long. Received ${inspected.slice(0, 128)}...`, 'cut inspection');
}

{
  const e = throws(() => new codes.ERR_UNKNOWN_SIGNAL(), 'missing placeholder argument');
  check(e.message, 'Code: ERR_UNKNOWN_SIGNAL; The provided arguments length (0) does not ' +
        'match the required ones (1).', 'argument count assertion');
  const f = throws(() => new codes.ERR_INVALID_ARRAY_LENGTH('a'), 'missing function argument');
  check(f.message, 'Code: ERR_INVALID_ARRAY_LENGTH; The provided arguments length (1) does not ' +
        'match the required ones (3).', 'function argument count assertion');
}

check(errors.isStackOverflowError((() => {
  try {
    const f = () => f();
    f();
  } catch (e) {
    return e;
  }
})()), true, 'stack overflow recognised');
check(errors.isStackOverflowError(new RangeError('x')), false, 'other error');
check(errors.isStackOverflowError(undefined), false, 'undefined');
