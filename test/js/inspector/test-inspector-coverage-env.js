'use strict';
// Coverage counted from the first script for ZELK_V8_COVERAGE: one file at exit, also after
// process.exit(), holding this run's call counts.
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const child = path.join(process.cwd(), 'child.js');
fs.writeFileSync(child, `
function counted() { return 1; }
for (let i = 0; i < 4; i++) counted();
if (process.argv[2] === 'exit') process.exit(3);
`);

for (const [mode, code] of [['exit', 3], ['end', 0]]) {
  fs.mkdirSync(mode);
  const dir = path.join(mode, 'coverage');  // made by the child
  const env = Object.assign({}, process.env, { ZELK_V8_COVERAGE: dir });
  const result = spawnSync(process.execPath, [child, mode], { env });
  assert.strictEqual(result.status, code, result.stderr.toString());
  const files = fs.readdirSync(dir);
  assert.strictEqual(files.length, 1, files);
  assert(/^coverage-\d+-\d+\.json$/.test(files[0]), files[0]);
  const { result: scripts } = JSON.parse(fs.readFileSync(path.join(dir, files[0]), 'utf8'));
  const mine = scripts.find((s) => s.url.endsWith('child.js'));
  assert(mine, scripts.map((s) => s.url).join());
  const fn = mine.functions.find((f) => f.functionName === 'counted');
  assert.strictEqual(fn.ranges[0].count, 4);
}
