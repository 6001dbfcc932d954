// Flags: --experimental-worker
'use strict';
// An executable whose payload is plain code, not the packager's (the format allows any), starts
// workers that run only their own scripts: the payload's code, the application's main code,
// runs once, on the main thread, and is not run again by each worker (which would start workers
// of its own, without end).
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const code = Buffer.from(`
const { Worker, isMainThread } = require('worker_threads');
console.log('main code, main thread: ' + isMainThread);
const script = "require('worker_threads').parentPort.postMessage('worker script ran')";
new Worker(script, { eval: true }).on('message', (text) => {
  console.log(text);
  new Worker(script, { eval: true }).on('message', console.log);
});
`);
const footer = Buffer.alloc(32);
footer.write('<ovix~~sentinel>', 0, 'latin1');
footer.writeDoubleLE(code.length, 16);
footer.writeDoubleLE(0, 24);
const runtime = fs.readFileSync(path.join(path.dirname(process.execPath), 'zelk'));
fs.writeFileSync('bare', Buffer.concat([runtime, code, footer]), { mode: 0o755 });

const child = spawnSync(path.resolve('bare'), ['--experimental-worker'],
                        { encoding: 'utf8', timeout: 30000 });
assert.strictEqual(child.status, 0, `status ${child.status} ${child.signal}: ${child.stderr}`);
assert.strictEqual(child.stdout,
                   'main code, main thread: true\nworker script ran\nworker script ran\n');
