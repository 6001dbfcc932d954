// The Debugger domain: scripts, breakpoints, pauses with their frames and scopes, stepping,
// pausing on exceptions and evaluation in a paused frame. A pause is a nested message loop
// that the embedder runs inside the Debugger hook that paused; commands that resume end the
// loop, and the hook then arranges the next step before it returns. Every hook is made with
// hook() (base.js), so that what it sends reaches in-process sessions where the engine permits.
'use strict';

// Whether `env` holds `name` itself: the engine refuses the write as it would adding a
// property to a sealed object when it does not, and as assigning a read-only property when the
// binding is a constant's.
function holdsBinding(env, name) {
  try {
    env.setVariable(name, undefined);
    return true;
  } catch (e) {
    return !/not extensible|optimized-out/.test(String(e && e.message));
  }
}

Object.assign(Session.prototype, {
  initDebuggerState() {
    this.sources = new Map();
    this.reported = new Set();
    this.breakpoints = new Map();
    this.positions = new Map();
    this.debugged = new Map();
    this.pausedState = null;
    this.pauses = 0;
    this.pendingPause = null;
    this.steppingFrames = [];
    this.stepping = false;
    this.pauseOnExceptions = 'none';
    this.breakpointsActive = true;
    this.lastException = null;
    this.blackbox = [];
    this.skipAllPauses = false;
    this.silentDepth = 0;
    this.internalDepth = 0;
    // Evaluations without side effects run while it is positive; their code is not reported,
    // since frontends make them for previews as the user types.
    this.quietScripts = 0;
    this.asyncDepth = 0;
  },

  closeDebugger() {
    if (this.asyncDepth) host.asyncCallStackDepthChanged(0);
    this.asyncDepth = 0;
    this.debuggerEnabled = false;
    this.clearStepping();
    this.pendingPause = null;
    if (this.pausedState) {
      this.pausedState.resumed = true;
      host.quitMessageLoopOnPause();
    }
  },

  withSilence(silent, fn) {
    if (!silent) return fn();
    this.silentDepth++;
    try {
      return fn();
    } finally {
      this.silentDepth--;
    }
  },

  // ----- Scripts -----

  onNewScript(script) {
    if (this.quietScripts) return;
    const source = script.source;
    if (!source || !this.reportSource(source, script.global)) return;
    for (const breakpoint of this.breakpoints.values()) {
      if (breakpoint.matches && breakpoint.matches(source)) {
        for (const location of this.resolveBreakpoint(breakpoint, source)) {
          this.notify('Debugger.breakpointResolved', { breakpointId: breakpoint.id, location });
        }
      }
    }
  },

  reportExistingScripts() {
    const seen = new Map();
    for (const script of this.dbg.findScripts()) {
      const source = script.source;
      if (source && !seen.has(source.id)) seen.set(source.id, script);
    }
    const ordered = Array.from(seen.keys()).sort((a, b) => a - b);
    for (const id of ordered) {
      const script = seen.get(id);
      this.reportSource(script.source, script.global);
    }
  },

  // ----- Frames -----

  isInternalFrame(frame) {
    const script = frame.script;
    return !script || !script.source || isInternalSource(script.source);
  },

  isBlackboxed(frame) {
    if (!this.blackbox.length || !frame.script) return false;
    const url = protocolURL(frame.script.source);
    return this.blackbox.some((pattern) => pattern.test(url));
  },

  locationOf(frame) {
    const meta = frame.script.getOffsetMetadata(frame.offset);
    return {
      scriptId: String(this.rememberSource(frame.script.source)),
      lineNumber: meta.lineNumber - 1,
      columnNumber: meta.columnNumber,
    };
  },

  collectFrames(frame) {
    const frames = [];
    for (let f = frame; f && frames.length < 200; f = f.older) {
      if (!this.isInternalFrame(f)) frames.push(f);
    }
    return frames;
  },

  frameContext(frame) {
    return this.contextIdOfGlobal(frame.script.global);
  },

  // A frame's id names its pause too, so that an id kept from an earlier pause finds nothing
  // in a later one (where its ordinal is another frame).
  callFrameOf(frame, ordinal, pause) {
    const contextId = this.frameContext(frame);
    const script = frame.script;
    const scriptId = String(this.rememberSource(script.source));
    const callee = frame.callee;
    const options = { group: 'backtrace', contextId };
    return {
      callFrameId: `{"ordinal":${ordinal},"injectedScriptId":${contextId},"pause":${pause}}`,
      functionName: callee ? callee.name || callee.displayName || '' : '',
      functionLocation: {
        scriptId,
        lineNumber: script.startLine - 1,
        columnNumber: script.startColumn,
      },
      location: this.locationOf(frame),
      url: protocolURL(script.source),
      scopeChain: this.scopeChainOf(frame, contextId),
      this: remoteObject(this, frame.this, options),
    };
  },

  frameById(callFrameId) {
    const state = this.pausedState;
    let ordinal = -1;
    let pause;
    try {
      const parsed = JSON.parse(callFrameId);
      if (parsed && Number.isInteger(parsed.ordinal)) ordinal = parsed.ordinal;
      pause = parsed && parsed.pause;
    } catch (e) {
      throw serverError('Invalid call frame id');
    }
    if (!state || pause !== state.serial || ordinal < 0 || ordinal >= state.frames.length) {
      throw serverError('Could not find call frame with given id');
    }
    const frame = state.frames[ordinal];
    return { frame, contextId: this.frameContext(frame) };
  },

  // ----- Scopes -----

  // V8's scopes, innermost first. A function's body declarations (its own environment in
  // this engine) join its parameters and variables in one local scope.
  scopeChainOf(frame, contextId) {
    const chain = [];
    let inFunction = false;
    let pending = null;
    for (let env = frame.environment; env; env = env.parent) {
      const kind = env.scopeKind;
      let type;
      if (env.type === 'object' || env.type === 'with') {
        type = env.parent ? 'with' : 'global';
      } else if (kind === 'function lexical') {
        pending = env;
        continue;
      } else if (kind === 'function') {
        type = inFunction ? 'closure' : 'local';
        inFunction = true;
      } else if (kind === null) {
        type = env.parent && env.parent.type === 'object' && !env.parent.parent ? 'script' : 'block';
      } else if (kind === 'lexical' || kind === 'class body') {
        type = inFunction ? 'closure' : 'block';
      } else if (kind === 'catch') {
        type = 'catch';
      } else if (kind === 'module') {
        type = 'module';
      } else if (kind === 'eval' || kind === 'strict eval') {
        type = 'eval';
      } else {
        continue;
      }
      const envs = pending && kind === 'function' ? [pending, env] : [env];
      pending = null;
      if (type !== 'local' && type !== 'global' && type !== 'with' &&
          envs.every((e) => e.names().length === 0)) {
        continue;
      }
      chain.push(this.scopeOf(envs, type, contextId));
    }
    return chain;
  },

  scopeOf(envs, type, contextId) {
    const options = { group: 'backtrace', contextId };
    let object;
    if (type === 'global' || type === 'with') {
      object = remoteObject(this, envs[0].object, options);
    } else {
      object = {
        type: 'object',
        className: 'Object',
        description: 'Object',
        objectId: this.objects.add(envs, 'backtrace', contextId, 'scope'),
      };
    }
    const scope = { type, object };
    const callee = envs[envs.length - 1].calleeScript;
    if (callee && (type === 'local' || type === 'closure') && callee.displayName) {
      scope.name = callee.displayName;
    }
    return scope;
  },

  scopeProperties(envs, options) {
    const out = [];
    const seen = new Set();
    for (const env of envs) {
      if (env.type === 'object' || env.type === 'with') continue;
      for (const name of env.names()) {
        // The engine lists `arguments` in every function's scope; frontends expect it not.
        if (seen.has(name) || name === 'arguments') continue;
        seen.add(name);
        let value;
        let available = true;
        try {
          value = env.getVariable(name);
        } catch (e) {
          available = false;
        }
        // A variable the engine optimised out (one no closure kept, once its frame is gone),
        // one not yet initialised, or an argument not passed come as plain marker objects:
        // no value is given for them, which frontends show as unavailable, rather than a
        // value the variable never had.
        if (value !== null && typeof value === 'object' && !(value instanceof Debugger.Object)) {
          available = false;
        }
        // A `let` or `const` no closure kept is read as undefined instead, once its frame is
        // gone; writing the same undefined back tells which, and changes nothing.
        if (available && value === undefined && !holdsBinding(env, name)) available = false;
        const property = { name, writable: available, configurable: true, enumerable: true,
          isOwn: true };
        if (available) property.value = remoteObject(this, value, options);
        out.push(property);
      }
    }
    return out;
  },

  // ----- Pausing -----

  mayPause(frame) {
    return this.debuggerEnabled && !this.pausedState && !this.skipAllPauses &&
      !this.internalDepth && !this.detached && !this.isInternalFrame(frame);
  },

  // Pauses in `frame` until a frontend resumes. Returns the hook's resumption value.
  pauseAt(frame, reason, extra = {}) {
    if (!this.mayPause(frame)) return undefined;
    this.clearStepping();
    this.pendingPause = null;
    const frames = this.collectFrames(frame);
    const state = { frames, action: null, resumed: false, serial: ++this.pauses };
    this.pausedState = state;
    try {
      const params = {
        callFrames: frames.map((f, i) => this.callFrameOf(f, i, state.serial)),
        reason,
        hitBreakpoints: extra.hitBreakpoints || [],
      };
      if (extra.data) params.data = extra.data;
      this.notify('Debugger.paused', params);
      // The frontend may have resumed already: requests that arrive while script still runs
      // here are dispatched at its interrupt checks, before the loop would start waiting.
      if (!state.resumed) host.runMessageLoopOnPause(this.group);
    } finally {
      this.pausedState = null;
      this.objects.releaseGroup('backtrace');
    }
    if (this.detached) return undefined;
    this.notify('Debugger.resumed');
    if (this.debuggerEnabled && state.action) this.startStepping(state.action, frames[0]);
    return undefined;
  },

  resumeWith(action) {
    if (!this.pausedState) throw serverError('Can only perform operation while paused.');
    this.pausedState.action = action;
    this.pausedState.resumed = true;
    host.quitMessageLoopOnPause();
  },

  // A pause at the first statement that runs next, anywhere.
  schedulePause(reason, details) {
    if (!this.debuggerEnabled) return;
    let data;
    try {
      data = details ? JSON.parse(details) : undefined;
    } catch (e) {
      data = undefined;
    }
    this.pendingPause = { reason, data: typeof data === 'object' && data ? data : undefined };
    this.armPendingPause();
  },

  armPendingPause() {
    const session = this;
    const onStep = hook(function () {
      if (!session.pendingPause || !this.script.getOffsetMetadata(this.offset).isStepStart) {
        return undefined;
      }
      if (!session.mayPause(this) || session.isBlackboxed(this)) return undefined;
      const { reason, data } = session.pendingPause;
      return session.pauseAt(this, reason, { data });
    });
    this.dbg.onEnterFrame = hook((frame) => {
      if (!this.pendingPause || this.isInternalFrame(frame)) return;
      frame.onStep = onStep;
      this.steppingFrames.push(frame);
    });
    // Script already running (a request served from an interrupt) pauses where it is.
    for (let frame = this.dbg.getNewestFrame(); frame; frame = frame.older) {
      if (this.isInternalFrame(frame)) continue;
      try {
        frame.onStep = onStep;
        this.steppingFrames.push(frame);
      } catch (e) {
        // a frame that cannot step (it is ending)
      }
    }
  },

  clearStepping() {
    for (const frame of this.steppingFrames) {
      try {
        frame.onStep = undefined;
        frame.onPop = undefined;
      } catch (e) {
        // gone already
      }
    }
    this.steppingFrames = [];
    if (this.dbg) this.dbg.onEnterFrame = undefined;
  },

  // After a pause in `frame`: pause at the next statement of the same frame (stepOver), or of
  // any frame it enters (stepInto), or of its caller once it returns (all three).
  startStepping(action, frame) {
    const session = this;
    const meta = frame.script.getOffsetMetadata(frame.offset);
    const startKey = `${meta.lineNumber}:${meta.columnNumber}`;
    // In a caller that a step returned to, the first step pauses: where the call returns.
    const stepHook = (startFrame, returned) => hook(function () {
      const here = this.script.getOffsetMetadata(this.offset);
      if (!here.isStepStart && !returned) return undefined;
      if (this === startFrame && `${here.lineNumber}:${here.columnNumber}` === startKey) {
        return undefined;
      }
      if (session.isBlackboxed(this)) return undefined;
      return session.pauseAt(this, 'other');
    });
    const watch = (f, hook) => {
      try {
        if (hook) f.onStep = hook;
        f.onPop = popHook;
        session.steppingFrames.push(f);
      } catch (e) {
        // a frame that cannot step
      }
    };
    // A returning frame hands the step to its caller; a suspending one (await, yield) keeps
    // it, and steps on when it resumes.
    const popHook = hook(function (completion) {
      const suspended = completion && (completion.await || completion.yield);
      if (suspended && action !== 'stepOut') return undefined;
      const older = this.older;
      if (older && !session.isInternalFrame(older)) watch(older, stepHook(null, true));
      return undefined;
    });
    watch(frame, action === 'stepOut' ? null : stepHook(frame));
    if (action === 'stepInto') {
      this.dbg.onEnterFrame = hook((entered) => {
        if (this.isInternalFrame(entered) || this.isBlackboxed(entered)) return;
        watch(entered, stepHook(null));
      });
    }
  },

  // ----- Exceptions -----

  setPauseOnExceptions(state) {
    this.pauseOnExceptions = state;
    this.lastException = null;
    this.dbg.onExceptionUnwind =
      state === 'none' ? undefined : hook((frame, value) => this.onExceptionUnwind(frame, value));
  },

  // Called for the frame that threw and again for each frame the exception leaves: only the
  // first pauses.
  onExceptionUnwind(frame, value) {
    if (this.silentDepth || !this.mayPause(frame) || this.isBlackboxed(frame)) return undefined;
    const last = this.lastException;
    if (last && last.value === value && last.frames.has(frame)) return undefined;
    const chain = [];
    for (let f = frame; f; f = f.older) chain.push(f);
    this.lastException = { value, frames: new Set(chain) };
    const caught = chain.some((f) => f.script && f.script.isInCatchScope(f.offset));
    if (caught && this.pauseOnExceptions !== 'all') return undefined;
    const data = remoteObject(this, value, { group: 'backtrace', contextId: this.frameContext(frame) });
    data.uncaught = !caught;
    return this.pauseAt(frame, 'exception', { data });
  },

  // ----- Breakpoints -----

  // All breakpoint positions of a source on one line, in column order.
  positionsOnLine(source, line) {
    const out = [];
    for (const script of this.dbg.findScripts({ source })) {
      if (line < script.startLine || line >= script.startLine + script.lineCount) continue;
      for (const p of script.getPossibleBreakpoints({ line })) {
        out.push({ script, offset: p.offset, lineNumber: p.lineNumber, columnNumber: p.columnNumber });
      }
    }
    out.sort((a, b) => a.columnNumber - b.columnNumber);
    return out;
  },

  // The first breakpoint position at or after a 0-based line and column, within the source.
  resolvePosition(source, lineNumber, columnNumber) {
    const last = (source.startLine || 1) + lineStarts(sourceText(source)).length;
    for (let line = lineNumber + 1; line <= last; line++) {
      const positions = this.positionsOnLine(source, line);
      const minColumn = line === lineNumber + 1 ? columnNumber || 0 : 0;
      const found = positions.find((p) => p.columnNumber >= minColumn);
      if (found) return found;
    }
    return null;
  },

  // Places a breakpoint in `source` when it resolves there; the locations it got. Breakpoints
  // at one position share one handler, so that the position pauses once for all of them.
  resolveBreakpoint(breakpoint, source) {
    const position = this.resolvePosition(source, breakpoint.lineNumber, breakpoint.columnNumber);
    if (!position) return [];
    const { script, offset } = position;
    let byOffset = this.positions.get(script);
    if (!byOffset) this.positions.set(script, (byOffset = new Map()));
    let site = byOffset.get(offset);
    if (!site) {
      site = { breakpoints: new Set() };
      site.handler = { hit: hook((frame) => this.onBreakpoint(frame, site)) };
      script.setBreakpoint(offset, site.handler);
      byOffset.set(offset, site);
    }
    site.breakpoints.add(breakpoint);
    const location = {
      scriptId: String(this.rememberSource(source)),
      lineNumber: position.lineNumber - 1,
      columnNumber: position.columnNumber,
    };
    breakpoint.placed.push({ script, offset, site, location });
    return [location];
  },

  // Deactivated breakpoints stop nothing, except the one-shot ones of continueToLocation.
  onBreakpoint(frame, site) {
    if (!this.mayPause(frame)) return undefined;
    const hit = [];
    let oneShot = false;
    for (const breakpoint of Array.from(site.breakpoints)) {
      if (!this.breakpointsActive && !breakpoint.oneShot) continue;
      if (breakpoint.condition) {
        const completion = this.runDebuggee(() => frame.eval(breakpoint.condition));
        if (!completion || !('return' in completion)) continue;
        const value = completion.return;
        if (!value && !(value instanceof Debugger.Object)) continue;
      }
      if (breakpoint.oneShot) {
        oneShot = true;
        this.removeBreakpoint(breakpoint.id);
      } else {
        hit.push(breakpoint.id);
      }
    }
    if (!hit.length && !oneShot) return undefined;
    return this.pauseAt(frame, 'other', { hitBreakpoints: hit });
  },

  addBreakpoint(breakpoint) {
    if (this.breakpoints.has(breakpoint.id)) {
      throw serverError('Breakpoint at specified location already exists.');
    }
    breakpoint.placed = [];
    this.breakpoints.set(breakpoint.id, breakpoint);
    return breakpoint;
  },

  removeBreakpoint(id) {
    const breakpoint = this.breakpoints.get(id);
    if (!breakpoint) return;
    this.breakpoints.delete(id);
    for (const { script, offset, site } of breakpoint.placed) {
      site.breakpoints.delete(breakpoint);
      if (site.breakpoints.size) continue;
      try {
        script.clearBreakpoint(site.handler);
      } catch (e) {
        // its script is gone
      }
      const byOffset = this.positions.get(script);
      if (byOffset) byOffset.delete(offset);
    }
  },

  // debug(fn) of the command-line API: a pause whenever fn is called.
  debugFunction(fn, on) {
    let target = fn;
    while (target instanceof Debugger.Object && target.isBoundFunction) {
      target = target.boundTargetFunction;
    }
    const script = target instanceof Debugger.Object && target.callable ? target.script : null;
    if (!script) return;
    const existing = this.debugged.get(target);
    if (existing) {
      existing.script.clearBreakpoint(existing.handler);
      this.debugged.delete(target);
    }
    if (!on) return;
    const positions = script.getPossibleBreakpoints();
    if (!positions.length) return;
    const first = positions.reduce((a, b) => (b.offset < a.offset ? b : a));
    const handler = {
      hit: hook((frame) => (frame.callee === target && this.breakpointsActive
        ? this.pauseAt(frame, 'debugCommand')
        : undefined)),
    };
    script.setBreakpoint(first.offset, handler);
    this.debugged.set(target, { script, handler });
  },
});

function requireEnabled(session) {
  if (!session.debuggerEnabled) throw serverError('Debugger agent is not enabled');
}

// ----- The domain -----

defineDomain('Debugger', 'Scripts, breakpoints, pauses with their frames and scopes, stepping ' +
  'and evaluation in paused frames.');

defineType('Debugger.BreakpointId', { type: 'string', description: 'A breakpoint.' });
defineType('Debugger.CallFrameId', {
  type: 'string',
  description: 'A frame of the current pause; it names nothing once the pause ends.',
});
defineType('Debugger.Location', {
  type: 'object',
  description: 'A place in a script (0-based line and column).',
  properties: {
    scriptId: 'Runtime.ScriptId',
    lineNumber: 'integer',
    columnNumber: '?integer',
  },
});
defineType('Debugger.BreakLocation', {
  type: 'object',
  description: 'A place where a breakpoint can stop.',
  properties: {
    scriptId: 'Runtime.ScriptId',
    lineNumber: 'integer',
    columnNumber: '?integer',
    type: { type: '?string', enum: ['debuggerStatement', 'call', 'return'] },
  },
});
defineType('Debugger.Scope', {
  type: 'object',
  description: 'One scope of a paused frame, innermost first.',
  properties: {
    type: {
      type: 'string',
      enum: ['global', 'local', 'with', 'closure', 'catch', 'block', 'script', 'eval', 'module'],
    },
    object: { type: 'Runtime.RemoteObject', description: 'Its variables as properties.' },
    name: '?string',
  },
});
defineType('Debugger.CallFrame', {
  type: 'object',
  description: 'A frame of the paused stack.',
  properties: {
    callFrameId: 'CallFrameId',
    functionName: 'string',
    functionLocation: '?Location',
    location: 'Location',
    url: 'string',
    scopeChain: 'Scope[]',
    this: 'Runtime.RemoteObject',
  },
});

defineEvent('Debugger.scriptParsed', {
  description: 'A script was compiled (on enable, every one compiled before).',
  parameters: {
    scriptId: 'Runtime.ScriptId',
    url: 'string',
    startLine: 'integer',
    startColumn: 'integer',
    endLine: 'integer',
    endColumn: 'integer',
    executionContextId: 'Runtime.ExecutionContextId',
    hash: 'string',
    executionContextAuxData: '?object',
    isLiveEdit: '?boolean',
    sourceMapURL: '?string',
    hasSourceURL: '?boolean',
    isModule: '?boolean',
    length: '?integer',
  },
});
defineEvent('Debugger.breakpointResolved', {
  description: 'A breakpoint set by URL found a place in a script compiled later.',
  parameters: { breakpointId: 'BreakpointId', location: 'Location' },
});
defineEvent('Debugger.paused', {
  description: 'Script stopped; it goes on after resume or a step.',
  parameters: {
    callFrames: 'CallFrame[]',
    reason: {
      type: 'string',
      enum: ['exception', 'debugCommand', 'other', 'Break on start'],
      description: 'Why: an exception, a function named by debug(), or anything else ' +
        '(breakpoints, debugger statements, steps, pause).',
    },
    data: { type: '?object', description: 'The exception, for exceptions.' },
    hitBreakpoints: { type: '?string[]', description: 'The breakpoints that stopped here.' },
  },
});
defineEvent('Debugger.resumed', { description: 'Script goes on after a pause.' });

const kBreakpointPlace = {
  lineNumber: { type: 'integer', description: '0-based.' },
  url: '?string',
  urlRegex: '?string',
  scriptHash: '?string',
  columnNumber: '?integer',
  condition: { type: '?string', description: 'Stop only when this evaluates truthy there.' },
};

// ----- Methods -----

defineMethod('Debugger.enable', {
  description: 'Reports scripts and lets script pause.',
  returns: { debuggerId: 'Runtime.UniqueDebuggerId' },
}, (session) => {
  if (!session.debuggerEnabled) {
    const dbg = session.debugger();
    session.debuggerEnabled = true;
    dbg.onNewScript = hook((script) => session.onNewScript(script));
    dbg.onDebuggerStatement = hook((frame) =>
      (session.isBlackboxed(frame) || !session.breakpointsActive
        ? undefined
        : session.pauseAt(frame, 'other')));
    session.setPauseOnExceptions(session.pauseOnExceptions);
    session.reportExistingScripts();
  }
  return { debuggerId: `${session.id}.${session.group}` };
});

defineMethod('Debugger.disable', {
  description: 'Removes every breakpoint and ends what enable started.',
}, (session) => {
  if (!session.debuggerEnabled) return;
  for (const id of Array.from(session.breakpoints.keys())) session.removeBreakpoint(id);
  for (const [, { script, handler }] of session.debugged) script.clearBreakpoint(handler);
  session.debugged.clear();
  session.closeDebugger();
  const dbg = session.dbg;
  dbg.onNewScript = undefined;
  dbg.onDebuggerStatement = undefined;
  dbg.onExceptionUnwind = undefined;
  session.reported.clear();
  session.skipAllPauses = false;
  session.breakpointsActive = true;
  session.blackbox = [];
});

defineMethod('Debugger.setBreakpointByUrl', {
  description: 'A breakpoint in every script, compiled now or later, of a URL, a URL pattern or ' +
    'a text hash.',
  parameters: kBreakpointPlace,
  returns: { breakpointId: 'BreakpointId', locations: 'Location[]' },
}, (session, params) => {
  requireEnabled(session);
  const column = params.columnNumber || 0;
  let id;
  let matches;
  if (params.url !== undefined) {
    id = `1:${params.lineNumber}:${column}:${params.url}`;
    matches = (source) => protocolURL(source) === params.url;
  } else if (params.urlRegex !== undefined) {
    let pattern;
    try {
      pattern = new RegExp(params.urlRegex);
    } catch (e) {
      throw serverError('Incorrect urlRegex');
    }
    id = `2:${params.lineNumber}:${column}:${params.urlRegex}`;
    matches = (source) => pattern.test(protocolURL(source));
  } else if (params.scriptHash !== undefined) {
    id = `3:${params.lineNumber}:${column}:${params.scriptHash}`;
    matches = (source) => textHash(sourceText(source)) === params.scriptHash;
  } else {
    throw serverError('Either url or urlRegex or scriptHash must be specified.');
  }
  const breakpoint = session.addBreakpoint({
    id,
    lineNumber: params.lineNumber,
    columnNumber: params.columnNumber,
    condition: params.condition,
    matches,
  });
  const locations = [];
  for (const source of session.sources.values()) {
    if (matches(source)) locations.push(...session.resolveBreakpoint(breakpoint, source));
  }
  return { breakpointId: id, locations };
});

defineMethod('Debugger.setBreakpoint', {
  description: 'A breakpoint at the first place it can stop at or after a location.',
  parameters: { location: 'Location', condition: '?string' },
  returns: { breakpointId: 'BreakpointId', actualLocation: 'Location' },
}, (session, params) => {
  requireEnabled(session);
  const location = params.location;
  const source = session.sourceById(location.scriptId);
  const column = location.columnNumber || 0;
  const id = `${location.scriptId}:${location.lineNumber}:${column}`;
  const breakpoint = session.addBreakpoint({
    id,
    lineNumber: location.lineNumber,
    columnNumber: location.columnNumber,
    condition: params.condition,
  });
  const [actualLocation] = session.resolveBreakpoint(breakpoint, source);
  if (!actualLocation) {
    session.removeBreakpoint(id);
    throw serverError('Could not resolve breakpoint');
  }
  return { breakpointId: id, actualLocation };
});

defineMethod('Debugger.removeBreakpoint', {
  parameters: { breakpointId: 'BreakpointId' },
}, (session, params) => {
  requireEnabled(session);
  session.removeBreakpoint(params.breakpointId);
});

defineMethod('Debugger.getPossibleBreakpoints', {
  description: 'The places breakpoints can stop at in a range of a script.',
  parameters: {
    start: 'Location',
    end: { type: '?Location', description: 'Where the range ends (not included).' },
    restrictToFunction: { type: '?boolean', description: 'Only the innermost function at start.' },
  },
  returns: { locations: 'BreakLocation[]' },
}, (session, params) => {
  requireEnabled(session);
  const start = params.start;
  const end = params.end;
  if (end && end.scriptId !== start.scriptId) {
    throw serverError('Locations should contain the same scriptId');
  }
  const source = session.sourceById(start.scriptId);
  const key = (line, column) => line * 0x100000 + column;
  const from = key(start.lineNumber + 1, start.columnNumber || 0);
  const to = end ? key(end.lineNumber + 1, end.columnNumber || 0) : Infinity;
  let scripts = session.dbg.findScripts({ source });
  if (params.restrictToFunction) {
    const holders = scripts.filter((s) => s.getPossibleBreakpoints({ line: start.lineNumber + 1 })
      .some((p) => key(p.lineNumber, p.columnNumber) >= from));
    scripts = holders.length ? [holders.reduce((a, b) => (b.sourceLength < a.sourceLength ? b : a))] : [];
  }
  const locations = [];
  for (const script of scripts) {
    for (const p of script.getPossibleBreakpoints()) {
      const at = key(p.lineNumber, p.columnNumber);
      if (at >= from && at < to) {
        locations.push({ scriptId: start.scriptId, lineNumber: p.lineNumber - 1,
          columnNumber: p.columnNumber });
      }
    }
  }
  locations.sort((a, b) => a.lineNumber - b.lineNumber || a.columnNumber - b.columnNumber);
  return { locations };
});

defineMethod('Debugger.continueToLocation', {
  description: 'Resumes until script reaches a location.',
  parameters: { location: 'Location', targetCallFrames: '?string' },
}, (session, params) => {
  requireEnabled(session);
  if (!session.pausedState) throw serverError('Can only perform operation while paused.');
  const source = session.sourceById(params.location.scriptId);
  const breakpoint = session.addBreakpoint({
    id: `continue:${params.location.scriptId}:${params.location.lineNumber}:` +
      `${params.location.columnNumber || 0}:${session.objects.nextId}`,
    lineNumber: params.location.lineNumber,
    columnNumber: params.location.columnNumber,
    oneShot: true,
  });
  if (!session.resolveBreakpoint(breakpoint, source).length) {
    session.removeBreakpoint(breakpoint.id);
    throw serverError('Cannot continue to specified location');
  }
  session.resumeWith(null);
});

defineMethod('Debugger.pause', {
  description: 'Pauses at the next statement script runs.',
}, (session) => {
  requireEnabled(session);
  if (session.pausedState || session.pendingPause) return;
  session.pendingPause = { reason: 'other' };
  session.armPendingPause();
});

defineMethod('Debugger.resume', {
  parameters: { terminateOnResume: '?boolean' },
}, (session) => {
  session.resumeWith(null);
});
defineMethod('Debugger.stepOver', {
  description: 'Resumes until the next statement of the frame (or its caller once it returns).',
}, (session) => session.resumeWith('stepOver'));
defineMethod('Debugger.stepInto', {
  description: 'Resumes until the next statement, in a function it calls too.',
  parameters: { breakOnAsyncCall: '?boolean' },
}, (session) => session.resumeWith('stepInto'));
defineMethod('Debugger.stepOut', {
  description: "Resumes until the frame's caller goes on.",
}, (session) => session.resumeWith('stepOut'));

defineMethod('Debugger.setPauseOnExceptions', {
  description: 'Pauses where exceptions are thrown: none, those nobody catches, or all.',
  parameters: { state: { type: 'string', enum: ['none', 'uncaught', 'all'] } },
}, (session, params) => {
  requireEnabled(session);
  if (!['none', 'uncaught', 'all'].includes(params.state)) {
    throw serverError(`Unknown pause on exceptions mode: ${params.state}`);
  }
  session.setPauseOnExceptions(params.state);
});

defineMethod('Debugger.evaluateOnCallFrame', {
  description: 'Evaluates an expression in a frame of the current pause, with its scopes.',
  parameters: {
    callFrameId: 'CallFrameId',
    expression: 'string',
    objectGroup: '?string',
    includeCommandLineAPI: '?boolean',
    silent: '?boolean',
    returnByValue: '?boolean',
    generatePreview: '?boolean',
    throwOnSideEffect: kThrowOnSideEffect,
    timeout: '?number',
  },
  returns: kEvaluationResult,
}, (session, params, id) => {
  const { frame, contextId } = session.frameById(params.callFrameId);
  const gw = frame.script.global;
  const { completion, refused } = session.withSilence(params.silent, () =>
    session.evaluateIn(gw, params.throwOnSideEffect, (target, view) => {
      if (params.includeCommandLineAPI) {
        const bindings = view(session.commandLineBindings(gw, contextId));
        return view(frame).evalWithBindings(params.expression, bindings);
      }
      return view(frame).eval(params.expression);
    }));
  if (refused) return session.sideEffectResult(gw, contextId, params.objectGroup);
  return session.evaluationResult(completion, contextId, params, params.objectGroup);
});

defineMethod('Debugger.getScriptSource', {
  description: "A script's text.",
  parameters: { scriptId: 'Runtime.ScriptId' },
  returns: { scriptSource: 'string' },
}, (session, params) => {
  const source = session.sources.get(params.scriptId);
  if (source) return { scriptSource: sourceText(source) };
  const text = host.scriptSource(Number(params.scriptId));
  if (typeof text !== 'string') throw serverError(`No script for id: ${params.scriptId}`);
  return { scriptSource: text };
});

defineMethod('Debugger.setAsyncCallStackDepth', {
  description: "Tells the embedder how many asynchronous callers frontends want (0: none).",
  parameters: { maxDepth: 'integer' },
}, (session, params) => {
  requireEnabled(session);
  const depth = Math.max(0, params.maxDepth);
  if (depth !== session.asyncDepth) host.asyncCallStackDepthChanged(depth);
  session.asyncDepth = depth;
});

defineMethod('Debugger.setBlackboxPatterns', {
  description: 'Scripts whose URL matches one of these patterns are stepped through, never ' +
    'paused in.',
  parameters: { patterns: 'string[]' },
}, (session, params) => {
  requireEnabled(session);
  const compiled = [];
  for (const pattern of params.patterns) {
    try {
      compiled.push(new RegExp(pattern));
    } catch (e) {
      throw serverError('Pattern parser error');
    }
  }
  session.blackbox = compiled;
});

defineMethod('Debugger.setBreakpointsActive', {
  description: 'While inactive, breakpoints and debugger statements do not pause (exceptions, ' +
    'steps and pause still do).',
  parameters: { active: 'boolean' },
}, (session, params) => {
  requireEnabled(session);
  session.breakpointsActive = params.active;
});

defineMethod('Debugger.setSkipAllPauses', {
  description: 'While set, script never pauses.',
  parameters: { skip: 'boolean' },
}, (session, params) => {
  requireEnabled(session);
  session.skipAllPauses = params.skip;
});
