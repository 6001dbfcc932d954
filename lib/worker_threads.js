'use strict';

// Threads that run scripts of their own and exchange messages with their parent. Public only
// with --experimental-worker. In a worker, `parentPort` and `workerData` are set once its
// parent's start message has arrived.

const {
  isMainThread,
  MessagePort,
  MessageChannel,
  threadId,
  Worker,
} = require('internal/worker');

module.exports = {
  isMainThread,
  MessagePort,
  MessageChannel,
  threadId,
  Worker,
  parentPort: null,
};
