'use strict';
// The script side of bench_console: `count` calls of console.log with a short line, after a
// warm-up, to whatever standard output is; prints "console.log: <ns> ns" on standard error.
//
//   console.js <count>
const count = Number(process.argv[2]);
for (let i = 0; i < 20000; i++) console.log('hello world');
const start = process.hrtime.bigint();
for (let i = 0; i < count; i++) console.log('hello world');
const ns = Number(process.hrtime.bigint() - start) / count;
process.stderr.write(`console.log: ${ns.toFixed(0)} ns\n`);
