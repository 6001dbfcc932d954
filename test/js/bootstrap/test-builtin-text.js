// Built-in modules are compiled from the executable's cache without a copy of their text; the
// text still serves wherever script sees it: function sources and the lines of stack frames.
'use strict';
const { check } = require('../common/check');
const natives = process.binding('natives');

for (const [id, fn] of [['path', require('path').join], ['events', require('events').prototype.emit],
  ['buffer', require('buffer').Buffer.alloc], ['internal/util/inspect', require('util').inspect]]) {
  const text = fn.toString();
  check(text.length > 20 && natives[id].includes(text), true, `${id}: function text`);
}

// Frames point at the code: here where alloc calls the size check that throws.
let frame;
try {
  require('buffer').Buffer.alloc(-1);
} catch (err) {
  frame = err.stack.split('\n').find((line) => line.includes('(buffer.js:'));
}
const [, line, column] = /buffer\.js:(\d+):(\d+)/.exec(frame);
const lines = ('\n' + natives.buffer).split('\n');
const call = lines[line].indexOf('assertSize(size)');
check(call >= 0 && column - 1 >= call && column - 1 <= call + 'assertSize('.length, true,
      `buffer.js:${line}:${column} is the call: ${lines[line]}`);
