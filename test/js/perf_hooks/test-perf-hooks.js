'use strict';
// Flags: --expose-internals --expose-gc
// perf_hooks: measures between marks and milestones (unset and unreached ones), timed
// functions, observers buffered and not, the checks of observe, and collection entries.
const assert = require('assert');
const { run } = require('../common/cases');
const { performance, PerformanceObserver, constants } = require('perf_hooks');
const binding = process.binding('performance');

const turn = () => new Promise((resolve) => setImmediate(resolve));

// Entries of `types` produced by `fn`, as the (buffered) observer receives them.
async function observed(types, fn) {
  const lists = [];
  const observer = new PerformanceObserver((list, obs) => {
    assert.strictEqual(obs, observer);
    lists.push(list.getEntries());
  });
  observer.observe({ entryTypes: types, buffered: true });
  fn();
  await turn();
  observer.disconnect();
  return lists;
}

run([
  ['measures take marks, reached milestones or the time origin', async () => {
    // At the top of the main script the loop has not started: that milestone is unset.
    assert.strictEqual(performance.zelkTiming.loopStart, -1);
    const [[early]] = await observed(['measure'], () => {
      performance.measure('to unreached', undefined, 'loopStart');
    });
    assert.strictEqual(early.duration, 0);
    await turn();
    assert.ok(performance.zelkTiming.loopStart > 0);
    performance.mark('A');
    performance.mark('B');
    const [entries] = await observed(['measure'], () => {
      performance.measure('origin to loop', undefined, 'loopStart');
      performance.measure('unknown start', 'no such mark', 'loopStart');
      performance.measure('A to B', 'A', 'B');
      performance.measure('backwards', 'B', 'A');
      performance.measure('duration is a member', 'A', 'duration');
    });
    const byName = {};
    for (const entry of entries) byName[entry.name] = entry;
    for (const name of ['origin to loop', 'unknown start']) {
      assert.strictEqual(byName[name].startTime, 0);
      assert.ok(Math.abs(byName[name].duration - performance.zelkTiming.loopStart) < 1e-3);
    }
    assert.ok(byName['A to B'].duration >= 0);
    assert.strictEqual(byName.backwards.duration, 0);
    assert.strictEqual(byName['duration is a member'].duration, 0);
    assert.throws(() => performance.measure('x', 'A', 'never set'), {
      code: 'ERR_INVALID_PERFORMANCE_MARK',
      message: 'The "never set" performance mark has not been set',
    });
    performance.clearMarks('A');
    assert.throws(() => performance.measure('x', 'B', 'A'), { code: 'ERR_INVALID_PERFORMANCE_MARK' });
    performance.clearMarks();
    assert.throws(() => performance.measure('x', 'A', 'B'), { code: 'ERR_INVALID_PERFORMANCE_MARK' });
  }],

  ['entries are fixed objects of the binding class', async () => {
    const [[mark]] = await observed(['mark'], () => performance.mark('fixed'));
    assert.ok(mark instanceof binding.PerformanceEntry);
    assert.strictEqual(mark.entryType, 'mark');
    assert.strictEqual(mark.duration, 0);
    assert.ok(Math.abs(mark.startTime - performance.now()) < 1000);
    for (const key of ['name', 'entryType', 'startTime', 'duration']) {
      const descriptor = Object.getOwnPropertyDescriptor(mark, key);
      assert.strictEqual(descriptor.writable, false, key);
      assert.strictEqual(descriptor.configurable, false, key);
    }
  }],

  ['timed functions', async () => {
    function add(a, b) { return a + b; }
    const timed = performance.timerify(add);
    assert.strictEqual(performance.timerify(add), timed);
    assert.strictEqual(performance.timerify(timed), timed);
    assert.strictEqual(timed.name, 'timerified add');
    assert.strictEqual(timed.length, 2);
    // Nobody observes: no entry, the call as ever.
    assert.strictEqual(timed(1, 2), 3);
    class Point { constructor(x) { this.x = x; } }
    // A bound function goes by its target's name.
    const bound = add.bind(null, 10);
    const [entries] = await observed(['function'], () => {
      assert.strictEqual(timed(2, 3), 5);
      assert.strictEqual(new (performance.timerify(Point))(4).x, 4);
      assert.strictEqual(performance.timerify(bound)(1), 11);
      assert.throws(() => performance.timerify(() => { throw new Error('inner'); })(), /inner/);
    });
    assert.deepStrictEqual(entries.map((e) => [e.name, e.entryType]),
                           [['add', 'function'], ['Point', 'function'], ['add', 'function']]);
    assert.strictEqual(entries[0][0], 2);
    assert.strictEqual(entries[0][1], 3);
    assert.throws(() => performance.timerify(1),
                  { code: 'ERR_INVALID_ARG_TYPE', message: /"fn" argument must be of type Function/ });
  }],

  ['buffered observers get a turn\'s entries at once, others each one', async () => {
    const calls = { buffered: [], direct: [] };
    const buffered = new PerformanceObserver((list) => calls.buffered.push(list.getEntries().length));
    const direct = new PerformanceObserver((list) => calls.direct.push(list.getEntries().length));
    buffered.observe({ entryTypes: ['mark'], buffered: true });
    direct.observe({ entryTypes: ['mark'] });
    performance.mark('one');
    performance.mark('two');
    performance.mark('three');
    assert.deepStrictEqual(calls.direct, [1, 1, 1]);
    assert.deepStrictEqual(calls.buffered, []);
    await turn();
    assert.deepStrictEqual(calls.buffered, [3]);
    buffered.disconnect();
    direct.disconnect();
    performance.mark('after');
    await turn();
    assert.deepStrictEqual(calls.direct, [1, 1, 1]);
    assert.strictEqual(binding.observerCounts[constants.ZELK_PERFORMANCE_ENTRY_TYPE_MARK], 0);
  }],

  ['entry lists count what they were given and find by name and type', async () => {
    let kept;
    const observer = new PerformanceObserver((list) => { kept = list; });
    observer.observe({ entryTypes: ['mark', 'measure'], buffered: true });
    performance.mark('m1');
    performance.mark('m2');
    performance.measure('m1 to m2', 'm1', 'm2');
    await turn();
    assert.strictEqual(kept.length, 3);
    assert.deepStrictEqual(kept.getEntries(), []);  // emptied after the callback
    observer.disconnect();
    const [entries] = await observed(['mark'], () => performance.mark('m3'));
    assert.strictEqual(entries.length, 1);
  }],

  ['observe checks its options; a type named twice is one subscription', async () => {
    assert.throws(() => new PerformanceObserver(1), { code: 'ERR_INVALID_CALLBACK' });
    const observer = new PerformanceObserver(() => {});
    assert.throws(() => observer.observe(null),
                  { code: 'ERR_INVALID_ARG_TYPE', message: /"options" argument must be of type Object/ });
    assert.throws(() => observer.observe({ entryTypes: 'mark' }), { code: 'ERR_INVALID_OPT_VALUE' });
    assert.throws(() => observer.observe({ entryTypes: ['nothing', 'Mark'] }), {
      code: 'ERR_VALID_PERFORMANCE_ENTRY_TYPE',
      message: 'At least one valid performance entry type is required',
    });
    let calls = 0;
    const twice = new PerformanceObserver(() => calls++);
    twice.observe({ entryTypes: ['mark', 'mark'] });
    const markCount = constants.ZELK_PERFORMANCE_ENTRY_TYPE_MARK;
    assert.strictEqual(binding.observerCounts[markCount], 1);
    twice.disconnect();
    assert.strictEqual(binding.observerCounts[markCount], 0);
    performance.mark('unobserved');
    assert.strictEqual(calls, 0);
  }],

  ['collections become entries of their kind', async () => {
    const lists = await observed(['gc'], () => gc());
    const entries = [].concat(...lists);
    assert.ok(entries.length >= 1);
    assert.ok(entries.some((e) => e.kind === constants.ZELK_PERFORMANCE_GC_MAJOR));
    for (const entry of entries) {
      assert.strictEqual(entry.name, 'gc');
      assert.ok([1, 2, 4, 8].includes(entry.kind), String(entry.kind));
      assert.ok(entry.duration >= 0);
    }
  }],

  ['the binding: constants, milestones and the clock', async () => {
    assert.deepStrictEqual(Object.keys(constants).sort(), [
      'ZELK_PERFORMANCE_GC_INCREMENTAL', 'ZELK_PERFORMANCE_GC_MAJOR', 'ZELK_PERFORMANCE_GC_MINOR',
      'ZELK_PERFORMANCE_GC_WEAKCB',
    ]);
    assert.strictEqual(constants.ZELK_PERFORMANCE_MILESTONE_BOOTSTRAP_COMPLETE, 5);
    assert.strictEqual(constants.ZELK_PERFORMANCE_ENTRY_TYPE_HTTP2, 5);
    const before = Array.from(binding.milestones);
    binding.markMilestone(6);
    binding.markMilestone(7);
    binding.markMilestone(1e9);
    assert.deepStrictEqual(Array.from(binding.milestones), before);
    assert.ok(Math.abs(performance.timeOrigin + performance.now() - Date.now()) < 50);
    assert.strictEqual(performance.zelkTiming.name, 'zelk');
    assert.ok(performance.zelkTiming.bootstrapComplete > performance.zelkTiming.environment);
  }],
]);
