'use strict';
// The assertion functions: what passes, what fails, and the errors they throw.
const assert = require('assert');
const { AssertionError } = assert;

function failure(fn) {
  try {
    fn();
  } catch (err) {
    return err;
  }
  throw new Error('expected a failure');
}

// Passing calls.
assert(true);
assert.ok(1);
assert.equal(1, '1');
assert.notEqual(1, 2);
assert.deepEqual({ a: [1] }, { a: ['1'] });
assert.notDeepEqual({ a: 1 }, { a: 2 });
assert.deepStrictEqual(new Map([[1, { x: 1 }]]), new Map([[1, { x: 1 }]]));
assert.notDeepStrictEqual({ a: 1 }, { a: '1' });
assert.strictEqual(NaN, NaN);
assert.notStrictEqual(0, -0);
assert.ifError(null);
assert.ifError(undefined);
assert.doesNotThrow(() => {});
assert.throws(() => { throw new TypeError('t'); }, TypeError);
assert.throws(() => { throw new TypeError('t'); }, /^TypeError: t$/);
assert.throws(() => { throw new TypeError('t'); }, { name: 'TypeError', message: /t/ });
assert.throws(() => { throw new TypeError('t'); }, (e) => e instanceof TypeError);

// Failing calls: class, operator, generated flag and message.
{
  const rows = [
    [() => assert.ok(0, 'custom'), '==', false, 'custom'],
    [() => assert.equal(1, 2), '==', true, '1 == 2'],
    [() => assert.notEqual(1, '1'), '!=', true, "1 != '1'"],
    [() => assert.deepEqual({ a: 1 }, { a: 2 }), 'deepEqual', true, '{ a: 1 } deepEqual { a: 2 }'],
    [() => assert.notDeepEqual([1], ['1']), 'notDeepEqual', true, "[ 1 ] notDeepEqual [ '1' ]"],
    [() => assert.notStrictEqual(1, 1), 'notStrictEqual', true, 'Identical input passed to notStrictEqual: 1'],
    [() => assert.strictEqual(1, 2, 'msg'), 'strictEqual', false, 'msg'],
    [() => assert.fail('boom'), 'fail', false, 'boom'],
    [() => assert.fail(), 'fail', true, 'Failed'],
    [() => assert(), '==', true, 'No value argument passed to `assert.ok()`'],
    [() => assert.throws(() => {}), 'throws', false, 'Missing expected exception.'],
    [() => assert.throws(() => {}, TypeError), 'throws', false, 'Missing expected exception (TypeError).'],
    [() => assert.throws(() => {}, 'why'), 'throws', false, 'Missing expected exception: why'],
    [() => assert.doesNotThrow(() => { throw new Error('x'); }), 'doesNotThrow', false,
     'Got unwanted exception.\nActual message: "x"'],
    [() => assert.doesNotThrow(() => { throw new Error('x'); }, 'why'), 'doesNotThrow', false,
     'Got unwanted exception: why\nActual message: "x"'],
    [() => assert.ifError(new Error('boom')), 'ifError', false, 'ifError got unwanted exception: boom'],
    [() => assert.ifError(new TypeError('')), 'ifError', false, 'ifError got unwanted exception: TypeError'],
    [() => assert.ifError('text'), 'ifError', false, "ifError got unwanted exception: 'text'"],
  ];
  const got = rows.map(([fn]) => {
    const err = failure(fn);
    return [err instanceof AssertionError, err.code, err.name, err.operator, err.generatedMessage,
            err.message];
  });
  const want = rows.map(([, operator, generated, message]) =>
    [true, 'ERR_ASSERTION', 'AssertionError [ERR_ASSERTION]', operator, generated, message]);
  assert.deepStrictEqual(got, want);
}

// Long values are cut in the generic message.
{
  const err = failure(() => assert.equal('x'.repeat(200), 'y'));
  assert.strictEqual(err.message, `'${'x'.repeat(124)}... == 'y'`);
}

// An Error given as message is thrown itself; fail with two arguments warns once.
{
  const own = new RangeError('mine');
  assert.strictEqual(failure(() => assert.strictEqual(1, 2, own)), own);
  assert.strictEqual(failure(() => assert.ok(false, own)), own);
  const warnings = [];
  process.on('warning', (w) => warnings.push(w));
  const twoArgs = failure(() => assert.fail(1, 2));
  failure(() => assert.fail(1, 2, 'again'));
  assert.strictEqual(twoArgs.operator, '!=');
  assert.strictEqual(twoArgs.message, '1 != 2');
  setImmediate(() => {
    assert.deepStrictEqual(warnings.map((w) => [w.name, w.code]), [['DeprecationWarning', 'DEP0094']]);
  });
}

// Expected-error matching.
{
  const thrown = new RangeError('range');
  assert.strictEqual(failure(() => assert.throws(() => { throw thrown; }, TypeError)), thrown);
  assert.strictEqual(failure(() => assert.throws(() => { throw thrown; }, /nomatch/)), thrown);
  assert.strictEqual(failure(() => assert.throws(() => { throw thrown; }, () => false)), thrown);
  const ambiguous = failure(() => assert.throws(() => { throw new Error('x'); }, 'x'));
  assert.strictEqual(ambiguous.code, 'ERR_AMBIGUOUS_ARGUMENT');
  assert.strictEqual(failure(() => assert.throws(() => { throw 'x'; }, 'x')).code, 'ERR_AMBIGUOUS_ARGUMENT');
  assert.strictEqual(failure(() => assert.throws(() => {}, 'a', 'b')).code, 'ERR_INVALID_ARG_TYPE');
  assert.strictEqual(failure(() => assert.throws('nope')).code, 'ERR_INVALID_ARG_TYPE');
  assert.strictEqual(failure(() => assert.doesNotThrow(() => { throw thrown; }, {})).code,
                     'ERR_INVALID_ARG_TYPE');
  assert.strictEqual(failure(() => assert.doesNotThrow(() => { throw thrown; }, TypeError)), thrown);
  const mismatch = failure(() => assert.throws(() => { throw new Error('a'); }, { message: 'b', x: 1 }));
  assert.strictEqual(mismatch.operator, 'throws');
  assert.strictEqual(mismatch.message.startsWith('Input A expected to strictly deep-equal input B:'), true);
  assert.strictEqual(mismatch.message.includes("-   message: 'a'"), true);
  const withMessage = failure(() => assert.throws(() => { throw new Error('a'); }, { message: 'b' }, 'mine'));
  assert.deepStrictEqual([withMessage.operator, withMessage.message], ['throws', 'mine']);
  const primitive = failure(() => assert.throws(() => { throw 5; }, { a: 1 }));
  assert.strictEqual(primitive.operator, 'throws');
}

// ifError keeps the original stack below its own frames.
{
  const original = new Error('orig');
  original.stack = 'Error: orig\n    at origin (a.js:1:1)\n    at shared (b.js:2:2)';
  const err = failure(() => assert.ifError(original));
  assert.strictEqual(err.stack.endsWith('\n    at origin (a.js:1:1)\n    at shared (b.js:2:2)'), true);
  assert.strictEqual(err.stack.startsWith('AssertionError [ERR_ASSERTION]: ifError got unwanted exception: orig'), true);
}

// The AssertionError constructor.
{
  const err = new AssertionError({ actual: 1, expected: 2, operator: 'strictEqual' });
  assert.deepStrictEqual([err.actual, err.expected, err.operator, err.generatedMessage], [1, 2, 'strictEqual', true]);
  assert.strictEqual(failure(() => new AssertionError(null)).code, 'ERR_INVALID_ARG_TYPE');
  assert.strictEqual(err instanceof Error, true);
}

// The strict variant.
{
  const { strict } = assert;
  assert.strictEqual(strict.strict, strict);
  assert.strictEqual(strict.equal, assert.strictEqual);
  assert.strictEqual(strict.deepEqual, assert.deepStrictEqual);
  assert.strictEqual(failure(() => strict.equal(1, '1')).operator, 'strictEqual');
  assert.strictEqual(failure(() => strict(false, 'no')).message, 'no');
  strict(true);
}

// rejects and doesNotReject.
{
  const outcomes = [];
  const record = (label, p) => p.then(() => outcomes.push(`${label}: ok`),
                                      (e) => outcomes.push(`${label}: ${e.code}` +
                                                           (e.code === 'ERR_ASSERTION' ? ` ${e.message}` : '')));
  record('rejects', assert.rejects(Promise.reject(new TypeError('t')), TypeError));
  record('rejectsFn', assert.rejects(() => Promise.reject(new Error('e')), /e/));
  record('missing', assert.rejects(Promise.resolve(1)));
  record('badReturn', assert.rejects(() => 5));
  record('badArg', assert.rejects(5));
  record('noReject', assert.doesNotReject(Promise.resolve(1)));
  record('unwanted', assert.doesNotReject(() => Promise.reject(new Error('u'))));
  process.on('exit', () => {
    assert.deepStrictEqual(outcomes.sort(), [
      'badArg: ERR_INVALID_ARG_TYPE',
      'badReturn: ERR_INVALID_RETURN_VALUE',
      'missing: ERR_ASSERTION Missing expected rejection.',
      'noReject: ok',
      'rejects: ok',
      'rejectsFn: ok',
      'unwanted: ERR_ASSERTION Got unwanted rejection.\nActual message: "u"',
    ]);
  });
}
