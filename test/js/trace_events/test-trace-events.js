'use strict';
// The trace_events module and binding without a trace file: createTracing's checks, categories
// counted per Tracing object, the leak warning, and the binding's calls that must return
// without looking at their other arguments when the category records nothing.
const assert = require('assert');
const util = require('util');
const { captureWarnings } = require('../common/warnings');
const trace_events = require('trace_events');
const binding = process.binding('trace_events');

const { createTracing, getEnabledCategories } = trace_events;

const failures = [
  [undefined, 'ERR_INVALID_ARG_TYPE', /"options" argument must be of type object/],
  [null, 'ERR_INVALID_ARG_TYPE', /"options" argument must be of type object/],
  ['x', 'ERR_INVALID_ARG_TYPE', /"options" argument must be of type object/],
  [{}, 'ERR_INVALID_ARG_TYPE', /"options.categories" property must be of type string\[\]/],
  [{ categories: 'a,b' }, 'ERR_INVALID_ARG_TYPE', /"options.categories" property/],
  [{ categories: [] }, 'ERR_TRACE_EVENTS_CATEGORY_REQUIRED', /^At least one category is required$/],
];
for (const [options, code, message] of failures) {
  assert.throws(() => createTracing(options), (err) => {
    assert.strictEqual(err.code, code);
    assert.ok(err instanceof TypeError);
    assert.ok(message.test(err.message), err.message);
    return true;
  }, util.inspect(options));
}
// An element that cannot be made a text stops the set with its own error.
assert.throws(() => createTracing({ categories: [{ toString() { throw new Error('no text'); } }] }),
              /^Error: no text$/);

assert.strictEqual(getEnabledCategories(), undefined);
const ab = createTracing({ categories: ['b', 'a'] });
assert.strictEqual(ab.enabled, false);
assert.strictEqual(ab.categories, 'b,a');
ab.enable();
ab.enable();  // once is enough
assert.strictEqual(util.inspect(ab), "Tracing { enabled: true, categories: 'b,a' }");
const a = createTracing({ categories: ['a'] });
a.enable();
assert.strictEqual(getEnabledCategories(), 'a,b');
ab.disable();
// Still held by the other object.
assert.strictEqual(getEnabledCategories(), 'a');
a.disable();
a.disable();
assert.strictEqual(getEnabledCategories(), undefined);

// Ten enabled at once are fine; each one past that warns.
const warnings = captureWarnings();
const many = [];
for (let i = 0; i < 12; i++) {
  const t = createTracing({ categories: [`c${i}`] });
  t.enable();
  many.push(t);
  assert.strictEqual(warnings.length, Math.max(0, i - 9), `after ${i + 1}`);
}
assert.strictEqual(warnings[0].message,
                   'Possible trace_events memory leak detected. There are more than ' +
                   '10 enabled Tracing objects.');
for (const t of many) t.disable();
assert.strictEqual(getEnabledCategories(), undefined);

// Nothing records here: the group decides before anything else is looked at.
assert.strictEqual(binding.categoryGroupEnabled('zelk,zelk.async_hooks'), false);
assert.strictEqual(binding.emit(98, 'not-recorded', {}, {}, {}, {}), undefined);
assert.strictEqual(binding.isTraceCategoryEnabled('not-recorded'), false);
assert.strictEqual(binding.trace(98, 'not-recorded', 'name'), false);
assert.throws(() => binding.trace(98, 1, 'name'), {
  name: 'TypeError',
  message: 'Trace event category must be a string.',
});
