'use strict';

// The inspector from script: in-process protocol sessions, and the IO side that remote
// debuggers reach.

const EventEmitter = require('events');
const {
  ERR_INSPECTOR_ALREADY_CONNECTED,
  ERR_INSPECTOR_CLOSED,
  ERR_INSPECTOR_NOT_AVAILABLE,
  ERR_INSPECTOR_NOT_CONNECTED,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_CALLBACK
} = require('internal/errors').codes;

const { internalBinding } = require('internal/bootstrap/loaders');

const binding = process.binding('inspector');

// Sessions belong to the main thread's agent.
if (typeof binding.Connection !== 'function' || internalBinding('worker').threadId !== 0)
  throw new ERR_INSPECTOR_NOT_AVAILABLE();

// Per session: the binding's connection (null while disconnected), the id of the next request
// and the callbacks waiting for answers, by request id.
const state = new WeakMap();

function deliver(session, text) {
  const message = JSON.parse(text);
  try {
    if (message.id) {
      const { pending } = state.get(session);
      const callback = pending.get(message.id);
      pending.delete(message.id);
      if (callback !== undefined)
        callback(message.error || null, message.result || null);
      return;
    }
    session.emit(message.method, message);
    session.emit('inspectorNotification', message);
  } catch (err) {
    // A listener that throws is reported, and the session goes on.
    process.emitWarning(err);
  }
}

class Session extends EventEmitter {
  constructor() {
    super();
    state.set(this, { connection: null, nextId: 1, pending: new Map() });
  }

  connect() {
    const own = state.get(this);
    if (own.connection !== null)
      throw new ERR_INSPECTOR_ALREADY_CONNECTED('The inspector session');
    own.connection = new binding.Connection((text) => deliver(this, text));
  }

  post(method, params, callback) {
    if (typeof method !== 'string')
      throw new ERR_INVALID_ARG_TYPE('method', 'string', method);
    if (callback === undefined && typeof params === 'function') {
      callback = params;
      params = null;
    }
    if (params && typeof params !== 'object')
      throw new ERR_INVALID_ARG_TYPE('params', 'Object', params);
    if (callback && typeof callback !== 'function')
      throw new ERR_INVALID_CALLBACK();

    const own = state.get(this);
    if (own.connection === null)
      throw new ERR_INSPECTOR_NOT_CONNECTED();
    const id = own.nextId++;
    const request = params ? { id, method, params } : { id, method };
    if (callback)
      own.pending.set(id, callback);
    // Answers given at once reach their callbacks before this returns.
    own.connection.dispatch(JSON.stringify(request));
  }

  disconnect() {
    const own = state.get(this);
    if (own.connection === null)
      return;
    own.connection.disconnect();
    own.connection = null;
    for (const callback of own.pending.values())
      process.nextTick(callback, new ERR_INSPECTOR_CLOSED());
    own.pending.clear();
    own.nextId = 1;
  }
}

module.exports = {
  open(port, host, wait) {
    binding.open(port, host, !!wait);
  },
  close: process._debugEnd,
  url: binding.url,
  // The engine's own console: what it prints reaches inspector frontends only.
  console: require('internal/process/per_thread').originalConsole,
  Session
};
