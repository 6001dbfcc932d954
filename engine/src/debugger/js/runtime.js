// The Runtime and Console domains: contexts, evaluation, properties and object handles, the
// command-line API, and the reports of console calls and uncaught exceptions.
'use strict';

Object.assign(Session.prototype, {
  setRuntimeEnabled(on) {
    if (this.runtimeEnabled === on) return;
    this.runtimeEnabled = on;
    host.setConsoleReporting(this.id, on);
  },

  defaultGlobal() {
    const id = host.defaultContext(this.group);
    return id ? this.globalOf(id) : null;
  },

  // Runs debuggee code on the back end's behalf: nothing it does pauses or steps.
  runDebuggee(fn) {
    this.internalDepth = (this.internalDepth || 0) + 1;
    try {
      return fn();
    } finally {
      this.internalDepth--;
    }
  },

  // A completion of debuggee code ({return}, {throw} or null when terminated) as an answer.
  evaluationResult(completion, contextId, params, group) {
    const options = {
      group,
      contextId,
      preview: !!params.generatePreview,
      byValue: !!params.returnByValue,
    };
    if (completion === null) throw serverError('Execution was terminated');
    if ('return' in completion) {
      const value = completion.return;
      if (params.awaitPromise && value instanceof Debugger.Object && value.isPromise) {
        return { pending: value, options };
      }
      return { result: remoteObject(this, value, options) };
    }
    const exception = completion.throw;
    const result = remoteObject(this, exception, Object.assign({}, options, { byValue: false }));
    return { result, exceptionDetails: this.exceptionDetails(exception, result, contextId) };
  },

  exceptionDetails(exception, remote, contextId) {
    const details = {
      exceptionId: nextExceptionId++,
      text: 'Uncaught',
      lineNumber: 0,
      columnNumber: 0,
    };
    if (exception instanceof Debugger.Object && exception.isError) {
      if (exception.errorLineNumber) details.lineNumber = exception.errorLineNumber - 1;
      if (exception.errorColumnNumber) details.columnNumber = exception.errorColumnNumber - 1;
    }
    details.exception = remote;
    if (contextId) details.executionContextId = contextId;
    return details;
  },

  // Answers `id` with an evaluation's result, once its promise settles when asked to wait.
  answerEvaluation(id, answer) {
    if (!answer.pending) return answer;
    const promise = answer.pending;
    const settle = (fulfilled, value) => {
      let out;
      try {
        if (fulfilled) {
          out = { result: remoteObject(this, value, answer.options) };
        } else {
          const remote = remoteObject(this, value,
            Object.assign({}, answer.options, { byValue: false }));
          out = { result: remote,
            exceptionDetails: this.exceptionDetails(value, remote, answer.options.contextId) };
        }
      } catch (e) {
        if (e instanceof ProtocolError) return this.respondError(id, e);
        throw e;
      }
      this.respond(id, out);
    };
    const state = promise.promiseState;
    if (state === 'fulfilled') return settle(true, promise.promiseValue), kAnswerLater;
    if (state === 'rejected') return settle(false, promise.promiseReason), kAnswerLater;
    const gw = globalOfObject(this, promise, answer.options.contextId);
    const onFulfilled = gw.makeDebuggeeValue((value) => settle(true, gw.makeDebuggeeValue(value)));
    const onRejected = gw.makeDebuggeeValue((value) => settle(false, gw.makeDebuggeeValue(value)));
    const then = promise.getProperty('then');
    if (!then || !(then.return instanceof Debugger.Object)) {
      throw serverError('Result of the evaluation is not a promise');
    }
    this.runDebuggee(() => then.return.call(promise, onFulfilled, onRejected));
    return kAnswerLater;
  },

  // The names and values of the command-line API (`debug`, `undebug` and the embedder's) as
  // bindings for evaluation in `gw`'s global.
  commandLineBindings(gw, contextId) {
    const bindings = {};
    const extra = host.commandLineAPI(contextId);
    if (extra) {
      const api = gw.makeDebuggeeValue(extra);
      for (const name of api.getOwnPropertyNames()) {
        const descriptor = api.getOwnPropertyDescriptor(name);
        if (descriptor && 'value' in descriptor) bindings[name] = descriptor.value;
      }
    }
    bindings.debug = gw.makeDebuggeeValue((fn) => {
      this.debugFunction(gw.makeDebuggeeValue(fn), true);
    });
    bindings.undebug = gw.makeDebuggeeValue((fn) => {
      this.debugFunction(gw.makeDebuggeeValue(fn), false);
    });
    return bindings;
  },

  // console.* calls of the engine's console object, while Runtime is enabled.
  reportConsoleCall(contextId, type, args, frames) {
    const gw = this.globalOf(contextId);
    if (!gw) return;
    const options = { group: 'console', contextId, preview: true };
    const values = [];
    for (let i = 0; i < args.length; i++) {
      values.push(remoteObject(this, gw.makeDebuggeeValue(args[i]), options));
    }
    const params = {
      type,
      args: values,
      executionContextId: contextId,
      timestamp: host.now(),
    };
    const stack = this.stackTraceOf(frames);
    if (stack) params.stackTrace = stack;
    this.notify('Runtime.consoleAPICalled', params);
  },

  reportException(exceptionId, contextId, exception, message, detail, url, line, column, frames,
    scriptId) {
    const gw = this.globalOf(contextId);
    const value = gw ? gw.makeDebuggeeValue(exception) : undefined;
    const details = {
      exceptionId,
      text: detail || message,
      lineNumber: line > 0 ? line - 1 : 0,
      columnNumber: column,
    };
    if (scriptId) details.scriptId = String(scriptId);
    if (url) details.url = url;
    const stack = this.stackTraceOf(frames);
    if (stack) details.stackTrace = stack;
    details.exception = remoteObject(this, value, { group: 'console', contextId, preview: true });
    details.executionContextId = contextId;
    this.notify('Runtime.exceptionThrown', { timestamp: host.now(), exceptionDetails: details });
  },

  // Frames the engine layer captured: [functionName, url, line, column (both 1-based),
  // source id, the layer's script id].
  stackTraceOf(frames) {
    if (!frames || !frames.length) return null;
    const callFrames = [];
    for (const [functionName, url, line, column, sourceId, layerId] of frames) {
      if (url.startsWith(kInternalURLPrefix)) continue;
      callFrames.push({
        functionName,
        scriptId: String(sourceId ? scriptIdOfSourceId(sourceId, layerId) : layerId),
        url,
        lineNumber: line - 1,
        columnNumber: column > 0 ? column - 1 : 0,
      });
    }
    return callFrames.length ? { callFrames } : null;
  },
});

// ----- Runtime -----

defineDomain('Runtime', 'Contexts and evaluation in them, mirrors of their values, and the ' +
  'reports of console calls and uncaught exceptions.');

defineType('Runtime.ScriptId', { type: 'string', description: 'A script of the debuggee.' });
defineType('Runtime.RemoteObjectId', {
  type: 'string',
  description: 'A handle to a debuggee object, valid until it is released.',
});
defineType('Runtime.UnserializableValue', {
  type: 'string',
  description: 'A primitive JSON cannot carry: "Infinity", "-Infinity", "-0", "NaN" or a BigInt ' +
    'literal ("12n").',
});
defineType('Runtime.ExecutionContextId', { type: 'integer', description: 'A context.' });
defineType('Runtime.Timestamp', {
  type: 'number',
  description: 'Milliseconds since the epoch.',
});
defineType('Runtime.UniqueDebuggerId', {
  type: 'string',
  description: 'A Debugger, unique within the process.',
});

defineType('Runtime.RemoteObject', {
  type: 'object',
  description: 'A debuggee value: primitives by value, objects by handle.',
  properties: {
    type: {
      type: 'string',
      enum: ['object', 'function', 'undefined', 'string', 'number', 'boolean', 'symbol',
        'bigint'],
    },
    subtype: {
      type: '?string',
      enum: ['array', 'null', 'regexp', 'date', 'map', 'set', 'weakmap', 'weakset', 'iterator',
        'generator', 'error', 'proxy', 'promise', 'typedarray', 'arraybuffer', 'dataview',
        'internal#location', 'internal#entry'],
    },
    className: { type: '?string', description: "The object's class or constructor name." },
    value: { type: '?any', description: 'A primitive, or an object asked for by value.' },
    unserializableValue: '?UnserializableValue',
    description: { type: '?string', description: 'Text that stands for the value.' },
    objectId: '?RemoteObjectId',
    preview: '?ObjectPreview',
  },
});
defineType('Runtime.ObjectPreview', {
  type: 'object',
  description: "The first few of an object's properties and entries.",
  properties: {
    type: { type: 'string', enum: ['object', 'function', 'undefined', 'string', 'number',
      'boolean', 'symbol', 'bigint'] },
    subtype: '?string',
    description: '?string',
    overflow: { type: 'boolean', description: 'More properties or entries than shown.' },
    properties: 'PropertyPreview[]',
    entries: '?EntryPreview[]',
  },
});
defineType('Runtime.PropertyPreview', {
  type: 'object',
  properties: {
    name: 'string',
    type: { type: 'string', enum: ['object', 'function', 'undefined', 'string', 'number',
      'boolean', 'symbol', 'accessor', 'bigint'] },
    value: '?string',
    valuePreview: '?ObjectPreview',
    subtype: '?string',
  },
});
defineType('Runtime.EntryPreview', {
  type: 'object',
  description: 'One entry of a map (key and value) or a set (value).',
  properties: { key: '?ObjectPreview', value: 'ObjectPreview' },
});
defineType('Runtime.PropertyDescriptor', {
  type: 'object',
  description: 'A property: a value, or an accessor pair.',
  properties: {
    name: 'string',
    value: { type: '?RemoteObject', description: 'Absent (with neither accessor) for a ' +
      "scope's variable whose value the engine no longer has or does not have yet." },
    writable: '?boolean',
    get: '?RemoteObject',
    set: '?RemoteObject',
    configurable: 'boolean',
    enumerable: 'boolean',
    wasThrown: '?boolean',
    isOwn: '?boolean',
    symbol: '?RemoteObject',
  },
});
defineType('Runtime.InternalPropertyDescriptor', {
  type: 'object',
  description: 'A value the engine keeps outside the properties ("[[PrimitiveValue]]").',
  properties: { name: 'string', value: '?RemoteObject' },
});
defineType('Runtime.CallArgument', {
  type: 'object',
  description: 'An argument: a value, a primitive JSON cannot carry, or a handle.',
  properties: {
    value: '?any',
    unserializableValue: '?UnserializableValue',
    objectId: '?RemoteObjectId',
  },
});
defineType('Runtime.ExecutionContextDescription', {
  type: 'object',
  properties: {
    id: 'ExecutionContextId',
    origin: 'string',
    name: 'string',
    auxData: { type: '?object', description: "The embedder's data about the context." },
  },
});
defineType('Runtime.CallFrame', {
  type: 'object',
  description: 'A frame of a stack trace (0-based line and column).',
  properties: {
    functionName: 'string',
    scriptId: 'ScriptId',
    url: 'string',
    lineNumber: 'integer',
    columnNumber: 'integer',
  },
});
defineType('Runtime.StackTrace', {
  type: 'object',
  properties: {
    description: '?string',
    callFrames: 'CallFrame[]',
    parent: '?StackTrace',
  },
});
defineType('Runtime.ExceptionDetails', {
  type: 'object',
  description: 'Where and what was thrown.',
  properties: {
    exceptionId: 'integer',
    text: 'string',
    lineNumber: 'integer',
    columnNumber: 'integer',
    scriptId: '?ScriptId',
    url: '?string',
    stackTrace: '?StackTrace',
    exception: '?RemoteObject',
    executionContextId: '?ExecutionContextId',
  },
});

defineEvent('Runtime.executionContextCreated', {
  description: 'A context was made (on enable, every live one).',
  parameters: { context: 'ExecutionContextDescription' },
});
defineEvent('Runtime.executionContextDestroyed', {
  parameters: { executionContextId: 'ExecutionContextId' },
});
defineEvent('Runtime.consoleAPICalled', {
  description: 'A method of the console was called.',
  parameters: {
    type: { type: 'string', description: "The console method's name (\"log\", \"table\", ...)." },
    args: 'RemoteObject[]',
    executionContextId: 'ExecutionContextId',
    timestamp: 'Timestamp',
    stackTrace: '?StackTrace',
  },
});
defineEvent('Runtime.exceptionThrown', {
  description: 'An exception nobody caught.',
  parameters: { timestamp: 'Timestamp', exceptionDetails: 'ExceptionDetails' },
});

defineMethod('Runtime.enable', {
  description: 'Reports contexts (each live one at once), console calls and uncaught exceptions.',
}, (session) => {
  if (session.runtimeEnabled) return;
  session.setRuntimeEnabled(true);
  for (const record of contexts.values()) {
    if (record.group !== session.group || !host.contextGlobal(record.id)) continue;
    session.notify('Runtime.executionContextCreated', { context: contextDescription(record) });
  }
});

defineMethod('Runtime.disable', { description: 'Ends the reports of enable.' }, (session) => {
  session.setRuntimeEnabled(false);
});

defineMethod('Runtime.runIfWaitingForDebugger', {
  description: 'Lets a process that waits for its debugger before running script go on.',
}, (session) => {
  host.runIfWaitingForDebugger(session.group);
});

// Shared with Debugger.evaluateOnCallFrame, hence the types' full names.
const kEvaluationResult = {
  result: { type: 'Runtime.RemoteObject', description: 'The value, or what was thrown.' },
  exceptionDetails: { type: '?Runtime.ExceptionDetails', description: 'Present when it threw.' },
};

const kThrowOnSideEffect = {
  type: '?boolean',
  description: 'Evaluate with side effects refused: calling a function of the application, a ' +
    'built-in that may change something, or writing anything but the evaluation\'s own ' +
    'locals answers an EvalError and leaves all as it was.',
};

defineMethod('Runtime.evaluate', {
  description: 'Evaluates an expression in a context (the default one when none is named).',
  parameters: {
    expression: 'string',
    objectGroup: { type: '?string', description: 'The group the handles made join.' },
    includeCommandLineAPI: '?boolean',
    silent: { type: '?boolean', description: 'Pause on no exception it throws.' },
    contextId: '?ExecutionContextId',
    returnByValue: '?boolean',
    generatePreview: '?boolean',
    userGesture: '?boolean',
    awaitPromise: { type: '?boolean', description: 'Answer once a promise result settles.' },
    throwOnSideEffect: kThrowOnSideEffect,
    timeout: '?number',
  },
  returns: kEvaluationResult,
}, (session, params, id) => {
  const context = session.contextFor(params.contextId);
  const { completion, refused } = session.withSilence(params.silent, () =>
    session.evaluateIn(context.global, params.throwOnSideEffect, (target, view) => {
      if (params.includeCommandLineAPI) {
        const bindings = view(session.commandLineBindings(context.global, context.id));
        return target.executeInGlobalWithBindings(params.expression, bindings);
      }
      return target.executeInGlobal(params.expression);
    }));
  if (refused) return session.sideEffectResult(context.global, context.id, params.objectGroup);
  const answer = session.evaluationResult(completion, context.id, params, params.objectGroup);
  return session.answerEvaluation(id, answer);
});

defineMethod('Runtime.callFunctionOn', {
  description: 'Calls a function given as text with an object (or none) as its receiver.',
  parameters: {
    functionDeclaration: 'string',
    objectId: { type: '?RemoteObjectId', description: 'The receiver.' },
    arguments: '?CallArgument[]',
    silent: '?boolean',
    returnByValue: '?boolean',
    generatePreview: '?boolean',
    userGesture: '?boolean',
    awaitPromise: '?boolean',
    executionContextId: { type: '?ExecutionContextId', description: 'Where, without objectId.' },
    objectGroup: '?string',
    throwOnSideEffect: kThrowOnSideEffect,
  },
  returns: kEvaluationResult,
}, (session, params, id) => {
  let receiver;
  let contextId = params.executionContextId;
  let group = params.objectGroup;
  if (params.objectId !== undefined) {
    const entry = session.objects.get(params.objectId);
    receiver = entry.kind === 'value' ? entry.value : undefined;
    if (contextId === undefined) contextId = entry.contextId;
    if (group === undefined) group = entry.group;
  } else if (contextId === undefined) {
    throw serverError('Either ObjectId or executionContextId must be specified');
  }
  const context = session.contextFor(contextId || undefined);
  const args = (params.arguments || []).map((arg) => argumentValue(session, arg, context.global));
  const { completion, refused } = session.withSilence(params.silent, () =>
    session.evaluateIn(context.global, params.throwOnSideEffect, (target, view, call) => {
      const made = target.executeInGlobal(`(${params.functionDeclaration})`);
      if (!made || !('return' in made)) return made;
      const fn = made.return;
      if (!(fn instanceof Debugger.Object) || !fn.callable) {
        throw serverError('Given expression does not evaluate to a function');
      }
      return call(fn, view(receiver), args.map(view));
    }));
  if (refused) return session.sideEffectResult(context.global, context.id, group);
  const answer = session.evaluationResult(completion, context.id, params, group);
  return session.answerEvaluation(id, answer);
});

defineMethod('Runtime.getProperties', {
  description: "An object's properties (with its prototype chain's accessors), or a scope's " +
    'variables.',
  parameters: {
    objectId: 'RemoteObjectId',
    ownProperties: '?boolean',
    accessorPropertiesOnly: '?boolean',
    generatePreview: '?boolean',
  },
  returns: {
    result: 'PropertyDescriptor[]',
    internalProperties: '?InternalPropertyDescriptor[]',
  },
}, (session, params) => {
  const entry = session.objects.get(params.objectId);
  const options = { group: entry.group, contextId: entry.contextId,
    preview: !!params.generatePreview };
  if (entry.kind === 'scope') return { result: session.scopeProperties(entry.value, options) };
  if (entry.kind === 'entries') {
    const properties = entry.value.pair
      ? pairProperties(session, entry, options)
      : entriesProperties(session, entry, options);
    return { result: properties };
  }
  const o = entry.value;
  if (!(o instanceof Debugger.Object)) return { result: [] };
  const gw = globalOfObject(session, o, entry.contextId);
  const result = objectProperties(session, o, params, options, gw);
  const answer = { result };
  if (!params.accessorPropertiesOnly) {
    const internal = internalProperties(session, o, options, gw);
    if (internal.length) answer.internalProperties = internal;
  }
  return answer;
});

defineMethod('Runtime.releaseObject', {
  description: 'Releases a handle; one released already (or with its group) is no error.',
  parameters: { objectId: 'RemoteObjectId' },
}, (session, params) => {
  session.objects.checkId(params.objectId);
  session.objects.release(params.objectId);
});

defineMethod('Runtime.releaseObjectGroup', {
  description: 'Releases every handle of a group.',
  parameters: { objectGroup: 'string' },
}, (session, params) => {
  session.objects.releaseGroup(params.objectGroup);
});

defineMethod('Runtime.getIsolateId', {
  description: "The id of the back end's isolate, unique within the process.",
  returns: { id: 'string' },
}, () => ({ id: host.isolateId() }));

defineMethod('Runtime.getHeapUsage', {
  description: "The engine's heap: the bytes its objects use, and all it holds.",
  returns: { usedSize: 'number', totalSize: 'number' },
}, () => {
  const [usedSize, totalSize] = host.heapUsage();
  return { usedSize, totalSize };
});

defineMethod('Runtime.globalLexicalScopeNames', {
  description: "The names a context's top-level let, const and class declarations made.",
  parameters: { executionContextId: '?ExecutionContextId' },
  returns: { names: 'string[]' },
}, (session, params) => {
  const context = session.contextFor(params.executionContextId);
  const made = session.runDebuggee(() => context.global.executeInGlobal('(function () {})',
    { url: `${kInternalURLPrefix}scope` }));
  // The global lexical scope: the declarative one right inside the global object's.
  let env = made && made.return instanceof Debugger.Object ? made.return.environment : null;
  while (env && !(env.type === 'declarative' && env.parent && env.parent.type === 'object')) {
    env = env.parent;
  }
  return { names: env ? env.names() : [] };
});

defineMethod('Runtime.compileScript', {
  description: 'Compiles a script, keeping it to run later when asked.',
  parameters: {
    expression: 'string',
    sourceURL: 'string',
    persistScript: 'boolean',
    executionContextId: '?ExecutionContextId',
  },
  returns: {
    scriptId: { type: '?ScriptId', description: 'The script kept, when persistScript is set.' },
    exceptionDetails: { type: '?ExceptionDetails', description: 'Why it did not compile.' },
  },
}, (session, params) => {
  const context = session.contextFor(params.executionContextId);
  const compiled = host.compileScript(context.id, params.expression, params.sourceURL,
    params.persistScript);
  if (typeof compiled === 'number') return params.persistScript ? { scriptId: String(compiled) } : {};
  const exception = context.global.makeDebuggeeValue(compiled);
  const remote = remoteObject(session, exception, { contextId: context.id });
  return { exceptionDetails: session.exceptionDetails(exception, remote, context.id) };
});

// ----- Console -----
// Console calls reach frontends through Runtime.consoleAPICalled; this domain only answers.

defineDomain('Console', 'Accepted for frontends that enable it: console calls are reported ' +
  'by the Runtime domain.');

defineMethod('Console.enable', {}, () => {});
defineMethod('Console.disable', {}, () => {});
defineMethod('Console.clearMessages', {}, () => {});
