'use strict';
// The parser layer over the engine's parser: expressions at an offset, node offsets, the walker
// and the identifier character classes.
const assert = require('assert');
const { parseExpressionAt, isIdentifierStart, isIdentifierChar } = require('internal/deps/acorn/dist/acorn');
const { findNodeAround } = require('internal/deps/acorn/dist/walk');

// One expression from an offset; what follows is ignored, offsets are into the whole input.
{
  const src = 'x; assert(a, b); more(';
  const node = parseExpressionAt(src, 3);
  assert.strictEqual(node.type, 'CallExpression');
  assert.deepStrictEqual([node.start, node.end, src.slice(node.start, node.end)], [3, 15, 'assert(a, b)']);
  assert.deepStrictEqual(node.arguments.map((n) => src.slice(n.start, n.end)), ['a', 'b']);
}
{
  const src = 'first\nsecond.call(\n  1,\n  "é"\n)\n+++';
  const node = parseExpressionAt(src, 6);
  assert.strictEqual(src.slice(node.start, node.end), 'second.call(\n  1,\n  "é"\n)');
  const arg = node.arguments[1];
  assert.strictEqual(src.slice(arg.start, arg.end), '"é"');
}
{
  // Offsets count UTF-16 units after characters outside the basic plane, on every line.
  const src = 'f("\u{1F600}\u{1F600}", x) + 1\n';
  const node = parseExpressionAt(src, 0);
  const call = node.left;
  assert.strictEqual(src.slice(call.start, call.end), 'f("\u{1F600}\u{1F600}", x)');
  assert.strictEqual(src.slice(call.arguments[1].start, call.arguments[1].end), 'x');
  const later = parseExpressionAt('a(\n  "\u{1F600}", y)', 0);
  assert.strictEqual(later.arguments[1].start, 11);
}
{
  const src = '(a + b) * c';
  assert.strictEqual(parseExpressionAt(src, 0).end, src.length);
  const paren = parseExpressionAt('(a, b) next', 0);
  assert.deepStrictEqual([paren.start, paren.end], [1, 5]);
  // A closing bracket the expression did not open ends it.
  for (const src of ['a) b', 'f(x)) + 1', 'a] b']) {
    const node = parseExpressionAt(src, 0);
    assert.strictEqual(src.slice(node.start, node.end), src.slice(0, src.search(/[)\]] /)), src);
  }
}

// A statement is not an expression: the error tells where scanning stopped.
{
  const errors = [['const x = f()', 0, 5], ['if (a) f()', 0, 2], ['  ]', 0, 3], ['a; }}', 3, 4],
                  // Positions on later lines, after CR LF and U+2028 line ends.
                  ['f(1,\n  2 +* 3)', 0, 11], ['f(1,\r\n  2 +* 3)', 0, 12], ['x\u2028 = ]', 0, 6]];
  for (const [src, pos, raisedAt] of errors) {
    assert.throws(() => parseExpressionAt(src, pos), (err) => err instanceof SyntaxError &&
                  err.raisedAt === raisedAt);
  }
}

// The walker finds the innermost node of a type around a position.
{
  const src = 'outer(inner(1), 2)';
  const tree = parseExpressionAt(src, 0);
  const at = (pos, type) => {
    const found = findNodeAround(tree, pos, type);
    return found && src.slice(found.node.start, found.node.end);
  };
  assert.deepStrictEqual([at(0, 'CallExpression'), at(8, 'CallExpression'), at(16, 'CallExpression'),
                          at(12, 'Literal'), at(3, 'Literal'), at(40, 'CallExpression')],
                         ['outer(inner(1), 2)', 'inner(1)', 'outer(inner(1), 2)', '1', undefined, undefined]);
  const any = findNodeAround(tree, 12, (type) => type === 'Literal');
  assert.strictEqual(any.node.value, 1);
}

// Identifier characters.
{
  const starts = ['a', 'Z', '_', '$', 'é', 'ω', '\u{1d49c}'].map((c) => isIdentifierStart(c.codePointAt(0), true));
  assert.deepStrictEqual(starts, [true, true, true, true, true, true, true]);
  const notStarts = ['1', '-', ' ', '\u200c'].map((c) => isIdentifierStart(c.codePointAt(0), true));
  assert.deepStrictEqual(notStarts, [false, false, false, false]);
  const chars = ['1', '\u200c', '\u0301', '-'].map((c) => isIdentifierChar(c.codePointAt(0), true));
  assert.deepStrictEqual(chars, [true, true, true, false]);
  assert.strictEqual(isIdentifierStart(0x1d49c, false), false);
}
