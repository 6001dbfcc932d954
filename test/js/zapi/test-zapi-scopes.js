'use strict';
// Handle and callback scopes, async contexts, calls into script with an async context, and
// taking the pending exception.
const assert = require('assert');
const asyncHooks = require('async_hooks');
const { addon, status } = require('./addons');

const s = require(addon('zapi_scopes'));

const [first, second, message, escaped] = s.escapeTwice();
assert.deepStrictEqual([first, second], [status.ok, status.escape_called_twice]);
assert.strictEqual(message, 'zapi_escape_handle already called on scope');
assert.strictEqual(typeof escaped, 'object');

// A close without an open scope of its kind is refused and leaves the last error alone.
for (const [kind, mismatch] of [['handle', status.handle_scope_mismatch],
  ['escapable', status.handle_scope_mismatch], ['callback', status.callback_scope_mismatch]]) {
  assert.deepStrictEqual(s.closeUnopened(kind), [mismatch, status.number_expected], kind);
}

assert.strictEqual(s.nested(), 'survived');

// An async context made by the addon: init with the name as type, the callback runs as it,
// destroy when the addon destroys it.
const events = [];
const hook = asyncHooks.createHook({
  init(id, type) { if (type === 'zapi-test') events.push(['init', id]); },
  before(id) { events.push(['before', id]); },
  after(id) { events.push(['after', id]); },
  destroy(id) { events.push(['destroy', id]); },
}).enable();
let inside;
const called = s.makeCallback('zapi-test', function(arg) {
  inside = [asyncHooks.executionAsyncId(), arg];
  return 'returned';
}, true);
assert.deepStrictEqual(called, [status.ok, 'returned']);
const id = events[0][1];
assert.deepStrictEqual(inside, [id, 'arg']);
// Without a context the ids are {0, 0}.
s.makeCallback('unused', () => { inside = asyncHooks.executionAsyncId(); }, false);
assert.strictEqual(inside, 0);
const thrown = s.makeCallback('zapi-test', () => { throw new Error('from callback'); }, true);
assert.deepStrictEqual([thrown[0], thrown[1].message],
                       [status.pending_exception, 'from callback']);
assert.deepStrictEqual(s.makeCallback('zapi-test', 'no function', true),
                       [status.invalid_arg, undefined]);

// A callback scope: script called inside it runs with its ids.
const scoped = s.callbackScope('zapi-test', () => asyncHooks.executionAsyncId());
assert.strictEqual(scoped[0], status.ok);
assert(events.some(([what, eventId]) => what === 'init' && eventId === scoped[1]));

setImmediate(() => {
  hook.disable();
  // Destroy hooks are emitted asynchronously.
  assert(events.some(([what, eventId]) => what === 'destroy' && eventId === id));
  assert.deepStrictEqual(events.filter(([, eventId]) => eventId === id).map(([what]) => what),
                         ['init', 'before', 'after', 'destroy']);
});

const [before, during, taken, after, nothing] = s.pending();
assert.deepStrictEqual([before, during, after], [false, true, false]);
assert.strictEqual(taken.message, 'taken back');
assert.strictEqual(nothing, undefined);
