// The inspector back end's frame: sessions, the routing of their requests to the methods the
// domains define (protocol.js) and the back end's entry points, which the engine layer calls
// with the natives of `host` (engine/src/debugger/backend.cc). Every file runs in one private
// global beside a Debugger, so nothing here is reachable from the debuggee's script.
'use strict';

// Scripts of the back end itself (its helpers compiled into debuggee globals) carry this
// prefix: they are never reported, profiled, covered or paused in.
const kInternalURLPrefix = 'zelk:inspector/';

// Messages go out in ASCII, every other character escaped, as the transport expects of them.
function asciiJSON(value) {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`);
}

// ----- Contexts -----
// What the embedder said of each context it reported. The context itself stays with the
// engine layer (held weakly there): `host.contextGlobal(id)` gives its global while it lives.

const contexts = new Map();

function contextDescription(record) {
  let auxData;
  try {
    auxData = record.auxData ? JSON.parse(record.auxData) : undefined;
  } catch (e) {
    auxData = undefined;
  }
  const description = { id: record.id, origin: record.origin, name: record.name };
  if (auxData !== undefined) description.auxData = auxData;
  return description;
}

// ----- Sessions -----

const sessions = new Map();

class Session {
  constructor(id, group) {
    this.id = id;
    this.group = group;
    this.dbg = null;
    this.detached = false;
    this.runtimeEnabled = false;
    this.debuggerEnabled = false;
    this.profilerEnabled = false;
    this.heapProfilerEnabled = false;
    this.objects = new ObjectStore();
    this.initDebuggerState();
    this.initProfilerState();
  }

  // The session's Debugger, made on first use, with every live context of the group as a
  // debuggee.
  debugger() {
    if (this.dbg) return this.dbg;
    const dbg = new Debugger();
    dbg.uncaughtExceptionHook = hook((e) => {
      host.log(`inspector back end: ${e && e.stack ? e.stack : e}`);
      return undefined;
    });
    this.dbg = dbg;
    for (const record of contexts.values()) {
      if (record.group === this.group) this.addDebuggee(record.id);
    }
    return dbg;
  }

  addDebuggee(contextId) {
    const global = host.contextGlobal(contextId);
    if (!global) return null;
    const dbg = this.debugger();
    try {
      return dbg.addDebuggee(global);
    } catch (e) {
      // A global with a proxy in front (a vm context's) reaches this compartment as its proxy,
      // which the Debugger does not take for the global: find it among the engine's globals.
      for (const candidate of dbg.findAllGlobals()) {
        if (this.contextIdOfGlobal(candidate) === contextId) return dbg.addDebuggee(candidate);
      }
      return null;
    }
  }

  // The Debugger.Object of a context's global, or null once the context is gone.
  globalOf(contextId) {
    const record = contexts.get(contextId);
    if (!record || record.group !== this.group) return null;
    return this.addDebuggee(contextId);
  }

  // The context a frontend names, or the group's default one.
  contextFor(contextId) {
    if (contextId !== undefined) {
      const gw = this.globalOf(contextId);
      if (!gw) throw serverError('Cannot find context with specified id');
      return { id: contextId, global: gw };
    }
    const id = host.defaultContext(this.group);
    const gw = id ? this.globalOf(id) : null;
    if (!gw) throw serverError('Cannot find default execution context');
    return { id, global: gw };
  }

  contextIdOfGlobal(gw) {
    return gw ? host.contextIdOf(gw.unsafeDereference()) : 0;
  }

  respond(id, result) {
    this.send(id, asciiJSON({ id, result: result === undefined ? {} : result }));
  }

  respondError(id, error) {
    const body = { code: error.code, message: error.message };
    if (error.data) body.data = error.data;
    const message = { error: body };
    if (id !== undefined) message.id = id;
    this.send(id === undefined ? null : id, asciiJSON(message));
  }

  notify(method, params) {
    this.send(null, asciiJSON({ method, params: params === undefined ? {} : params }));
  }

  // An answer to `callId`, or a notification when it is null.
  send(callId, text) {
    if (this.detached) return;
    if (hookDepth && relayOutput(this, callId, text)) return;
    if (callId === null) host.notify(this.id, text);
    else host.respond(this.id, callId, text);
  }

  // The relay (natives.cc) in the group's default context, as this session's Debugger calls
  // it; null without a Debugger or a live default context.
  relayFunction() {
    if (!this.dbg) return null;
    const contextId = host.defaultContext(this.group);
    if (this.relay && this.relay.contextId === contextId && host.contextGlobal(contextId)) {
      return this.relay.fn;
    }
    this.relay = null;
    const gw = contextId ? this.globalOf(contextId) : null;
    const made = gw ? host.relayIn(contextId) : null;
    if (!made) return null;
    this.relay = { contextId, fn: gw.makeDebuggeeValue(made) };
    return this.relay.fn;
  }

  dispatch(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return this.respondError(undefined, new ProtocolError(-32700, 'Message must be a valid JSON'));
    }
    if (typeof message !== 'object' || message === null || Array.isArray(message)) {
      return this.respondError(undefined, new ProtocolError(-32600, 'Message must be an object'));
    }
    if (typeof message.method !== 'string') {
      return this.respondError(
        undefined,
        new ProtocolError(-32600, "Message must have string 'method' property"),
      );
    }
    const id = message.id;
    if (!Number.isInteger(id) || id < -2147483648 || id > 2147483647) {
      return this.respondError(
        undefined,
        new ProtocolError(-32600, "Message must have integer 'id' property"),
      );
    }
    const method = methods.get(message.method);
    if (!method) {
      return this.respondError(id, new ProtocolError(-32601, `'${message.method}' wasn't found`));
    }
    let params = message.params;
    if (params === undefined || params === null) params = {};
    const problems = checkParams(params, method.command);
    if (problems) return this.respondError(id, new ProtocolError(-32602, 'Invalid parameters', problems));
    let result;
    try {
      result = method.handler(this, params, id);
    } catch (e) {
      if (e instanceof ProtocolError) return this.respondError(id, e);
      host.log(`inspector back end: ${message.method}: ${e && e.stack ? e.stack : e}`);
      return this.respondError(id, serverError(String(e && e.message ? e.message : e)));
    }
    if (result !== kAnswerLater) this.respond(id, result);
  }

  close() {
    this.detached = true;
    this.closeDebugger();
    this.closeProfiler();
    this.setRuntimeEnabled(false);
    this.objects.clear();
    if (this.dbg) {
      this.dbg.onNewScript = undefined;
      this.dbg.onDebuggerStatement = undefined;
      this.dbg.onExceptionUnwind = undefined;
      this.dbg.onEnterFrame = undefined;
      this.dbg.clearAllBreakpoints();
      this.dbg.removeAllDebuggees();
      this.dbg = null;
    }
  }
}

// ----- Output while a hook runs -----
// While one of the engine Debugger's hooks runs, the engine lets no debuggee code run except
// through the Debugger's own calls (it throws DebuggeeWouldRun into the debuggee instead). An
// in-process session's frontend is the debuggee's own script, which must hear of a pause from
// within it and may answer it there: output made while a hook runs goes through a call of the
// relay (Debugger.Object.prototype.call), so that its listeners run where the engine permits.

let hookDepth = 0;
// A relayed call was terminated (the debuggee is being terminated): the hook that made it
// terminates the debuggee too.
let terminated = false;

// `fn` as a hook of the engine's Debugger: the resumption value it returns, or termination.
function hook(fn) {
  return function hookCall(...args) {
    hookDepth++;
    try {
      const resumption = fn.apply(this, args);
      return terminated ? null : resumption;
    } finally {
      if (--hookDepth === 0) terminated = false;
    }
  };
}

// Sends through the relay of the session's Debugger, or of any session's: the engine lets the
// debuggee run through any Debugger's call. False when none has a relay.
function relayOutput(target, callId, text) {
  for (const session of [target, ...sessions.values()]) {
    const relay = session.relayFunction();
    if (!relay) continue;
    const completion = relay.call(undefined, target.id, callId, text);
    if (completion === null) {
      terminated = true;
    } else if ('throw' in completion) {
      host.log(`inspector back end: output of session ${target.id} threw`);
    }
    return true;
  }
  return false;
}

// ----- Work for later -----
// Some switches of the engine refuse while script runs: they wait for the embedder's loop.

const idleCallbacks = [];

function whenIdle(fn) {
  idleCallbacks.push(fn);
  host.requestIdleCall();
}

// ----- Entry points for the engine layer -----

let nextExceptionId = 1;

const backend = {
  connect(sessionId, group) {
    sessions.set(sessionId, new Session(sessionId, group));
  },

  disconnect(sessionId) {
    const session = sessions.get(sessionId);
    if (!session) return;
    sessions.delete(sessionId);
    session.close();
  },

  dispatch(sessionId, text) {
    const session = sessions.get(sessionId);
    if (session) session.dispatch(text);
  },

  schedulePause(sessionId, reason, details) {
    const session = sessions.get(sessionId);
    if (session) session.schedulePause(reason, details);
  },

  contextCreated(id, group, name, origin, auxData) {
    const record = { id, group, name, origin, auxData };
    contexts.set(id, record);
    for (const session of sessions.values()) {
      if (session.group !== group) continue;
      if (session.dbg) session.addDebuggee(id);
      if (session.runtimeEnabled) {
        session.notify('Runtime.executionContextCreated', { context: contextDescription(record) });
      }
    }
  },

  contextDestroyed(id) {
    const record = contexts.get(id);
    if (!record) return;
    contexts.delete(id);
    for (const session of sessions.values()) {
      if (session.group !== record.group) continue;
      if (session.runtimeEnabled) {
        session.notify('Runtime.executionContextDestroyed', { executionContextId: id });
      }
      session.objects.releaseContext(id);
    }
  },

  exceptionThrown(contextId, exception, message, detail, url, line, column, frames, scriptId) {
    const exceptionId = nextExceptionId++;
    const record = contexts.get(contextId);
    for (const session of sessions.values()) {
      if (!session.runtimeEnabled || !record || session.group !== record.group) continue;
      session.reportException(exceptionId, contextId, exception, message, detail, url, line,
        column, frames, scriptId);
    }
    return exceptionId;
  },

  idle() {
    for (const fn of idleCallbacks.splice(0)) {
      try {
        fn();
      } catch (e) {
        host.log(`inspector back end: ${e && e.stack ? e.stack : e}`);
      }
    }
  },

  consoleCalled(contextId, type, args, frames) {
    const record = contexts.get(contextId);
    if (!record) return;
    for (const session of sessions.values()) {
      if (session.runtimeEnabled && session.group === record.group) {
        session.reportConsoleCall(contextId, type, args, frames);
      }
    }
  },
};
