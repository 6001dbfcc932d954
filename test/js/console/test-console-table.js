'use strict';
// console.table: the drawn boxes for arrays of objects, primitives, Maps, Sets and iterators.
const assert = require('assert');
const { Console } = require('console');

const out = { chunks: [], write(chunk) { this.chunks.push(chunk); return true; } };
const c = new Console(out);
function table(...args) {
  out.chunks.length = 0;
  c.table(...args);
  return out.chunks.join('');
}
const lines = (...rows) => `${rows.join('\n')}\n`;

assert.strictEqual(table([{ a: 1 }, { b: 2 }]), lines(
  '┌─────────┬───┬───┐',
  '│ (index) │ a │ b │',
  '├─────────┼───┼───┤',
  '│    0    │ 1 │   │',
  '│    1    │   │ 2 │',
  '└─────────┴───┴───┘'));

assert.strictEqual(table(5), '5\n');
assert.strictEqual(table(null), 'null\n');

assert.strictEqual(table(['x', { a: 'long text' }]), lines(
  '┌─────────┬─────────────┬────────┐',
  '│ (index) │      a      │ Values │',
  '├─────────┼─────────────┼────────┤',
  "│    0    │             │  'x'   │",
  "│    1    │ 'long text' │        │",
  '└─────────┴─────────────┴────────┘'));

assert.strictEqual(table({ r1: { a: 1, b: 2 }, r2: { a: 3, c: 4 } }, ['a']), lines(
  '┌─────────┬───┐',
  '│ (index) │ a │',
  '├─────────┼───┤',
  '│   r1    │ 1 │',
  '│   r2    │ 3 │',
  '└─────────┴───┘'));

assert.strictEqual(table(new Map([['k', { x: 1 }]])), lines(
  '┌───────────────────┬─────┬──────────┐',
  '│ (iteration index) │ Key │  Values  │',
  '├───────────────────┼─────┼──────────┤',
  "│         0         │ 'k' │ { x: 1 } │",
  '└───────────────────┴─────┴──────────┘'));

const setTable = lines(
  '┌───────────────────┬────────┐',
  '│ (iteration index) │ Values │',
  '├───────────────────┼────────┤',
  '│         0         │   1    │',
  '│         1         │   2    │',
  '└───────────────────┴────────┘');
assert.strictEqual(table(new Set([1, 2])), setTable);
assert.strictEqual(table(new Set([1, 2]).values()), setTable);
assert.strictEqual(table(new Map([[9, 1], [8, 2]]).values()), setTable);
assert.strictEqual(table(new Map([['k', 1]]).entries()).includes('│ (iteration index) │ Key │ Values │'), true);

// Cells: nested values at depth 0, objects with many keys by name only, arrays cut at 3.
assert.strictEqual(table([{ o: { a: { b: 1 } }, m: { a: 1, b: 2, c: 3 }, l: [1, 2, 3, 4] }]), lines(
  '┌─────────┬─────────────────┬──────────┬──────────────────────────────┐',
  '│ (index) │        o        │    m     │              l               │',
  '├─────────┼─────────────────┼──────────┼──────────────────────────────┤',
  '│    0    │ { a: [Object] } │ [Object] │ [ 1, 2, 3, ... 1 more item ] │',
  '└─────────┴─────────────────┴──────────┴──────────────────────────────┘'));

assert.throws(() => c.table([], 'a'), { code: 'ERR_INVALID_ARG_TYPE' });
