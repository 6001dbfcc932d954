'use strict';

// Tree searches over the trees of internal/deps/acorn/dist/acorn.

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

module.exports = {
  findNodeAround,
};
