'use strict';
// Evaluation with throwOnSideEffect, through Runtime.evaluate, Runtime.callFunctionOn and
// Debugger.evaluateOnCallFrame: what reads evaluates as it would without the flag; calling
// a function of the application, a built-in that changes something, a setter or a proxy
// trap, or writing to any object (even one the evaluation made), is refused with V8's
// EvalError, and the application's state is as it was.
const assert = require('assert');
const { connectSession } = require('../common/inspector-session');

const { session, post } = connectSession();

const kRefused = 'EvalError: Possible side-effect in debug-evaluate';

// What the application sees, checked again after every refusal.
globalThis.big = { a: 1, list: [3, 1, 2], map: new Map([['k', 'v']]) };
globalThis.calls = 0;
globalThis.appFunction = () => { globalThis.calls++; return 1; };
Object.defineProperty(globalThis.big, 'counted', {
  get() { globalThis.calls++; return 7; },
  set(v) { globalThis.calls += v; },
});
globalThis.trapped = new Proxy({}, { get() { globalThis.calls++; return 1; } });
globalThis.iterator = ['first', 'second'][Symbol.iterator]();
const snapshot = () => JSON.stringify([globalThis.big, [...globalThis.big.map],
                                       globalThis.calls, 'x' in globalThis]);
const before = snapshot();

// [expression, the value it gives, or undefined when it is refused]
const cases = [
  ['big.a', 1],
  ['big.list.length + big.list[0]', 6],
  ['Math.max(...big.list)', 3],
  ['big.map.size + big.map.get("k")', '1v'],
  ['Object.keys(big).join()', 'a,list,map'],
  ['JSON.stringify(big.list)', '[3,1,2]'],
  ['big.list.map((n) => n * 2).join("-")', '6-2-4'],
  ['"Some Text".toUpperCase().slice(0, 4)', 'SOME'],
  ['(() => { let local = 1; local += 2; const o = {}; return local; })()', 3],
  ['[1, 2].concat([3]).length', 3],
  ['typeof appFunction', 'function'],
  ['new TypeError("made").message + Error("m").stack.slice(0, 8)', 'madeError: m'],
  ['x = 5'],
  ['big.a = 2'],
  ['delete big.a'],
  ['big.list.push(4)'],
  ['big.list.sort()'],
  ['big.map.set("k", 0)'],
  ['appFunction()'],
  ['big.counted'],
  ['trapped.anything'],
  ['Object.defineProperty(big, "b", { value: 1 })'],
  ['/a/g.exec("aa")'],
  ['Math.random()'],
  ['var declared = 1'],
  ['[1, 2].map(appFunction)'],
  ['iterator.next()'],
];

function check(label, answer, expected) {
  if (expected === undefined) {
    assert.strictEqual(answer.result.description, kRefused, label);
    assert.strictEqual(answer.exceptionDetails.exception.className, 'EvalError', label);
  } else {
    assert.strictEqual(answer.exceptionDetails, undefined,
                       `${label}: ${answer.result.description}`);
    assert.strictEqual(answer.result.value, expected, label);
  }
  assert.strictEqual(snapshot(), before, `${label} changed nothing`);
}

for (const [expression, expected] of cases) {
  check(`evaluate ${expression}`, post('Runtime.evaluate', {
    expression, throwOnSideEffect: true, returnByValue: true,
  }), expected);
}

// The same expressions, as the body of a function called on a handle of `big`.
const { result: handle } = post('Runtime.evaluate', { expression: 'big' });
for (const [expression, expected] of cases) {
  check(`callFunctionOn ${expression}`, post('Runtime.callFunctionOn', {
    objectId: handle.objectId,
    functionDeclaration: `function (big) { return ${expression.replace(/^var /, '')}; }`,
    arguments: [{ objectId: handle.objectId }],
    throwOnSideEffect: true,
    returnByValue: true,
  }), expected);
}

// In a paused frame, its locals are the application's too.
post('Debugger.enable');
const results = [];
session.once('Debugger.paused', ({ params }) => {
  const callFrameId = params.callFrames[0].callFrameId;
  const evaluate = (expression) => post('Debugger.evaluateOnCallFrame', {
    callFrameId, expression, throwOnSideEffect: true, returnByValue: true,
  });
  results.push(evaluate('local * 2').result.value);
  results.push(evaluate('local = 9').result.description);
  results.push(evaluate('big.a = 3').result.description);
  results.push(evaluate('Math.min(local, big.a)').result.value);
  // Without the flag it writes.
  post('Debugger.evaluateOnCallFrame', { callFrameId, expression: 'local++' });
  post('Debugger.resume');
});
const seen = (function paused() {
  let local = 5;
  debugger; // eslint-disable-line no-debugger
  return local;
})();
assert.deepStrictEqual(results, [10, kRefused, kRefused, 1]);
assert.strictEqual(seen, 6);
assert.strictEqual(snapshot(), before);

assert.strictEqual(globalThis.iterator.next().value, 'first');

// Without the flag, the same call runs and writes.
post('Runtime.evaluate', { expression: 'appFunction()', throwOnSideEffect: false });
assert.strictEqual(globalThis.calls, 1);
session.disconnect();
