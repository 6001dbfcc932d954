// The REPL fed 10,000 piped lines (assignments, arithmetic, object literals and a three-line
// function every 100 lines) on standard input, standard output on /dev/null, wall time from start to
// "exit" beside one loop over the same inputs of vm.runInContext plus util.inspect, in one run.
// First the share of what loading domain switches on for the whole process (its async hook and
// the engine's promise events): the same pipe read line by line by readline and evaluated by
// the loop's two calls, without and with a domain made first.
'use strict';
const { fork } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const kLines = 10000;

// The inputs: a line each, or the three lines of a function.
function inputs() {
  const out = [];
  let lines = 0;
  for (let i = 0; lines < kLines; i++) {
    if (i % 100 === 99) {
      out.push([`function f${i}(x) {`, `  return x * ${i};`, '}']);
      lines += 3;
      continue;
    }
    switch (i % 3) {
      case 0: out.push([`var v${i} = ${i}`]); break;
      case 1: out.push([`${i} * 3 + (${i} % 7) / 2`]); break;
      default: out.push([`{ id: ${i}, name: 'n${i}', tags: [${i}, ${i + 1}] }`]); break;
    }
    lines++;
  }
  return out;
}

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

const mode = process.argv[2];
if (mode !== undefined) {
  // A child: standard input is the piped lines, standard output /dev/null.
  const vm = require('vm');
  const util = require('util');
  const start = seconds();
  const done = () => process.send({ seconds: seconds() - start }, () => process.exit(0));
  if (mode === 'repl') {
    const repl = require('repl');
    repl.start({ input: process.stdin, output: process.stdout, terminal: false }).on('exit', done);
  } else if (mode === 'loop') {
    const context = vm.createContext();
    const output = fs.openSync('/dev/null', 'w');
    for (const unit of inputs()) {
      const code = unit.join('\n');
      const source = code.startsWith('{') ? `(${code})` : code;
      fs.writeSync(output, `${util.inspect(vm.runInContext(source, context))}\n`);
    }
    done();
  } else {
    if (mode === 'readline-domain') require('domain').create();
    const context = vm.createContext();
    const rl = require('readline').createInterface({ input: process.stdin, terminal: false });
    let pending = '';
    rl.on('line', (line) => {
      pending += `${line}\n`;
      if (pending.startsWith('function') && line !== '}') return;
      const source = pending.startsWith('{') ? `(${pending})` : pending;
      pending = '';
      process.stdout.write(`${util.inspect(vm.runInContext(source, context))}\n`);
    });
    rl.on('close', done);
  }
  return;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-repl-'));
const file = path.join(dir, 'lines.js');
fs.writeFileSync(file, `${inputs().map((unit) => unit.join('\n')).join('\n')}\n`);

function run(which) {
  return new Promise((resolve, reject) => {
    const input = fs.openSync(file, 'r');
    const child = fork(__filename, [which], { stdio: [input, 'ignore', 'inherit', 'ipc'] });
    fs.closeSync(input);
    child.once('message', (m) => resolve(m.seconds));
    child.once('exit', (code) => { if (code !== 0) reject(new Error(`${which} exited ${code}`)); });
  });
}

// Best of five, the kinds taking turns so that the machine's load falls on all of them.
async function main() {
  const kinds = ['loop', 'repl', 'readline', 'readline-domain'];
  const best = {};
  for (let round = 0; round < 5; round++) {
    for (const kind of kinds) best[kind] = Math.min(best[kind] || Infinity, await run(kind));
  }
  const ms = (s) => `${(s * 1000).toFixed(0)} ms`;
  const share = (best['readline-domain'] - best.readline) / best.repl;
  console.log(`readline + vm.runInContext + util.inspect over the pipe: ${ms(best.readline)}, ` +
              `with domain's async hook and promise events on: ${ms(best['readline-domain'])} ` +
              `(${(share * 100).toFixed(1)}% of the REPL's time)`);
  console.log(`repl.start on ${kLines} piped lines: ${ms(best.repl)}; ` +
              `one vm.runInContext + util.inspect loop: ${ms(best.loop)} ` +
              `(${(best.repl / best.loop).toFixed(2)}x the loop, target at most 2x)`);
  fs.unlinkSync(file);
  fs.rmdirSync(dir);
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
