'use strict';

// Runs a callback with a connected inspector session, for built-in modules (the REPL's
// completions).

const { internalBinding } = require('internal/bootstrap/loaders');

const hasInspector = process.config.variables.v8_enable_inspector === 1 &&
  internalBinding('worker').threadId === 0;

let session;

// Returns cb(session) with the session connected for the call, or onError() when there is no
// inspector or connecting, the callback or disconnecting throws.
function sendInspectorCommand(cb, onError) {
  if (!hasInspector)
    return onError();
  if (session === undefined) {
    const { Session } = require('inspector');
    session = new Session();
  }
  try {
    session.connect();
    try {
      return cb(session);
    } finally {
      session.disconnect();
    }
  } catch (err) {
    return onError();
  }
}

module.exports = { sendInspectorCommand };
