'use strict';
// The parser layer over the engine's parser: programs and expressions at an offset in acorn's
// node types with offsets from a node's first token to its last, the walkers and the identifier
// character classes.
const assert = require('assert');
const { parse, parseExpressionAt, isIdentifierStart, isIdentifierChar } = require('internal/deps/acorn/dist/acorn');
const { base, findNodeAround, recursive } = require('internal/deps/acorn/dist/walk');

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

// Whole programs: acorn's types, and ranges that hold keywords and parentheses the engine's own
// ranges leave out. Each case lists [type, source text] of the nodes of interest in walk order.
{
  const texts = (src, types) => {
    const found = [];
    const visit = (node) => {
      if (types.includes(node.type)) found.push([node.type, src.slice(node.start, node.end)]);
      for (const key of Object.keys(node)) {
        const value = node[key];
        for (const child of Array.isArray(value) ? value : [value]) {
          if (child && typeof child.type === 'string') visit(child);
        }
      }
    };
    visit(parse(src, { ecmaVersion: 10 }));
    return found;
  };
  const cases = [
    ['async function g() { await 1; }', ['FunctionDeclaration', 'Identifier', 'AwaitExpression'],
     [['FunctionDeclaration', 'async function g() { await 1; }'], ['Identifier', 'g'],
      ['AwaitExpression', 'await 1']]],
    ['x = function* () {}; y = async function () {}', ['FunctionExpression'],
     [['FunctionExpression', 'function* () {}'], ['FunctionExpression', 'async function () {}']]],
    ['(a) + b; f(a + (b))', ['BinaryExpression', 'ExpressionStatement'],
     [['ExpressionStatement', '(a) + b;'], ['BinaryExpression', '(a) + b'],
      ['ExpressionStatement', 'f(a + (b))'], ['BinaryExpression', 'a + (b)']]],
    ['class A extends B { static async *m() {} get g() {} static x = 1; constructor() {} }',
     ['ClassDeclaration', 'ClassBody', 'MethodDefinition', 'PropertyDefinition'],
     [['ClassDeclaration', 'class A extends B { static async *m() {} get g() {} static x = 1; constructor() {} }'],
      ['ClassBody', '{ static async *m() {} get g() {} static x = 1; constructor() {} }'],
      ['MethodDefinition', 'static async *m() {}'], ['MethodDefinition', 'get g() {}'],
      ['PropertyDefinition', 'static x = 1'], ['MethodDefinition', 'constructor() {}']]],
    ['t`a${(b)}c${d}`', ['TaggedTemplateExpression', 'TemplateElement'],
     [['TaggedTemplateExpression', 't`a${(b)}c${d}`'], ['TemplateElement', 'a'],
      ['TemplateElement', 'c'], ['TemplateElement', '']]],
    ['const {a = 1, ...r} = o, [b] = p;', ['VariableDeclarator', 'AssignmentPattern', 'RestElement'],
     [['VariableDeclarator', '{a = 1, ...r} = o'], ['AssignmentPattern', 'a = 1'],
      ['RestElement', '...r'], ['VariableDeclarator', '[b] = p']]],
    ['function f(a, b = 1, ...c) {}', ['AssignmentPattern', 'RestElement'],
     [['AssignmentPattern', 'b = 1'], ['RestElement', '...c']]],
    ['a.b?.c; continue_: for (;;) continue continue_;', ['MemberExpression', 'ChainExpression', 'Identifier'],
     [['ChainExpression', 'a.b?.c'], ['MemberExpression', 'a.b?.c'], ['MemberExpression', 'a.b'],
      ['Identifier', 'a'], ['Identifier', 'b'], ['Identifier', 'c'], ['Identifier', 'continue_'],
      ['Identifier', 'continue_']]],
  ];
  for (const [src, types, expected] of cases) assert.deepStrictEqual(texts(src, types), expected, src);

  const { body } = parse('12n; /a(b)/gi; `t`; ({ m() {}, ...s })');
  assert.deepStrictEqual([body[0].expression.value, body[0].expression.bigint], [12n, '12']);
  assert.deepStrictEqual(body[1].expression.regex, { pattern: 'a(b)', flags: 'gi' });
  assert.ok(body[1].expression.value instanceof RegExp);
  assert.deepStrictEqual(body[2].expression.quasis.map((q) => [q.value, q.tail]), [[{ raw: 't', cooked: 't' }, true]]);
  const [method, spread] = body[3].expression.properties;
  assert.deepStrictEqual([method.method, method.value.type, method.value.id, spread.type],
                         [true, 'FunctionExpression', null, 'SpreadElement']);

  // A syntax error tells where the engine gave up, also after characters outside the basic plane.
  for (const [src, pos] of [['foo(\n', 5], ['2e\n', 2], ["'\u{1F600}\u{1F600}' 2e\n", 9], ['a\n}', 2]]) {
    assert.throws(() => parse(src), (err) => err instanceof SyntaxError && err.pos === pos, src);
  }
}

// The recursive walker: visitors in front of the base ones, which go on through `c`.
{
  const tree = parse('function f() { g(1); } h(2);');
  const calls = [];
  recursive(tree, calls, {
    CallExpression(node, state, c) {
      state.push(node.callee.name);
      base.CallExpression(node, state, c);
    },
    Literal(node, state) { state.push(node.value); },
    FunctionDeclaration() {},
  });
  assert.deepStrictEqual(calls, ['h', 2]);
  const types = [];
  recursive(tree.body[1], null, { Statement: (node, st, c) => { types.push(node.type); c(node, st); } }, null, 'Statement');
  assert.deepStrictEqual(types, ['ExpressionStatement']);
}
