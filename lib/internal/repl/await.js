'use strict';

// Top-level await in the REPL: input that awaits at its top level is rewritten into an async
// arrow function that is called at once. Declarations at the top become assignments, so that
// what they declare outlives the call, and the value of a last expression becomes the value of
// the call's promise.

const { parse } = require('internal/deps/acorn/dist/acorn');
const walk = require('internal/deps/acorn/dist/walk');

const noop = () => {};

const visitorsWithoutAncestors = {
  ClassDeclaration(node, state, c) {
    if (state.parent() === state.body) state.prepend(node, `${node.id.name}=`);
    walk.base.ClassDeclaration(node, state, c);
  },
  FunctionDeclaration(node, state) {
    // Its inside is not walked: an await or a return there is the function's own.
    state.prepend(node, `${node.id.name}=`);
  },
  FunctionExpression: noop,
  ArrowFunctionExpression: noop,
  MethodDefinition: noop,
  AwaitExpression(node, state, c) {
    state.containsAwait = true;
    walk.base.AwaitExpression(node, state, c);
  },
  ReturnStatement(node, state, c) {
    state.containsReturn = true;
    walk.base.ReturnStatement(node, state, c);
  },
  VariableDeclaration(node, state, c) {
    if (node.kind === 'var' || state.parent() === state.body) {
      const { declarations } = node;
      const several = declarations.length !== 1;
      state.replace(node.start, node.start + node.kind.length, several ? 'void (' : 'void');
      for (const decl of declarations) {
        state.prepend(decl, '(');
        state.append(decl, decl.init ? ')' : '=undefined)');
      }
      if (several) state.append(declarations[declarations.length - 1], ')');
    }
    walk.base.VariableDeclaration(node, state, c);
  },
};

// Every visitor keeps the stack of enclosing nodes, the node itself on top.
const visitors = {};
for (const type of Object.keys(visitorsWithoutAncestors)) {
  visitors[type] = (node, state, c) => {
    const own = state.ancestors[state.ancestors.length - 1] !== node;
    if (own) state.ancestors.push(node);
    visitorsWithoutAncestors[type](node, state, c);
    if (own) state.ancestors.pop();
  };
}
for (const type of Object.keys(walk.base)) {
  if (visitors[type] !== undefined) continue;
  visitors[type] = (node, state, c) => {
    const own = state.ancestors[state.ancestors.length - 1] !== node;
    if (own) state.ancestors.push(node);
    walk.base[type](node, state, c);
    if (own) state.ancestors.pop();
  };
}

// The rewritten source, or null when `src` is to be compiled as it is.
function processTopLevelAwait(src) {
  const wrapped = `(async () => { ${src} })()`;
  // One element a code unit, so that edits go by the parser's offsets.
  const wrappedArray = wrapped.split('');
  let root;
  try {
    root = parse(wrapped, { ecmaVersion: 10 });
  } catch (err) {
    return null;
  }
  const body = root.body[0].expression.callee.body;
  const state = {
    body,
    ancestors: [],
    containsAwait: false,
    containsReturn: false,
    parent() {
      return this.ancestors[this.ancestors.length - 2];
    },
    replace(from, to, str) {
      for (let i = from; i < to; i++) wrappedArray[i] = '';
      if (from === to) str += wrappedArray[from];
      wrappedArray[from] = str;
    },
    prepend(node, str) {
      wrappedArray[node.start] = str + wrappedArray[node.start];
    },
    append(node, str) {
      wrappedArray[node.end - 1] += str;
    },
  };

  walk.recursive(body, state, visitors);

  // Nothing awaited, or a top-level return that the rewrite would make legal.
  if (!state.containsAwait || state.containsReturn) return null;

  const last = body.body[body.body.length - 1];
  if (last.type === 'ExpressionStatement') {
    // The value of the last expression becomes the value of the promise.
    state.prepend(last, 'return (');
    state.append(last.expression, ')');
  }

  return wrappedArray.join('');
}

module.exports = {
  processTopLevelAwait,
};
