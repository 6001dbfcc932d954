'use strict';
// consoleCall: while the inspector is active a console method goes to the debugger's console
// and then to the runtime's, a call made during another is reported once, and a debugger
// method that throws costs the runtime's method nothing. sendInspectorCommand runs a callback
// with a connected session.
const assert = require('assert');
const inspector = require('inspector');
const binding = process.binding('inspector');
const { sendInspectorCommand } = require('internal/util/inspector');

const calls = [];
const runtime = (...args) => calls.push(['runtime', ...args]);
const debuggerMethod = (...args) => calls.push(['debugger', ...args]);
const config = {};

// Not active: only the runtime's method.
binding.consoleCall(debuggerMethod, runtime, config, 1);
assert.deepStrictEqual(calls.splice(0), [['runtime', 1]]);

const session = new inspector.Session();
session.connect();
binding.consoleCall(debuggerMethod, runtime, config, 'a', 'b');
assert.deepStrictEqual(calls.splice(0), [['debugger', 'a', 'b'], ['runtime', 'a', 'b']]);

// A console call inside the debugger's method is not reported to it again.
const reentrant = (...args) => {
  calls.push(['debugger', ...args]);
  binding.consoleCall(debuggerMethod, runtime, config, 'inner');
};
binding.consoleCall(reentrant, runtime, config, 'outer');
assert.deepStrictEqual(calls.splice(0), [['debugger', 'outer'], ['runtime', 'inner'], ['runtime', 'outer']]);
assert.deepStrictEqual(Object.keys(config), []);

// The debugger's method throws: dropped, and the runtime's method still runs.
const throwing = () => { throw new Error('debugger console failed'); };
binding.consoleCall(throwing, runtime, config, 'kept');
assert.deepStrictEqual(calls.splice(0), [['runtime', 'kept']]);
assert.deepStrictEqual(Object.keys(config), []);
// The runtime's own exception is the caller's.
assert.throws(() => binding.consoleCall(debuggerMethod, () => { throw new Error('own'); }, config),
              /^Error: own$/);
calls.splice(0);

// The wrapped global console works through it.
console.log('console output while a session is connected');
session.disconnect();

assert.deepStrictEqual(sendInspectorCommand((s) => {
  let answer;
  s.post('Runtime.enable', (err, result) => { answer = [err, result]; });
  return answer;
}, () => 'error'), [null, {}]);
assert.strictEqual(sendInspectorCommand(() => { throw new Error('x'); }, () => 'error'), 'error');
// The session is disconnected after each call.
assert.strictEqual(binding.isEnabled(), false);
