'use strict';
// What a session's evaluations and compiles make carries none of the back end's own frames:
// errors thrown or made by evaluated code, a console.trace it calls, a function called on an
// object, an evaluation in a paused frame, a script that does not compile. Their stacks go
// from the evaluated code straight to the application's caller of Session.post, which is
// called as top-level code is.
const assert = require('assert');
const { connectSession } = require('../common/inspector-session');

const { session, post } = connectSession();

// The stack texts of an answer: every description and string value in it.
function stacks(answer) {
  const out = [];
  JSON.stringify(answer, (key, value) => {
    if (typeof value === 'string' && /\n\s+at /.test(value)) out.push(value);
    return value;
  });
  return out;
}

function checkStacks(label, texts, firstFrame) {
  assert.ok(texts.length > 0, `${label} has a stack`);
  for (const text of texts) {
    assert.ok(!text.includes('zelk:inspector/'), `${label}: ${text}`);
    const frames = text.split('\n').filter((line) => /^\s+at /.test(line));
    assert.ok(firstFrame.test(frames[0]), `${label}: ${text}`);
    const caller = frames.find((frame) => !frame.includes('debugger eval code'));
    assert.ok(/^\s+at Session\.post \(inspector\.js:/.test(caller), `${label}: ${text}`);
  }
}

const { result: target } = post('Runtime.evaluate', { expression: '({ n: 1 })' });
const cases = [
  ['evaluate throw', 'Runtime.evaluate', { expression: 'throw new TypeError("thrown")' },
   /^\s+at debugger eval code:1:7$/],
  ['evaluate stack', 'Runtime.evaluate', { expression: 'new Error("made").stack' },
   /^\s+at debugger eval code:1:1$/],
  ['evaluate engine error', 'Runtime.evaluate', { expression: 'null.x' },
   /^\s+at debugger eval code:1:1$/],
  ['command line API', 'Runtime.evaluate',
   { expression: 'throw new Error(typeof keys)', includeCommandLineAPI: true },
   /^\s+at debugger eval code:1:7$/],
  ['callFunctionOn', 'Runtime.callFunctionOn',
   { objectId: target.objectId, functionDeclaration: 'function () { throw new Error(this.n); }' },
   /^\s+at debugger eval code:1:22$/],
  ['compileScript', 'Runtime.compileScript',
   { expression: 'let = =', sourceURL: 'broken.js', persistScript: false },
   /^\s+at Session\.post \(inspector\.js:/],
];
for (const [label, method, params, firstFrame] of cases) {
  checkStacks(label, stacks(post(method, params)), firstFrame);
}

// console.trace called by an evaluation prints the same stack.
{
  const printed = [];
  const write = process.stderr.write;
  process.stderr.write = (chunk) => { printed.push(String(chunk)); return true; };
  try {
    post('Runtime.evaluate', { expression: 'console.trace("traced")' });
  } finally {
    process.stderr.write = write;
  }
  checkStacks('console.trace', [printed.join('')], /^\s+at debugger eval code:1:9$/);
}

// In a paused frame: the frame that paused is the evaluation's caller.
post('Debugger.enable');
let paused;
session.once('Debugger.paused', ({ params }) => {
  paused = post('Debugger.evaluateOnCallFrame', {
    callFrameId: params.callFrames[0].callFrameId, expression: 'new Error("here").stack',
  });
  post('Debugger.resume');
});
(function pausing() {
  debugger; // eslint-disable-line no-debugger
})();
const [text] = stacks(paused);
assert.ok(!text.includes('zelk:inspector/'), text);
const caller = text.split('\n')[2];
assert.ok(/^\s+at pausing \(.*test-inspector-backend-frames\.js:\d+:\d+\)$/.test(caller), caller);
session.disconnect();
