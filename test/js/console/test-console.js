'use strict';
// The Console class over fake streams: output methods, groups, timers, counters, assert, trace,
// dir, colour modes, error swallowing and the constructor's checks.
const assert = require('assert');
const { Console } = require('console');

function fakeStream(extra) {
  const stream = { chunks: [], write(chunk, cb) { this.chunks.push(chunk); if (cb) cb(null); return true; } };
  return Object.assign(stream, extra);
}
function make(options) {
  const out = fakeStream();
  const err = fakeStream();
  return { out, err, c: new Console(Object.assign({ stdout: out, stderr: err }, options)) };
}

// Output methods and groups.
{
  const { out, err, c } = make();
  c.log('wat');
  c.log();
  c.log(undefined);
  c.info('%s=%d', 'x', 5, { a: 1 });
  c.debug('d');
  c.dirxml('x');
  c.warn('w');
  c.error(new Error('e').message);
  c.group('g1');
  c.group();
  c.log('a\nb');
  c.groupEnd();
  c.groupCollapsed('g2');
  c.log('c');
  c.groupEnd();
  c.groupEnd();
  c.groupEnd();
  c.log('top');
  assert.deepStrictEqual(out.chunks, ['wat\n', '\n', 'undefined\n', 'x=5 { a: 1 }\n', 'd\n', 'x\n',
                                      'g1\n', '    a\n    b\n', '  g2\n', '    c\n', 'top\n']);
  assert.deepStrictEqual(err.chunks, ['w\n', 'e\n']);
  // Methods are bound to the instance.
  const { log } = c;
  log('bound');
  assert.strictEqual(out.chunks[out.chunks.length - 1], 'bound\n');
  assert.strictEqual(Console.prototype.error, Console.prototype.warn);
  assert.strictEqual(Object.keys(c).includes('_stdout'), false);
}

// Timers, counters and assert.
{
  const warnings = [];
  process.on('warning', (w) => warnings.push(w));
  const { out, err, c } = make();
  c.time('x');
  c.timeLog('x', 'extra', 1);
  c.timeEnd('x');
  c.timeEnd('x');
  c.time();
  c.timeLog();
  c.count();
  c.count();
  c.count('other');
  c.countReset();
  c.countReset('never');
  c.count();
  c.assert(true, 'unused');
  c.assert(false);
  c.assert(false, 'x %s', 'y');
  c.assert(0, { a: 1 });
  assert.strictEqual(/^x: \d+\.\d{3}ms extra 1\n$/.test(out.chunks[0]), true);
  assert.strictEqual(/^x: \d+\.\d{3}ms\n$/.test(out.chunks[1]), true);
  assert.strictEqual(/^default: \d+\.\d{3}ms\n$/.test(out.chunks[2]), true);
  assert.deepStrictEqual(out.chunks.slice(3), ['default: 1\n', 'default: 2\n', 'other: 1\n', 'default: 1\n']);
  setImmediate(() => {
    assert.deepStrictEqual(warnings.map((w) => [w.name, w.message]),
                           [['Warning', "No such label 'x' for console.timeEnd()"]]);
  });
  assert.deepStrictEqual(err.chunks, ['Assertion failed\n', 'Assertion failed: x y\n',
                                      'Assertion failed: [object Object]\n']);
  assert.throws(() => c.time(Symbol('s')), TypeError);
}

// trace writes a stack headed by the formatted message; dir skips custom inspection.
{
  const { out, err, c } = make();
  function traced() { c.trace('here %d', 1); }
  traced();
  c.group();
  c.trace();
  c.groupEnd();
  const [first, second] = err.chunks.map((chunk) => chunk.split('\n'));
  assert.deepStrictEqual(first.slice(0, 1), ['Trace: here 1']);
  assert.strictEqual(first[1].startsWith(`    at traced (${__filename}:`), true);
  assert.strictEqual(first.length, 12);
  assert.strictEqual(second[0], '  Trace');
  assert.strictEqual(second[1].startsWith('      at ') && second[1].includes(`${__filename}:`), true);
  // The global console's too.
  const write = process.stderr.write;
  let global;
  process.stderr.write = (chunk) => { global = String(chunk).split('\n'); return true; };
  function tracedGlobally() { console.trace('global'); }
  try {
    tracedGlobally();
  } finally {
    process.stderr.write = write;
  }
  assert.strictEqual(global[1].startsWith(`    at tracedGlobally (${__filename}:`), true,
                     global[1]);
  const obj = { a: { b: { c: {} } }, [require('util').inspect.custom]() { return 'custom'; } };
  c.dir(obj);
  c.dir(obj, { depth: 0 });
  assert.strictEqual(out.chunks[0].startsWith('{ a: { b: { c: {} } }'), true);
  assert.strictEqual(out.chunks[1].startsWith('{ a: [Object]'), true);
}

// Colour modes.
{
  const colourful = { isTTY: true, getColorDepth: () => 8 };
  const cases = [
    ['auto', {}, false],
    ['auto', colourful, true],
    ['auto', { isTTY: true, getColorDepth: () => 2 }, false],
    ['auto', { isTTY: true }, true],
    [true, {}, true],
    [false, colourful, false],
  ];
  const got = cases.map(([colorMode, extra]) => {
    const out = fakeStream(extra);
    new Console({ stdout: out, colorMode }).log(1);
    return out.chunks[0].includes('\u001b[33m');
  });
  assert.deepStrictEqual(got, cases.map(([, , colours]) => colours));
}

// Write errors are swallowed unless asked otherwise; a stack overflow is not.
{
  const throwing = fakeStream({ write() { throw new Error('write failed'); } });
  new Console(throwing).log('x');
  assert.throws(() => new Console(throwing, throwing, false).log('x'), /write failed/);
  const listeners = [];
  const emitter = fakeStream({
    once(name, fn) { listeners.push(['once', name, fn]); },
    removeListener(name, fn) { listeners.push(['remove', name, fn]); },
    listenerCount() { return 0; },
    write(chunk, cb) { cb(new Error('async failure')); return false; },
  });
  new Console(emitter).log('x');
  // The guard around the write, and one no-op listener left for the failed write's event.
  assert.deepStrictEqual(listeners.map(([kind, name]) => `${kind} ${name}`),
                         ['once error', 'once error', 'remove error']);
  // A write that succeeds (its callback gets no error, not even null) leaves no listener behind
  // that would hide the stream's later errors.
  listeners.length = 0;
  emitter.write = (chunk, cb) => { cb(); return true; };
  new Console(emitter).log('y');
  assert.deepStrictEqual(listeners.map(([kind, name]) => `${kind} ${name}`),
                         ['once error', 'remove error']);
}

// Constructor checks and the positional form.
{
  assert.throws(() => new Console({ stdout: {} }), { code: 'ERR_CONSOLE_WRITABLE_STREAM' });
  assert.throws(() => new Console(), { code: 'ERR_CONSOLE_WRITABLE_STREAM' });
  assert.throws(() => new Console({ stdout: fakeStream(), stderr: { write: 1 } }),
                { code: 'ERR_CONSOLE_WRITABLE_STREAM' });
  assert.throws(() => new Console({ stdout: fakeStream(), colorMode: 'yes' }), { code: 'ERR_INVALID_ARG_VALUE' });
  const out = fakeStream();
  const err = fakeStream();
  const c = Console(out, err);
  assert.strictEqual(c instanceof Console, true);
  c.error('to err');
  assert.deepStrictEqual(err.chunks, ['to err\n']);
  const single = new Console(out);
  single.error('same');
  assert.strictEqual(out.chunks[out.chunks.length - 1], 'same\n');
}

// A Console over a file stream: every line arrives, in order.
{
  const fs = require('fs');
  const stream = fs.createWriteStream('console.txt');
  const c = new Console(stream);
  for (let i = 0; i < 100; i++) c.log('line %d', i);
  c.error('last');
  stream.end(() => {
    const expected = Array.from({ length: 100 }, (_, i) => `line ${i}\n`).join('') + 'last\n';
    assert.strictEqual(fs.readFileSync('console.txt', 'utf8'), expected);
  });
}

// The module's own instance writes to the process's streams.
{
  const consoleModule = require('console');
  assert.strictEqual(consoleModule.Console, Console);
  assert.strictEqual(consoleModule._stdout, process.stdout);
  assert.strictEqual(consoleModule._stderr, process.stderr);
}
