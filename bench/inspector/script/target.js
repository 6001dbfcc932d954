'use strict';
// The bench's target. With a count: on the first line of standard input it makes that many
// user timing marks (trace events when their category records) and prints "done"; with
// "exit" it then ends, otherwise it stays until standard input ends. With "heap" it keeps a
// million small objects for the frontend to take a snapshot of.
const { performance } = require('perf_hooks');
if (process.argv[2] === 'heap') {
  global.kept = [];
  for (let i = 0; i < 1e6; i++) global.kept.push({ n: i });
}
const count = Number(process.argv[2]) || 0;
const exitAfter = process.argv[3] === 'exit';
process.stdin.on('data', () => {
  for (let i = 0; i < count; i++) performance.mark('bench-mark');
  console.log('done');
  if (exitAfter) process.exit(0);
});
process.stdin.on('end', () => process.exit(0));
console.log('ready');
