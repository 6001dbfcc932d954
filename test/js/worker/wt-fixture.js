// Helpers for the worker tests: promises for events and for a worker's end, and the runner
// that takes cases one after another under a deadline.
'use strict';
const assert = require('assert');
const { run } = require('../common/cases');
const { Worker } = require('worker_threads');

// The arguments of the emitter's next `name` event.
function once(emitter, name) {
  return new Promise((resolve) => emitter.once(name, (...args) => resolve(args)));
}

// A worker evaluating `source` (or running a file when options.eval is false), and a promise
// of its end: the exit code with the messages and errors it reported, in order.
function runWorker(source, options = {}) {
  const worker = new Worker(source, Object.assign({ eval: true }, options));
  const events = [];
  const messages = [];
  const errors = [];
  worker.on('online', () => events.push('online'));
  worker.on('message', (message) => {
    events.push('message');
    messages.push(message);
  });
  worker.on('error', (error) => {
    events.push('error');
    errors.push(error);
  });
  const ended = once(worker, 'exit').then(([code]) => {
    events.push('exit');
    return { code, events, messages, errors };
  });
  return { worker, ended };
}

module.exports = { assert, once, run, runWorker };
