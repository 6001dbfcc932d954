// The engine shell's side of bench_console: `count` calls of print with the same short line,
// after a warm-up; prints "print: <ns> ns" on standard error.
//
//   js102 print.js <count>
const count = Number(scriptArgs[0]);
for (let i = 0; i < 20000; i++) print('hello world');
const start = performance.now();
for (let i = 0; i < count; i++) print('hello world');
printErr(`print: ${((performance.now() - start) * 1e6 / count).toFixed(0)} ns`);
