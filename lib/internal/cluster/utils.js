'use strict';

// The cluster protocol's messages: internal "ZELK_CLUSTER" messages over the IPC channel, each
// numbered, and answers matched to the callback of the message they answer.

// Listening handles of the master by key, shared by the master module and its handle kinds.
const handles = new Map();

// Reply callbacks by the number of the message that wants the reply.
const callbacks = new Map();
let seq = 0;

// Sends a cluster message on `proc`'s channel; `cb(reply, handle)` gets the answer to it.
// A write that fails means that the other side has just gone; its end of the channel, which
// follows, is what counts, not an error nobody could handle.
function sendHelper(proc, message, handle, cb) {
  if (!proc.connected) return false;
  message = Object.assign({ cmd: 'ZELK_CLUSTER' }, message, { seq });
  if (typeof cb === 'function') callbacks.set(seq, cb);
  seq += 1;
  return proc.send(message, handle, { swallowErrors: true });
}

// An internalMessage listener for `worker` that gives cluster messages to `cb`, or to the
// callback waiting for the answer when the message is one.
function internal(worker, cb) {
  return function onInternalMessage(message, handle) {
    if (message.cmd !== 'ZELK_CLUSTER') return;
    let fn = cb;
    if (message.ack !== undefined) {
      const callback = callbacks.get(message.ack);
      if (callback !== undefined) {
        fn = callback;
        callbacks.delete(message.ack);
      }
    }
    fn.call(worker, message, handle);
  };
}

module.exports = { sendHelper, internal, handles };
