'use strict';
// The debugger's REPL: debugging commands evaluated in a context of their own, a nested REPL
// that evaluates remotely, and the display of pauses, backtraces, sources and results.
const fs = require('fs');
const Path = require('path');
const Repl = require('repl');
const util = require('util');
const vm = require('vm');
const { fileURLToPath } = require('url');

const debuglog = util.debuglog('inspect');

const SHORTCUTS = {
  cont: 'c',
  next: 'n',
  step: 's',
  out: 'o',
  backtrace: 'bt',
  setBreakpoint: 'sb',
  clearBreakpoint: 'cb',
  run: 'r',
};

const HELP = `
run, restart, r       Run the application or reconnect
kill                  Kill a running application or disconnect

cont, c               Resume execution
next, n               Continue to next line in current file
step, s               Step into, potentially entering a function
out, o                Step out, leaving the current function
backtrace, bt         Print the current backtrace
list                  Print the source around the current line where execution
                      is currently paused

setBreakpoint, sb     Set a breakpoint
clearBreakpoint, cb   Clear a breakpoint
breakpoints           List all known breakpoints
breakOnException      Pause execution whenever an exception is thrown
breakOnUncaught       Pause execution whenever an exception isn't caught
breakOnNone           Don't pause on exceptions (this is the default)

watch(expr)           Start watching the given expression
unwatch(expr)         Stop watching an expression
watchers              Print all watched expressions and their current values

exec(expr)            Evaluate the expression and print the value
repl                  Enter a debug repl that works like exec

scripts               List application scripts that are currently loaded
scripts(true)         List all scripts (including built-ins)

profile               Start CPU profiling session.
profileEnd            Stop current CPU profiling session.
profiles              Array of completed CPU profiling sessions.
profiles[n].save(filepath = 'zelk.cpuprofile')
                      Save CPU profiling session to disk as JSON.

takeHeapSnapshot(filepath = 'zelk.heapsnapshot')
                      Take a heap snapshot and save to disk as JSON.
`.trim();

const FUNCTION_NAME_PATTERN = /^(?:function\*?|async\s+function\*?|class)\s+([^\s(]+)/;

function extractFunctionName(description) {
  const match = FUNCTION_NAME_PATTERN.exec(description);
  return match ? match[1] : '';
}

const BUILTIN_IDS = new Set(Object.keys(process.binding('natives')));

function isBuiltinUrl(url) {
  return BUILTIN_IDS.has(url.replace(/\.js$/, ''));
}

function getRelativePath(filenameOrURL) {
  let filename = filenameOrURL;
  if (filename.startsWith('file://')) {
    try {
      filename = fileURLToPath(filename);
    } catch (e) {
      return filename;
    }
  }
  if (!Path.isAbsolute(filename)) return filename;
  const dir = Path.join(Path.resolve(), 'x').slice(0, -1);
  return filename.startsWith(dir) ? Path.relative(dir, filename) : filename;
}

function escapeRegex(text) {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

function quote(value) {
  return util.inspect(value);
}

// The short text of a value of a preview.
function previewValue({ type, subtype, value }) {
  if (type === 'string') return quote(value);
  if (type === 'function') return '[Function]';
  if (type === 'object' && subtype !== 'null' && value === undefined) return 'Object';
  return String(value);
}

function joinPreview(parts, open, close, overflow) {
  if (overflow) parts.push('...');
  const oneLine = parts.join(', ');
  const inner = oneLine.length > 60 ? parts.join(',\n  ') : oneLine;
  return parts.length ? `${open} ${inner} ${close}` : `${open}${close}`;
}

function formatPreview(preview) {
  const { subtype, properties = [], overflow } = preview;
  if (subtype === 'array') {
    const parts = properties.map((prop) =>
      (/^\d+$/.test(prop.name) ? previewValue(prop) : `${prop.name}: ${previewValue(prop)}`));
    return joinPreview(parts, '[', ']', overflow);
  }
  const parts = properties.map((prop) => `${prop.name}: ${previewValue(prop)}`);
  return joinPreview(parts, '{', '}', overflow);
}

// A value of the target, as the protocol describes it.
class RemoteObject {
  constructor(attributes) {
    Object.assign(this, attributes);
  }

  [util.inspect.custom](depth, opts) {
    const { type, subtype, value, description, unserializableValue, preview, className } =
      this;
    switch (type) {
      case 'undefined':
        return opts.stylize('undefined', 'undefined');
      case 'boolean':
        return opts.stylize(String(value), 'boolean');
      case 'number':
        return opts.stylize(unserializableValue || description || String(value), 'number');
      case 'bigint':
        return opts.stylize(unserializableValue || description, 'number');
      case 'string':
        return opts.stylize(quote(value), 'string');
      case 'symbol':
        return opts.stylize(description, 'symbol');
      case 'function':
        return opts.stylize(`[${className || 'Function'}: ${
          extractFunctionName(description || '') || '(anonymous)'}]`, 'special');
      case 'object':
        if (subtype === 'null') return opts.stylize('null', 'null');
        if (subtype === 'date') return opts.stylize(description, 'date');
        if (subtype === 'regexp') return opts.stylize(description, 'regexp');
        if (subtype === 'error') return description;
        if (preview) return formatPreview(preview);
        if (value !== undefined) return util.inspect(value, opts);
        return description || `[${className}]`;
      default:
        return String(description || value);
    }
  }
}

function convertResultToError(result) {
  const { className, description = '' } = result;
  const firstLine = description.split('\n')[0];
  const colon = firstLine.indexOf(': ');
  const err = new Error(colon === -1 ? firstLine : firstLine.slice(colon + 2));
  err.name = className || 'Error';
  err.stack = description;
  return err;
}

// The current call frames.
class Backtrace extends Array {
  [util.inspect.custom]() {
    return this.map((callFrame, idx) => {
      const { location: { lineNumber, columnNumber }, functionName } = callFrame;
      const name = functionName || '(anonymous)';
      const url = callFrame.url || (callFrame.script && callFrame.script.url);
      const path = url ? getRelativePath(url) : '<unknown>';
      return `#${idx} ${name} ${path}:${lineNumber + 1}:${columnNumber + 1}`;
    }).join('\n');
  }

  static from(callFrames, scripts) {
    return super.from(Array.from(callFrames).map((frame) =>
      Object.assign({}, frame, { script: scripts[frame.location.scriptId] })));
  }
}

// Source lines around a place.
class SourceSnippet {
  constructor(location, delta, scriptSource, breakpointLines, colors) {
    Object.assign(this, location);
    this.scriptSource = scriptSource;
    this.delta = delta;
    this.breakpointLines = breakpointLines;
    this.colors = colors;
  }

  [util.inspect.custom]() {
    const { lineNumber, columnNumber, delta, scriptSource } = this;
    const lines = scriptSource.split(/\r\n|\r|\n/);
    const start = Math.max(1, lineNumber - delta + 1);
    const end = Math.min(lines.length, lineNumber + delta + 1);
    const width = Math.max(2, String(end).length);
    const out = [];
    for (let number = start; number <= end; number++) {
      let text = lines[number - 1];
      let marker = ' ';
      if (number === lineNumber + 1) {
        marker = '>';
        if (this.colors) {
          const word = /^\w*/.exec(text.slice(columnNumber))[0] || text[columnNumber] || '';
          text = `${text.slice(0, columnNumber)}\u001b[32m${word}\u001b[39m` +
            text.slice(columnNumber + word.length);
        }
      } else if (this.breakpointLines.has(number - 1)) {
        marker = '*';
      }
      out.push(`${marker}${String(number).padStart(width)} ${text}`);
    }
    return out.join('\n');
  }
}

// A finished CPU profile.
class Profile {
  constructor(data, print) {
    this.data = data;
    this.print = print;
  }

  static createAndRegister({ profile }, profiles, print) {
    const p = new Profile(profile, print);
    profiles.push(p);
    return p;
  }

  [util.inspect.custom](depth, { stylize }) {
    const { startTime, endTime } = this.data;
    return stylize(`[Profile ${endTime - startTime}\u03bcs]`, 'special');
  }

  save(filepath = 'zelk.cpuprofile') {
    const absoluteFile = Path.resolve(filepath);
    fs.writeFileSync(absoluteFile, JSON.stringify(this.data));
    this.print(`Saved profile to ${absoluteFile}`);
  }
}

// A text that prints as it is.
class Printed {
  constructor(text) {
    this.text = text;
  }

  [util.inspect.custom]() {
    return this.text;
  }
}

function createRepl(inspector) {
  const { Debugger, HeapProfiler, Profiler, Runtime } = inspector;

  let repl;
  let lastCommand;
  let currentBacktrace;
  let selectedFrame;
  let exitDebugRepl;
  let pauseOnExceptionState = 'none';
  let knownScripts = {};
  const watchedExpressions = [];
  const knownBreakpoints = [];
  const profiles = [];
  const history = { control: [], debug: [] };

  const print = inspector.print.bind(inspector);
  const useColors = () => Boolean(inspector.stdout.isTTY && repl && repl.useColors);
  const inspectValue = (value) => util.inspect(value, { colors: useColors(), depth: 5 });

  function resetOnStart() {
    knownScripts = {};
    currentBacktrace = null;
    selectedFrame = null;
    if (exitDebugRepl) exitDebugRepl();
    exitDebugRepl = null;
  }
  inspector.client.on('close', resetOnStart);

  function getCurrentLocation() {
    if (!selectedFrame) throw new Error('Requires execution to be paused');
    return selectedFrame.location;
  }

  function breakpointLinesOf(scriptId) {
    const lines = new Set();
    for (const { location } of knownBreakpoints) {
      if (location && location.scriptId === scriptId) lines.add(location.lineNumber);
    }
    return lines;
  }

  function getSourceSnippet(location, delta = 5) {
    const { scriptId } = location;
    return Debugger.getScriptSource({ scriptId }).then(({ scriptSource }) =>
      new SourceSnippet(location, delta, scriptSource, breakpointLinesOf(scriptId),
                        useColors()));
  }

  function listSource(delta = 5) {
    return getSourceSnippet(getCurrentLocation(), delta).then(null, () => {
      print("You can't list source code right now");
    });
  }

  function toRemote({ result, exceptionDetails, wasThrown }) {
    if (exceptionDetails || wasThrown) {
      const thrown = (exceptionDetails && exceptionDetails.exception) || result;
      throw convertResultToError(thrown);
    }
    return new RemoteObject(result);
  }

  function evalInCurrentContext(code) {
    const params = { expression: code, objectGroup: 'zelk-inspect', generatePreview: true };
    if (selectedFrame) {
      params.callFrameId = selectedFrame.callFrameId;
      return Debugger.evaluateOnCallFrame(params).then(toRemote);
    }
    return Runtime.evaluate(params).then(toRemote);
  }

  function watchers(verbose = false) {
    if (!watchedExpressions.length) return Promise.resolve();
    const lookups = watchedExpressions.map((expr) =>
      evalInCurrentContext(expr).then(null, (error) => new Printed(`<${error.message}>`)));
    return Promise.all(lookups).then((values) => {
      const width = String(watchedExpressions.length - 1).length;
      const lines = watchedExpressions.map((expr, idx) =>
        `${String(idx).padStart(width)}: ${expr} = ${inspectValue(values[idx])}`);
      print(`${verbose ? 'Watchers:\n' : ''}${lines.join('\n')}\n`);
    });
  }

  function handleBreakpointResolved({ breakpointId, location }) {
    const script = location && knownScripts[location.scriptId];
    const scriptUrl = script && script.url;
    if (location && scriptUrl) Object.assign(location, { scriptUrl });
    const known = knownBreakpoints.find((bp) => bp.breakpointId === breakpointId);
    if (known) {
      if (location) known.location = location;
    } else {
      knownBreakpoints.push({ breakpointId, location });
    }
  }

  function setBreakpoint(script, line, condition, silent) {
    function registerBreakpoint({ breakpointId, actualLocation, locations }) {
      const location = actualLocation || (locations && locations[0]);
      handleBreakpointResolved({ breakpointId, location });
      if (location && location.scriptId) {
        if (!silent) return getSourceSnippet(location, 5);
      } else {
        // Kept by what it was set with, so that a restart sets it again.
        const entry = knownBreakpoints.find((bp) => bp.breakpointId === breakpointId);
        entry.pattern = script;
        entry.line = line;
        print(`Warning: script '${script}' was not loaded yet.`);
      }
      return undefined;
    }

    if (script === undefined) {
      return Debugger.setBreakpoint({ location: getCurrentLocation(), condition })
        .then(registerBreakpoint);
    }

    if (typeof script === 'number' && line === undefined) {
      const { scriptId } = getCurrentLocation();
      if (script <= 0) {
        print('Line should be a positive value');
        return undefined;
      }
      return Debugger.setBreakpoint({
        location: { scriptId, lineNumber: script - 1 },
        condition,
      }).then(registerBreakpoint);
    }

    if (typeof script !== 'string') {
      throw new TypeError(`setBreakpoint() expects a string, got ${script}`);
    }

    if (script.endsWith('()') && line === undefined) {
      const debugExpr = `debug(${script.slice(0, -2)})`;
      const params = { expression: debugExpr, includeCommandLineAPI: true };
      const call = selectedFrame ?
        Debugger.evaluateOnCallFrame(Object.assign(params,
                                                   { callFrameId: selectedFrame.callFrameId })) :
        Runtime.evaluate(params);
      return call.then(({ exceptionDetails, result }) => {
        if (exceptionDetails) throw convertResultToError(exceptionDetails.exception || result);
      });
    }

    let scriptId = null;
    let ambiguous = false;
    if (knownScripts[script]) {
      scriptId = script;
    } else {
      for (const id of Object.keys(knownScripts)) {
        const { url } = knownScripts[id];
        if (url && url.includes(script)) {
          if (scriptId !== null) ambiguous = true;
          scriptId = id;
        }
      }
    }
    if (ambiguous) {
      print('Script name is ambiguous');
      return undefined;
    }
    if (line <= 0) {
      print('Line should be a positive value');
      return undefined;
    }

    if (scriptId !== null) {
      return Debugger.setBreakpoint({ location: { scriptId, lineNumber: line - 1 }, condition })
        .then(registerBreakpoint);
    }
    const urlRegex = `^(.*[\\/\\\\])?${escapeRegex(script)}$`;
    return Debugger.setBreakpointByUrl({ urlRegex, lineNumber: line - 1, condition })
      .then(registerBreakpoint);
  }

  function clearBreakpoint(url, line) {
    const index = knownBreakpoints.findIndex(({ location, pattern, line: wanted }) => {
      if (location && location.scriptUrl) {
        return location.scriptUrl.includes(url) && location.lineNumber + 1 === line;
      }
      return pattern !== undefined && pattern.includes(url) && wanted === line;
    });
    if (index === -1) {
      print(`Could not find breakpoint at ${url}:${line}`);
      return Promise.resolve();
    }
    const [{ breakpointId }] = knownBreakpoints.splice(index, 1);
    return Debugger.removeBreakpoint({ breakpointId });
  }

  function listBreakpoints() {
    if (!knownBreakpoints.length) {
      print('No breakpoints yet');
      return;
    }
    const lines = knownBreakpoints.map(({ location, pattern, line }, idx) => {
      if (location && location.scriptUrl) {
        return `#${idx} ${getRelativePath(location.scriptUrl)}:${location.lineNumber + 1}`;
      }
      return `#${idx} ${pattern}:${line}`;
    });
    print(lines.join('\n'));
  }

  function restoreBreakpoints() {
    const previous = knownBreakpoints.splice(0);
    const restoring = [];
    for (const { location, pattern, line } of previous) {
      if (location && location.scriptUrl) {
        restoring.push(setBreakpoint(location.scriptUrl, location.lineNumber + 1, undefined,
                                     true));
      } else if (pattern !== undefined) {
        restoring.push(setBreakpoint(pattern, line, undefined, true));
      }
    }
    if (!restoring.length) return Promise.resolve();
    return Promise.all(restoring).then((results) => {
      print(`${results.length} breakpoints restored.`);
    });
  }

  function setPauseOnExceptions(state) {
    return Debugger.setPauseOnExceptions({ state }).then(() => {
      pauseOnExceptionState = state;
    });
  }

  function listScripts(displayNatives = false) {
    const current = selectedFrame && selectedFrame.location.scriptId;
    const lines = [];
    for (const id of Object.keys(knownScripts)) {
      const { url, isNative } = knownScripts[id];
      const isCurrent = id === current;
      if (isNative && !displayNatives && !isCurrent) continue;
      lines.push(`${isCurrent ? '*' : ' '} ${id}: ${getRelativePath(url)}`);
    }
    print(lines.join('\n'));
  }

  function takeHeapSnapshot(filepath = 'zelk.heapsnapshot') {
    return new Promise((resolve, reject) => {
      const absoluteFile = Path.resolve(filepath);
      const fd = fs.openSync(absoluteFile, 'w');
      let sizeWritten = 0;
      function onProgress({ done, total, finished }) {
        print(`Heap snapshot: ${done}/${total}`, true);
        if (finished) print('Heap snaphost prepared.');
      }
      function onChunk({ chunk }) {
        sizeWritten += Buffer.byteLength(chunk);
        fs.writeSync(fd, chunk);
        print(`Writing snapshot: ${sizeWritten}`, true);
      }
      function done(err) {
        HeapProfiler.removeListener('reportHeapSnapshotProgress', onProgress);
        HeapProfiler.removeListener('addHeapSnapshotChunk', onChunk);
        fs.closeSync(fd);
        if (err) {
          reject(err);
          return;
        }
        print(`Wrote snapshot: ${absoluteFile}`);
        resolve();
      }
      HeapProfiler.on('reportHeapSnapshotProgress', onProgress);
      HeapProfiler.on('addHeapSnapshotChunk', onChunk);
      print('Heap snapshot: 0/0', true);
      HeapProfiler.takeHeapSnapshot({ reportProgress: true }).then(() => done(), done);
    });
  }

  function stepCommand(method) {
    return () => {
      currentBacktrace = null;
      selectedFrame = null;
      return Debugger[method]();
    };
  }

  Debugger.on('paused', ({ callFrames, reason }) => {
    currentBacktrace = Backtrace.from(callFrames, knownScripts);
    selectedFrame = currentBacktrace[0];
    const { scriptId, lineNumber } = selectedFrame.location;
    const script = knownScripts[scriptId];
    const scriptUrl = script ? getRelativePath(script.url) : '[unknown]';
    const header = `${reason === 'other' ? 'break' : reason} in ${scriptUrl}:${lineNumber + 1}`;

    inspector.suspendReplWhile(() =>
      Promise.all([watchers(true), getSourceSnippet(selectedFrame.location, 2)])
        .then(([, snippet]) => [header, snippet], () => [header, null])
        .then(([text, snippet]) => {
          print(text);
          if (snippet) print(inspectValue(snippet));
        }));
  });

  Debugger.on('resumed', () => {
    currentBacktrace = null;
    selectedFrame = null;
  });

  Debugger.on('breakpointResolved', handleBreakpointResolved);

  Debugger.on('scriptParsed', ({ scriptId, url }) => {
    if (url) knownScripts[scriptId] = { scriptId, url, isNative: isBuiltinUrl(url) };
  });

  Profiler.on('consoleProfileFinished', ({ profile }) => {
    Profile.createAndRegister({ profile }, profiles, print);
    print(['Captured new CPU profile.', `Access it with profiles[${profiles.length - 1}]`]
      .join('\n'));
  });

  function initializeContext(context) {
    inspector.domainNames.forEach((domain) => {
      Object.defineProperty(context, domain, { value: inspector[domain], enumerable: true });
    });

    const getters = {
      help: () => print(HELP),
      run: () => inspector.run(),
      kill: () => inspector.killChild(),
      restart: () => inspector.run(),
      cont: stepCommand('resume'),
      next: stepCommand('stepOver'),
      step: stepCommand('stepInto'),
      out: stepCommand('stepOut'),
      pause: stepCommand('pause'),
      backtrace: () => {
        getCurrentLocation();
        return currentBacktrace;
      },
      breakpoints: listBreakpoints,
      breakOnException: () => setPauseOnExceptions('all'),
      breakOnUncaught: () => setPauseOnExceptions('uncaught'),
      breakOnNone: () => setPauseOnExceptions('none'),
      watchers: () => watchers(),
      repl: () => enterDebugRepl(),
      profile: () => Profiler.start(),
      profileEnd: () => Profiler.stop().then((result) =>
        Profile.createAndRegister(result, profiles, print)),
      profiles: () => profiles,
      version: () => Runtime.evaluate({
        expression: 'process.versions.v8',
        contextId: 1,
        returnByValue: true,
      }).then(({ result }) => print(result.value)),
    };
    for (const name of Object.keys(getters)) {
      Object.defineProperty(context, name, { get: getters[name], enumerable: true });
    }

    const functions = {
      list: listSource,
      setBreakpoint,
      clearBreakpoint,
      setPauseOnExceptions,
      watch: (expr) => {
        watchedExpressions.push(expr);
      },
      unwatch: (expr) => {
        const index = watchedExpressions.indexOf(expr);
        watchedExpressions.splice(index !== -1 ? index : Number(expr), 1);
      },
      exec: (expr) => evalInCurrentContext(expr),
      takeHeapSnapshot,
    };
    for (const name of Object.keys(functions)) {
      Object.defineProperty(context, name, { value: functions[name], enumerable: true });
    }
    // `scripts` alone lists, `scripts(true)` lists all: the getter's value is callable.
    Object.defineProperty(context, 'scripts', {
      get: () => {
        const all = (displayNatives) => listScripts(displayNatives);
        all[util.inspect.custom] = () => {
          listScripts();
          return '';
        };
        return all;
      },
      enumerable: true,
    });

    for (const name of Object.keys(SHORTCUTS)) {
      const descriptor = Object.getOwnPropertyDescriptor(context, name);
      Object.defineProperty(context, SHORTCUTS[name], descriptor);
    }
  }

  function toCallback(promise, callback) {
    promise.then((value) => callback(null, value), callback);
  }

  // "exec expr" stands for exec("expr").
  function prepareControlCode(input) {
    if (input === '\n') return lastCommand;
    const match = /^\s*exec\s+([^\n]*)/.exec(input);
    const code = match ? `exec(${JSON.stringify(match[1])})` : input;
    lastCommand = code;
    return code;
  }

  function controlEval(input, context, filename, callback) {
    debuglog('eval:', input);
    let result;
    try {
      const code = prepareControlCode(input);
      if (code === undefined) {
        callback(null);
        return;
      }
      result = vm.runInContext(code, context, filename);
    } catch (e) {
      callback(e);
      return;
    }
    if (result && typeof result.then === 'function') {
      toCallback(result, callback);
      return;
    }
    callback(null, result);
  }

  function debugEval(input, context, filename, callback) {
    debuglog('eval:', input);
    toCallback(evalInCurrentContext(input), callback);
  }

  function enterDebugRepl() {
    print('Press Ctrl + C to leave debug repl');
    const previous = { eval: repl.eval, prompt: repl._prompt };
    history.control = repl.history;
    repl.history = history.debug;
    repl.eval = debugEval;
    repl.setPrompt('> ');

    // Ctrl+C leaves this REPL only: the control REPL's own handling waits meanwhile.
    const sigintListeners = repl.listeners('SIGINT');
    repl.removeAllListeners('SIGINT');
    exitDebugRepl = () => {
      history.debug = repl.history;
      repl.history = history.control;
      repl.eval = previous.eval;
      repl.setPrompt(previous.prompt);
      repl.removeAllListeners('SIGINT');
      for (const listener of sigintListeners) repl.on('SIGINT', listener);
      exitDebugRepl = null;
      repl.clearLine();
      repl.displayPrompt();
    };
    repl.on('SIGINT', exitDebugRepl);
  }

  function initAfterStart() {
    return Promise.all([
      Runtime.enable(),
      Profiler.enable(),
      Profiler.setSamplingInterval({ interval: 100 }),
      Debugger.enable(),
      Debugger.setPauseOnExceptions({ state: 'none' }),
      Debugger.setAsyncCallStackDepth({ maxDepth: 0 }),
      Debugger.setBlackboxPatterns({ patterns: [] }),
      Debugger.setPauseOnExceptions({ state: pauseOnExceptionState }),
      restoreBreakpoints(),
      Runtime.runIfWaitingForDebugger(),
    ]);
  }

  return function startRepl() {
    inspector.client.on('ready', () => {
      initAfterStart().then(null, (error) => print(error.message));
    });

    const replOptions = {
      prompt: 'debug> ',
      input: inspector.stdin,
      output: inspector.stdout,
      eval: controlEval,
      useGlobal: false,
      ignoreUndefined: true,
      writer: inspectValue,
    };
    repl = Repl.start(replOptions);
    initializeContext(repl.context);
    repl.on('reset', initializeContext);
    repl.defineCommand('interrupt', () => {
      // Ctrl+C where no terminal can send it.
      repl.emit('SIGINT');
    });

    // A target that breaks the protocol leaves the REPL running: `run` starts again.
    return initAfterStart().then(() => repl, (error) => {
      print(error.message);
      return repl;
    });
  };
}

module.exports = createRepl;
