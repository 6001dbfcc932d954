// require of 1,000 small CommonJS modules beside the engine's own shell (js102) reading each
// of the same files and compiling it in a function wrapper, then running it: the part of a
// require that no module loader can skip. Each side loads a fresh copy of the modules (no
// compile cache of either survives from one copy to the next), best of three; the target is
// at most 2x the shell.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const kModules = 1000;
const kCopies = 3;

function writeModules(dir) {
  fs.mkdirSync(dir);
  for (let i = 0; i < kModules; i++) {
    fs.writeFileSync(path.join(dir, `m${i}.js`),
                     `'use strict';\nconst value = ${i};\n` +
                     `module.exports = { value, next() { return value + 1; } };\n`);
  }
}

const shellLoop = `
const dir = scriptArgs[0];
const start = performance.now();
let sum = 0;
for (let i = 0; i < ${kModules}; i++) {
  const filename = dir + '/m' + i + '.js';
  const wrapper = new Function('exports', 'require', 'module', '__filename', '__dirname',
                               os.file.readFile(filename));
  const module = { exports: {} };
  wrapper.call(module.exports, module.exports, null, module, filename, dir);
  sum += module.exports.value;
}
if (sum !== ${kModules * (kModules - 1) / 2}) throw new Error('sum ' + sum);
print((performance.now() - start).toFixed(2));
`;

function requireAll(dir) {
  const start = process.hrtime.bigint();
  let sum = 0;
  for (let i = 0; i < kModules; i++) sum += require(path.join(dir, `m${i}.js`)).value;
  if (sum !== kModules * (kModules - 1) / 2) throw new Error(`sum ${sum}`);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-bench-require-'));
try {
  const shellScript = path.join(root, 'shell.js');
  fs.writeFileSync(shellScript, shellLoop);
  let zelkBest = Infinity;
  let shellBest = Infinity;
  for (let copy = 0; copy < kCopies; copy++) {
    const dir = path.join(root, `copy${copy}`);
    writeModules(dir);
    zelkBest = Math.min(zelkBest, requireAll(dir));
    const shellDir = path.join(root, `shell${copy}`);
    writeModules(shellDir);
    const shell = spawnSync('js102', [shellScript, shellDir], { encoding: 'utf8' });
    if (shell.status !== 0) throw new Error(`js102: ${shell.stderr || shell.error}`);
    shellBest = Math.min(shellBest, Number(shell.stdout));
  }
  const ratio = zelkBest / shellBest;
  console.log(`require of ${kModules} modules: ${zelkBest.toFixed(1)} ms beside js102 reading ` +
              `and compiling them in a function wrapper ${shellBest.toFixed(1)} ms: ` +
              `${ratio.toFixed(1)}x (target at most 2x: ${ratio <= 2 ? 'met' : 'missed'})`);
} finally {
  fs.rmSync ? fs.rmSync(root, { recursive: true }) : spawnSync('rm', ['-rf', root]);
}
