'use strict';

// Runs a callback with a connected in-process inspector session, for built-in modules that ask
// the inspector one thing (the REPL: its context's id and lexical names).

const { internalBinding } = require('internal/bootstrap/loaders');

let session;

// The inspector is there when the build has it, on the main thread, and its module loads.
function inspectorPresent() {
  return process.config.variables.v8_enable_inspector === 1 &&
         internalBinding('worker').threadId === 0;
}

// cb(session)'s result, or onError()'s when there is no inspector or the session fails.
function sendInspectorCommand(cb, onError) {
  if (!inspectorPresent()) return onError();
  try {
    if (session === undefined) {
      const { Session } = require('inspector');
      session = new Session();
    }
    session.connect();
    try {
      return cb(session);
    } finally {
      session.disconnect();
    }
  } catch (e) {
    return onError();
  }
}

module.exports = {
  sendInspectorCommand,
};
