'use strict';
// The util module's own functions and exports, and sys.
const assert = require('assert');
const util = require('util');

// Legacy type predicates.
{
  const values = [null, undefined, 0, 's', Symbol('x'), true, {}, [], () => {}, /r/, new Date(0),
                  new Error('e')];
  const table = {
    isArray: [0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0],
    isBoolean: [0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0],
    isNull: [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    isNullOrUndefined: [1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    isNumber: [0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    isString: [0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0],
    isSymbol: [0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0],
    isUndefined: [0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    isObject: [0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1],
    isFunction: [0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0],
    isPrimitive: [1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0],
    isRegExp: [0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0],
    isDate: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0],
    isError: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1],
  };
  for (const [name, expected] of Object.entries(table))
    assert.deepStrictEqual(values.map((v) => util[name](v) ? 1 : 0), expected, name);
  assert.strictEqual(util.isBuffer(new Uint8Array(1)), false);
  assert.strictEqual(util.isDeepStrictEqual({ a: [1] }, { a: [1] }), true);
  assert.strictEqual(util.isDeepStrictEqual(0, -0), false);
  assert.strictEqual(typeof util.types.isDate, 'function');
  assert.strictEqual(typeof util.types.isUint8Array, 'function');
  assert.strictEqual(util.types.isUint8Array(new Uint8Array(1)), true);
  // The kind is the view's own, whatever its prototype or tag says.
  const views = [Buffer.alloc(1), new Uint16Array(1), Object.create(Uint8Array.prototype),
                 new Proxy(new Uint8Array(1), {}), { [Symbol.toStringTag]: 'Uint8Array' }, 1, null];
  assert.deepStrictEqual(views.map((v) => util.types.isUint8Array(v)),
                         [true, false, false, false, false, false, false]);
  assert.deepStrictEqual(views.map((v) => util.types.isTypedArray(v)),
                         [true, true, false, false, false, false, false]);
  assert.strictEqual(util.inspect.custom, require('internal/util').customInspectSymbol);
  assert.strictEqual(util.promisify.custom.toString(), 'Symbol(util.promisify.custom)');
}

// inherits
{
  function Base() {}
  Base.prototype.hello = () => 'hi';
  function Child() {}
  util.inherits(Child, Base);
  assert.strictEqual(Child.super_, Base);
  assert.strictEqual(new Child().hello(), 'hi');
  function Untouched() {}
  const before = Object.getPrototypeOf(Untouched.prototype);
  const noProto = () => {};
  assert.throws(() => util.inherits(Untouched, noProto), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.strictEqual(Object.getPrototypeOf(Untouched.prototype), before);
  assert.strictEqual(Untouched.super_, undefined);
  assert.throws(() => util.inherits(null, Base), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => util.inherits(Child, undefined), { code: 'ERR_INVALID_ARG_TYPE' });
}

// _extend copies own enumerable keys.
{
  const target = { a: 1 };
  assert.strictEqual(util._extend(target, { b: 2, c: 3 }), target);
  assert.deepStrictEqual(target, { a: 1, b: 2, c: 3 });
  assert.deepStrictEqual(util._extend({ a: 1 }, null), { a: 1 });
}

// getSystemErrorName
{
  assert.strictEqual(util.getSystemErrorName(-2), 'ENOENT');
  assert.strictEqual(util.getSystemErrorName(-99999), 'Unknown system error -99999');
  assert.throws(() => util.getSystemErrorName(2), { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => util.getSystemErrorName(-1.5), { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => util.getSystemErrorName('-2'), { code: 'ERR_INVALID_ARG_TYPE' });
}

// callbackify: results and errors on the next tick, with the same `this`.
{
  const results = [];
  const ok = util.callbackify(async function(a) { return [this.tag, a]; });
  const bad = util.callbackify(() => Promise.reject(null));
  const boom = util.callbackify(() => Promise.reject(new Error('boom')));
  let sync = true;
  ok.call({ tag: 't' }, 1, function(err, value) {
    results.push(['ok', err, value, this.tag, sync]);
  });
  bad((err) => results.push(['null', err.code, err.reason, err.message]));
  boom((err) => results.push(['boom', err.message]));
  sync = false;
  assert.throws(() => ok(1), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => util.callbackify(5), { code: 'ERR_INVALID_ARG_TYPE' });
  async function named(a, b) { return a + b; }
  const wrapped = util.callbackify(named);
  assert.deepStrictEqual([wrapped.name, wrapped.length], ['named', 2]);
  process.on('exit', () => {
    assert.deepStrictEqual(results, [
      ['ok', null, ['t', 1], 't', false],
      ['null', 'ERR_FALSY_VALUE_REJECTION', null, 'Promise was rejected with falsy value'],
      ['boom', 'boom'],
    ]);
  });
}

// The deprecated printers write to the standard streams and warn with their codes.
{
  const warnings = [];
  process.on('warning', (w) => warnings.push(w));
  const written = [];
  const { stdout, stderr } = process;
  const outWrite = stdout.write;
  const errWrite = stderr.write;
  stdout.write = (s) => written.push(['out', s]);
  stderr.write = (s) => written.push(['err', s]);
  try {
    util.print('a', 1);
    util.puts('b');
    util.debug('c');
    util.error('d', 'e');
    util.print('again');
  } finally {
    stdout.write = outWrite;
    stderr.write = errWrite;
  }
  assert.deepStrictEqual(written, [['out', 'a'], ['out', '1'], ['out', 'b\n'], ['err', 'DEBUG: c\n'],
                                   ['err', 'd\n'], ['err', 'e\n'], ['out', 'again']]);
  // sys is util, with a warning on first load.
  assert.strictEqual(require('sys'), util);
  require('sys');
  setImmediate(() => {
    assert.deepStrictEqual(warnings.map((w) => [w.name, w.code, w.message]), [
      ['DeprecationWarning', 'DEP0026', 'util.print is deprecated. Use console.log instead.'],
      ['DeprecationWarning', 'DEP0027', 'util.puts is deprecated. Use console.log instead.'],
      ['DeprecationWarning', 'DEP0028', 'util.debug is deprecated. Use console.error instead.'],
      ['DeprecationWarning', 'DEP0029', 'util.error is deprecated. Use console.error instead.'],
      ['DeprecationWarning', 'DEP0025', 'sys is deprecated. Use util instead.'],
    ]);
  });
}

// log: a time stamp, then the formatted text, through the global console.
{
  const lines = [];
  const { stdout } = process;
  const write = stdout.write;
  stdout.write = (s) => lines.push(s);
  try {
    util.log('x %d', 5);
  } finally {
    stdout.write = write;
  }
  assert(/^\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d - x 5\n$/.test(lines[0]));
}
