'use strict';
// Entry of the packaged application that test-worker-packaged.sh builds. Its worker script,
// the module both require and the data file exist only as resources of the payload: the
// workers load and read them through the payload's virtual files. Prints "ok" at the end.
const assert = require('assert');
const path = require('path');
const { Worker } = require('worker_threads');

const results = [];
function start(filename, options) {
  const worker = new Worker(filename, options);
  worker.on('message', (message) => results.push(message));
  worker.on('error', (error) => {
    throw error;
  });
  return new Promise((resolve) => worker.on('exit', resolve));
}

Promise.all([
  start(path.join(__dirname, 'worker.js'), { workerData: 'file' }),
  start('./worker.js', { workerData: 'relative' }),
  start("require('worker_threads').parentPort.postMessage(require('./lib/shared').greet('eval'))",
        { eval: true }),
]).then((codes) => {
  assert.deepStrictEqual(codes, [0, 0, 0]);
  assert.deepStrictEqual(results.sort(), [
    'hello eval',
    `hello file from ${path.join(process.cwd(), 'worker.js')} with data resource`,
    `hello relative from ${path.join(process.cwd(), 'worker.js')} with data resource`,
  ]);
  console.log('ok');
});
