'use strict';
// Generated messages: line diffs, identical inputs, and the source text of a falsy call.
const assert = require('assert');

function messageOf(fn) {
  try {
    fn();
  } catch (err) {
    return err.message;
  }
  throw new Error('expected a failure');
}

// Diffs (standard output is not a terminal here: no colours).
{
  assert.strictEqual(messageOf(() => assert.strictEqual(1, 2)),
                     'Input A expected to strictly equal input B:\n+ expected - actual\n\n- 1\n+ 2');
  assert.strictEqual(messageOf(() => assert.deepStrictEqual({ a: 1, b: 2 }, { a: 1, b: 3 })),
                     'Input A expected to strictly deep-equal input B:\n+ expected - actual\n\n' +
                     '  {\n    a: 1,\n-   b: 2\n+   b: 3\n  }');
  assert.strictEqual(messageOf(() => assert.strictEqual({}, {})),
                     'Input objects identical but not reference equal:\n\n{}\n');
  assert.strictEqual(messageOf(() => assert.deepStrictEqual([1], { 0: 1 })),
                     'Input A expected to strictly deep-equal input B:\n+ expected - actual\n\n' +
                     '- [\n-   1\n- ]\n+ {\n+   \'0\': 1\n+ }');
  assert.strictEqual(messageOf(() => assert.notDeepStrictEqual({ a: 1 }, { a: 1 })),
                     'Identical input passed to notDeepStrictEqual:\n\n{\n  a: 1\n}\n');
  // Errors compare without their stacks.
  const e1 = new Error('x');
  const e2 = new Error('x');
  e2.extra = 1;
  assert.strictEqual(messageOf(() => assert.deepStrictEqual(e1, e2)).includes('+   extra: 1'), true);
  // Equal tails are cut to context with a skip marker.
  const tail = Array.from({ length: 10 }, (_, i) => i);
  const msg = messageOf(() => assert.deepStrictEqual([0, ...tail], [1, ...tail]));
  assert.strictEqual(msg, 'Input A expected to strictly deep-equal input B:\n+ expected - actual ' +
                     '... Lines skipped\n\n  [\n-   0,\n+   1,\n    0,\n...\n    9\n  ]');
  // Context lines and skips between changed lines.
  const a = Array.from({ length: 12 }, (_, i) => i);
  const b = a.slice();
  b[1] = 'x';
  b[9] = 'y';
  assert.strictEqual(messageOf(() => assert.deepStrictEqual(a, b)),
                     'Input A expected to strictly deep-equal input B:\n+ expected - actual ' +
                     "... Lines skipped\n\n  [\n    0,\n-   1,\n+   'x',\n    2,\n...\n    8,\n-   9,\n" +
                     "+   'y',\n    10,\n    11\n  ]");
  // Long diffs stop after twenty printed lines.
  const many = Array.from({ length: 100 }, (_, i) => i);
  const other = many.map((i) => i + 1000);
  const long = messageOf(() => assert.deepStrictEqual(many, other)).split('\n');
  assert.strictEqual(long[1], '+ expected - actual ... Lines skipped');
  assert.strictEqual(long[long.length - 1], '...');
  assert.strictEqual(long.filter((l) => l.startsWith('- ')).length, 10);
  // Very long identical values are cut to 27 lines.
  const lines = messageOf(() => assert.notDeepStrictEqual(many, many.slice())).split('\n');
  assert.deepStrictEqual([lines.length, lines[28]], [30, '...']);
}

// The source text of a failing assert(value) call, cached per call site.
{
  const check = (value) => messageOf(() => assert(value));
  const first = check(0);
  assert.strictEqual(first, 'The expression evaluated to a falsy value:\n\n  assert(value)\n');
  assert.strictEqual(check(null), first);
  assert.strictEqual(messageOf(() => assert.ok(typeof 1 === 'string')),
                     "The expression evaluated to a falsy value:\n\n  assert.ok(typeof 1 === 'string')\n");
  const multi = messageOf(() => assert.ok(
    [1, 2].includes(3)
  ));
  assert.strictEqual(multi, 'The expression evaluated to a falsy value:\n\n' +
                     '  assert.ok(\n  [1, 2].includes(3)\n  )\n');
  const assertOk = assert.ok;
  assert.strictEqual(messageOf(() => { const x = 0; assertOk(x); }),
                     'The expression evaluated to a falsy value:\n\n  assertOk(x)\n');
  // An explicit message wins; `undefined` asks for the generated one.
  assert.strictEqual(messageOf(() => assert(false, 'given')), 'given');
  assert.strictEqual(messageOf(() => assert(false, undefined)).startsWith('The expression'), true);
}

// Diff colours follow a terminal's colour depth and persist when output is not a terminal.
// Standard output is a file here; the test lends it a terminal's properties.
{
  const { stdout } = process;
  const terminal = (depth) => {
    stdout.isTTY = true;
    stdout.getColorDepth = () => depth;
  };
  try {
    terminal(8);
    const coloured = messageOf(() => assert.strictEqual(1, 2));
    assert.strictEqual(coloured, 'Input A expected to strictly equal input B:\n' +
                       '\u001b[32m+ expected\u001b[39m \u001b[31m- actual\u001b[39m\n\n' +
                       '\u001b[31m-\u001b[39m 1\n\u001b[32m+\u001b[39m 2');
    stdout.isTTY = false;
    assert.strictEqual(messageOf(() => assert.strictEqual(1, 2)), coloured);
    terminal(1);
    assert.strictEqual(messageOf(() => assert.strictEqual(1, 2)),
                       'Input A expected to strictly equal input B:\n+ expected - actual\n\n- 1\n+ 2');
  } finally {
    delete stdout.isTTY;
    delete stdout.getColorDepth;
  }
}
