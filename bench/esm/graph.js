// A graph of 500 small ES modules imported beside the same graph required as CommonJS, in one
// run: the time to load, link and run each (best of three fresh copies). The ES figure runs
// in a child started with --experimental-modules, which times both graphs itself.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const kModules = 500;
const kCopies = 3;

// Module i imports modules 2i+1 and 2i+2 where they exist; each exports 1 plus what it imports,
// so the root's value is the number of modules.
function writeGraph(dir) {
  fs.mkdirSync(dir);
  for (let i = 0; i < kModules; i++) {
    const deps = [2 * i + 1, 2 * i + 2].filter((d) => d < kModules);
    const esm = deps.map((d) => `import { v as v${d} } from './m${d}.mjs';`);
    esm.push(`export const v = 1${deps.map((d) => ` + v${d}`).join('')};`);
    fs.writeFileSync(path.join(dir, `m${i}.mjs`), esm.join('\n'));
    const cjs = deps.map((d) => `const v${d} = require('./m${d}.js').v;`);
    cjs.push(`exports.v = 1${deps.map((d) => ` + v${d}`).join('')};`);
    fs.writeFileSync(path.join(dir, `m${i}.js`), cjs.join('\n'));
  }
}

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

async function child(root) {
  let esm = Infinity;
  let cjs = Infinity;
  for (let copy = 0; copy < kCopies; copy++) {
    const dir = path.join(root, `copy${copy}`);
    writeGraph(dir);
    // Alternately first, so that neither always meets the colder engine.
    const timeImport = async () => {
      const start = seconds();
      const { v } = await import(`file://${encodeURI(dir)}/m0.mjs`);
      esm = Math.min(esm, seconds() - start);
      return v;
    };
    const timeRequire = () => {
      const start = seconds();
      const { v } = require(path.join(dir, 'm0.js'));
      cjs = Math.min(cjs, seconds() - start);
      return v;
    };
    let v;
    let required;
    if (copy % 2 === 0) {
      v = await timeImport();
      required = timeRequire();
    } else {
      required = timeRequire();
      v = await timeImport();
    }
    if (v !== kModules || required !== kModules) throw new Error(`graph value ${v}, ${required}`);
  }
  console.log(`${kModules} ES modules imported: ${(esm * 1e3).toFixed(1)} ms, the same graph ` +
              `required as CommonJS: ${(cjs * 1e3).toFixed(1)} ms (${(esm / cjs).toFixed(2)}x; ` +
              'target at most 1.5x)');
}

if (process.argv[2] === '--child') {
  child(process.argv[3]).catch((err) => {
    console.error(err);
    process.exit(1);
  });
} else {
  const root = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'zelk-bench-esm-'));
  try {
    const run = spawnSync(process.execPath,
                          ['--experimental-modules', __filename, '--child', root],
                          { stdio: ['ignore', 'inherit', 'pipe'] });
    if (run.status !== 0) {
      process.stderr.write(run.stderr);
      process.exitCode = 1;
    }
  } finally {
    removeTree(root);
  }
}

function removeTree(dir) {
  for (const name of fs.readdirSync(dir)) {
    const p = path.join(dir, name);
    if (fs.lstatSync(p).isDirectory()) removeTree(p);
    else fs.unlinkSync(p);
  }
  fs.rmdirSync(dir);
}
