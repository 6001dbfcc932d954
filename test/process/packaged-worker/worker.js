'use strict';
// The worker script of the packaged application: a resource only.
const fs = require('fs');
const { parentPort, workerData } = require('worker_threads');
const { greet } = require('./lib/shared');

const data = fs.readFileSync(`${__dirname}/lib/data.txt`, 'utf8').trim();
parentPort.postMessage(`${greet(workerData)} from ${__filename} with ${data}`);
