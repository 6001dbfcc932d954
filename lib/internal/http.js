'use strict';

// What the HTTP/1 and HTTP/2 scripts share: the symbol of an outgoing message's header map,
// the 'drain' forwarder of a connection, and the cached Date header text.

const { setUnrefTimeout } = require('internal/timers');

let dateCache;

// The text changes on each second boundary; an unreferenced timer clears it then, so it is
// made at most once a second and keeps no process alive.
function utcDate() {
  if (!dateCache) {
    const d = new Date();
    dateCache = d.toUTCString();
    setUnrefTimeout(resetCache, 1000 - d.getMilliseconds());
  }
  return dateCache;
}

function resetCache() {
  dateCache = undefined;
}

// A connection's 'drain' is its current message's.
function ondrain() {
  const msg = this._httpMessage;
  if (msg) msg.emit('drain');
}

module.exports = {
  outHeadersKey: Symbol('outHeadersKey'),
  ondrain,
  utcDate,
};
