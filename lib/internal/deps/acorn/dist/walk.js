'use strict';

// Tree walks over the trees of internal/deps/acorn/dist/acorn.

function makeTest(test) {
  if (typeof test === 'string') return (type) => type === test;
  if (!test) return () => true;
  return test;
}

function isNode(value) {
  return value !== null && typeof value === 'object' && typeof value.type === 'string' &&
         typeof value.start === 'number';
}

// The child nodes of `node` in source order.
function children(node) {
  const out = [];
  for (const key of Object.keys(node)) {
    const value = node[key];
    if (Array.isArray(value)) {
      for (const item of value) if (isNode(item)) out.push(item);
    } else if (isNode(value)) {
      out.push(value);
    }
  }
  return out.sort((a, b) => a.start - b.start);
}

// The innermost node passing `test` whose range holds `pos`, as { node, state }.
function findNodeAround(node, pos, test, base, state) {
  const matches = makeTest(test);
  const visit = (n) => {
    if (n.start > pos || n.end < pos) return undefined;
    for (const child of children(n)) {
      const found = visit(child);
      if (found !== undefined) return found;
    }
    return matches(n.type, n) ? n : undefined;
  };
  const found = visit(node);
  return found === undefined ? undefined : { node: found, state };
}

// The child fields of each node type, in the order a walk visits them.
const childKeys = {
  Program: ['body'],
  ExpressionStatement: ['expression'],
  BlockStatement: ['body'],
  StaticBlock: ['body'],
  EmptyStatement: [],
  DebuggerStatement: [],
  WithStatement: ['object', 'body'],
  ReturnStatement: ['argument'],
  LabeledStatement: ['body'],
  BreakStatement: [],
  ContinueStatement: [],
  IfStatement: ['test', 'consequent', 'alternate'],
  SwitchStatement: ['discriminant', 'cases'],
  SwitchCase: ['test', 'consequent'],
  ThrowStatement: ['argument'],
  TryStatement: ['block', 'handler', 'finalizer'],
  CatchClause: ['param', 'body'],
  WhileStatement: ['test', 'body'],
  DoWhileStatement: ['body', 'test'],
  ForStatement: ['init', 'test', 'update', 'body'],
  ForInStatement: ['left', 'right', 'body'],
  ForOfStatement: ['left', 'right', 'body'],
  FunctionDeclaration: ['id', 'params', 'body'],
  VariableDeclaration: ['declarations'],
  VariableDeclarator: ['id', 'init'],
  ClassDeclaration: ['id', 'superClass', 'body'],
  ClassExpression: ['id', 'superClass', 'body'],
  ClassBody: ['body'],
  MethodDefinition: ['key', 'value'],
  PropertyDefinition: ['key', 'value'],
  Identifier: [],
  PrivateIdentifier: [],
  Literal: [],
  ThisExpression: [],
  Super: [],
  ArrayExpression: ['elements'],
  ObjectExpression: ['properties'],
  Property: ['key', 'value'],
  FunctionExpression: ['id', 'params', 'body'],
  ArrowFunctionExpression: ['params', 'body'],
  UnaryExpression: ['argument'],
  UpdateExpression: ['argument'],
  BinaryExpression: ['left', 'right'],
  LogicalExpression: ['left', 'right'],
  AssignmentExpression: ['left', 'right'],
  MemberExpression: ['object', 'property'],
  ChainExpression: ['expression'],
  ConditionalExpression: ['test', 'consequent', 'alternate'],
  CallExpression: ['callee', 'arguments'],
  NewExpression: ['callee', 'arguments'],
  SequenceExpression: ['expressions'],
  YieldExpression: ['argument'],
  AwaitExpression: ['argument'],
  TemplateLiteral: ['quasis', 'expressions'],
  TemplateElement: [],
  TaggedTemplateExpression: ['tag', 'quasi'],
  MetaProperty: [],
  ImportExpression: ['source'],
  SpreadElement: ['argument'],
  RestElement: ['argument'],
  ObjectPattern: ['properties'],
  ArrayPattern: ['elements'],
  AssignmentPattern: ['left', 'right'],
};

// The default visitors: each visits the node's children, through the walk's callback `c`.
const base = {};
for (const type of Object.keys(childKeys)) {
  const keys = childKeys[type];
  base[type] = (node, state, c) => {
    for (const key of keys) {
      const value = node[key];
      if (Array.isArray(value)) {
        for (const item of value) if (item !== null) c(item, state);
      } else if (value !== null && value !== undefined) {
        c(value, state);
      }
    }
  };
}
// Names that callers may use to visit any node of a family: they look at the node's own type.
for (const family of ['Statement', 'Expression', 'Pattern', 'Function', 'Class']) {
  base[family] = (node, state, c) => c(node, state);
}

// Walks `node` with the visitors `funcs` (type -> (node, state, c)) in front of `baseVisitor`;
// a visitor walks on by calling c(child, state[, type to visit it as]).
function recursive(node, state, funcs, baseVisitor, override) {
  const visitor = Object.assign(Object.create(baseVisitor || base), funcs);
  const c = (n, st, type) => {
    const visit = visitor[type || n.type];
    if (visit === undefined) {
      // A type this table does not know: its children by their source order.
      for (const child of children(n)) c(child, st);
    } else {
      visit(n, st, c);
    }
  };
  c(node, state, override);
}

module.exports = {
  base,
  findNodeAround,
  recursive,
  // For the parser layer, which settles a node's range over its children.
  children,
  isNode,
};
