'use strict';
// A session's back end under collections at many different places: children connect a
// session, announce a vm context, evaluate and throw, each with the stress mode's full
// collections spaced otherwise (a value made and left unrooted while the next was made
// corrupted the heap at only some spacings).
const assert = require('assert');
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const child = path.join(process.cwd(), 'child.js');
fs.writeFileSync(child, `
const inspector = require('inspector');
const vm = require('vm');
const session = new inspector.Session();
session.connect();
session.post('Runtime.enable');
vm.createContext({}, { name: 'spacing' });
session.post('Runtime.evaluate', { expression: 'throw new Error("thrown")' });
session.post('Runtime.evaluate', { expression: '6 * 7' }, (err, { result }) => {
  if (result.value !== 42) process.exit(2);
});
session.disconnect();
`);

function run(interval) {
  const env = Object.assign({}, process.env,
                            { ZELK_GC_STRESS: '1', ZELK_GC_STRESS_INTERVAL: String(interval) });
  return new Promise((resolve) => {
    const proc = spawn(process.execPath, [child], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr += d; });
    proc.on('close', (code, signal) => resolve({ interval, code, signal, stderr }));
  });
}

(async () => {
  const intervals = [];
  for (let i = 30; i < 130; i++) intervals.push(i);
  const failed = [];
  const workers = Array.from({ length: 4 }, async () => {
    while (intervals.length > 0) {
      const result = await run(intervals.shift());
      if (result.code !== 0) failed.push(result);
    }
  });
  await Promise.all(workers);
  assert.deepStrictEqual(failed, []);
})().catch((err) => process.nextTick(() => { throw err; }));
