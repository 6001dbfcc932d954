'use strict';

// The read-eval-print loop over any pair of streams. A REPLServer is a readline Interface that
// evaluates each entered line in a script context (or the main one), prints the result with a
// writer, collects lines while the input is incomplete, and offers dot-commands, an editor mode
// and tab completion. Errors of an evaluation reach the server's domain, which prints them.

const internalUtil = require('internal/util');
const { kParsingContext, kUndecoratedCompileErrors } = internalUtil;
const util = require('util');
const { inherits } = util;
const Stream = require('stream');
const vm = require('vm');
const path = require('path');
const fs = require('fs');
const { Interface } = require('readline');
const { Console } = require('console');
const CJSModule = require('internal/modules/cjs/loader');
const domain = require('domain');
const {
  builtinLibs,
  makeRequireFunction,
  addBuiltinLibsToObject,
} = require('internal/modules/cjs/helpers');
const { isIdentifierStart, isIdentifierChar } = require('internal/deps/acorn/dist/acorn');
const { isRecoverableError } = require('internal/repl/recoverable');
const { sendInspectorCommand } = require('internal/util/inspector');
const {
  ERR_CANNOT_WATCH_SIGINT,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_REPL_EVAL_CONFIG,
  ERR_SCRIPT_EXECUTION_INTERRUPTED,
} = require('internal/errors').codes;
const utilBinding = process.binding('util');
const {
  getOwnNonIndexProperties,
  propertyFilter: { ALL_PROPERTIES, SKIP_SYMBOLS },
  startSigintWatchdog,
  stopSigintWatchdog,
} = utilBinding;
const { experimentalREPLAwait } = process.binding('config');

const debug = util.debuglog('repl');

// Loaded on first need.
let processTopLevelAwait;

// The REPL's require finds packages from the working directory.
try {
  module.filename = path.resolve('repl');
} catch (e) {
  // The working directory is gone.
  module.filename = path.resolve(path.dirname(process.execPath), 'repl');
}
module.paths = CJSModule._zelkModulePaths(module.filename);

const GLOBAL_OBJECT_PROPERTIES = [
  'NaN', 'Infinity', 'undefined', 'eval', 'parseInt', 'parseFloat', 'isNaN', 'isFinite',
  'decodeURI', 'decodeURIComponent', 'encodeURI', 'encodeURIComponent', 'Object', 'Function',
  'Array', 'String', 'Boolean', 'Number', 'Date', 'RegExp', 'Error', 'EvalError', 'RangeError',
  'ReferenceError', 'SyntaxError', 'TypeError', 'URIError', 'Math', 'JSON',
];
const GLOBAL_OBJECT_PROPERTY_MAP = new Set(GLOBAL_OBJECT_PROPERTIES);

// Words offered by completion besides names.
const KEYWORDS = [
  'async', 'await', 'break', 'case', 'catch', 'const', 'continue', 'debugger', 'default',
  'delete', 'do', 'else', 'export', 'false', 'finally', 'for', 'function', 'if', 'import', 'in',
  'instanceof', 'let', 'new', 'null', 'return', 'switch', 'this', 'throw', 'true', 'try',
  'typeof', 'undefined', 'var', 'void', 'while', 'with', 'yield',
];

const kBufferedCommandSymbol = Symbol('bufferedCommand');
const kContextId = Symbol('contextId');

// Server -> the server whose output shows its errors.
const replMap = new WeakMap();

// Made once: every line is tested against them.
const objectStartRE = /^\s*\{/;
const objectEndRE = /\}\s*$/;
const blankRE = /^\s*$/;

const REPL_MODE_SLOPPY = Symbol('repl-sloppy');
const REPL_MODE_STRICT = Symbol('repl-strict');

function writer(obj) {
  return util.inspect(obj, writer.options);
}
writer.options = Object.assign({}, util.inspect.defaultOptions, { showProxy: true });

// Input that more lines may complete.
class Recoverable extends SyntaxError {
  constructor(err) {
    super();
    this.err = err;
  }
}

// The text of a value, never throwing.
function safeString(value) {
  try {
    return String(value);
  } catch (e) {
    return util.inspect(value);
  }
}

// A stack formatter that keeps only the frames inside the REPL input's top-level code (the
// outermost frame without a function name), leaving out the REPL's own machinery.
function makeTrimmingFormatter(previous) {
  return (error, frames) => {
    const outermostFirst = frames.slice().reverse();
    const top = outermostFirst.findIndex((frame) => frame.getFunctionName() === null);
    const kept = outermostFirst.slice(top + 1).reverse();
    if (previous) return previous(error, kept);
    return safeString(error) + kept.map((frame) => `\n    at ${frame}`).join('');
  };
}

// A script for a context of the REPL's own is compiled inside it, once: compiled in the main
// context, it would be compiled again for that context when it runs. An input that does not
// compile there is compiled in the main context, for the main context's SyntaxError that the
// printing of errors expects (so the first error is left undecorated).
function compileScript(code, filename, context) {
  if (typeof context === 'object' && context !== null && vm.isContext(context)) {
    try {
      return new vm.Script(code, {
        filename,
        displayErrors: false,
        [kParsingContext]: context,
        [kUndecoratedCompileErrors]: true,
      });
    } catch (e) {
      // Compiled again below.
    }
  }
  return vm.createScript(code, { filename, displayErrors: true });
}

// The text that prints an evaluation error; a stack that cannot be read counts as none.
function errorText(e, replMode) {
  try {
    const previous = Error.prepareStackTrace;
    Error.prepareStackTrace = makeTrimmingFormatter(previous);
    try {
      if (typeof e === 'object' && e !== null) internalUtil.decorateErrorStack(e);
    } finally {
      Error.prepareStackTrace = previous;
    }
    if (!internalUtil.isError(e) || !e.stack) return `Thrown: ${safeString(e)}\n`;
    if (e instanceof SyntaxError) {
      // The location line and the frames say nothing the message does not.
      e.stack = e.stack.replace(/^repl:\d+\r?\n/, '').replace(/^\s+at\s.*\n?/gm, '');
    } else if (replMode === REPL_MODE_STRICT) {
      // The strict-mode prefix is one line of its own; the first frame in the input, named or
      // not, gets the line number the user typed.
      e.stack = e.stack.replace(/(\s+at\s+(?:[^\n(]*\()?repl:)(\d+)/,
                                (_, at, line) => `${at}${line - 1}`);
    }
    return `${e.stack}\n`;
  } catch (err) {
    return `Thrown: ${safeString(e)}\n`;
  }
}

function REPLServer(prompt, stream, eval_, useGlobal, ignoreUndefined, replMode) {
  if (!(this instanceof REPLServer)) {
    return new REPLServer(prompt, stream, eval_, useGlobal, ignoreUndefined, replMode);
  }

  let options;
  if (prompt !== null && typeof prompt === 'object') {
    options = Object.assign({}, prompt);
    stream = options.stream || options.socket;
    eval_ = options.eval;
    useGlobal = options.useGlobal;
    ignoreUndefined = options.ignoreUndefined;
    prompt = options.prompt;
    replMode = options.replMode;
  } else {
    options = {};
  }

  if (!options.input && !options.output) {
    if (!stream) stream = process;
    options.input = stream.stdin || stream;
    options.output = stream.stdout || stream;
  }
  if (options.terminal === undefined) options.terminal = !!options.output.isTTY;
  options.terminal = !!options.terminal;

  if (options.breakEvalOnSigint && eval_) {
    // A custom evaluation cannot be interrupted safely.
    throw new ERR_INVALID_REPL_EVAL_CONFIG();
  }

  const self = this;

  self._domain = options.domain || domain.create();
  self.useGlobal = !!useGlobal;
  self.ignoreUndefined = !!ignoreUndefined;
  self.replMode = replMode || REPL_MODE_SLOPPY;
  self.underscoreAssigned = false;
  self.last = undefined;
  self.underscoreErrAssigned = false;
  self.lastError = undefined;
  self.breakEvalOnSigint = !!options.breakEvalOnSigint;
  self.editorMode = false;
  self[kContextId] = undefined;
  self.rli = this;

  // RegExp.$1 to RegExp.$9 as the previous input left them; index 0 is not used.
  const savedRegExMatches = ['', '', '', '', '', '', '', '', '', ''];
  const sep = '\u0000\u0000\u0000';
  const regExMatcher = new RegExp(`^${sep}([^]*)${sep}([^]*)${sep}([^]*)${sep}([^]*)` +
                                  `${sep}([^]*)${sep}([^]*)${sep}([^]*)${sep}([^]*)` +
                                  `${sep}([^]*)$`);

  // While an awaited evaluation runs, key presses and a close wait here.
  let paused = false;
  const pausedBuffer = [];
  let sawSIGINT = false;
  let sawCtrlD = false;
  const prioritizedSigintQueue = new Set();

  function pause() {
    paused = true;
  }

  function unpause() {
    if (!paused) return;
    paused = false;
    while (pausedBuffer.length > 0 && !paused) {
      const [type, payload] = pausedBuffer.shift();
      if (type === 'key') self._ttyWrite(payload[0], payload[1]);
      else self.emit('exit');
    }
  }

  function defaultEval(code, context, file, cb) {
    let err = null;
    let result;
    let script;
    let wrappedErr;
    let wrappedCmd = false;
    let awaitPromise = false;
    const input = code;

    // An input that starts with "{" and ends with "}" is read as an object literal first.
    if (objectStartRE.test(code) && objectEndRE.test(code)) {
      code = `(${code.trim()})\n`;
      wrappedCmd = true;
    }

    if (experimentalREPLAwait && code.includes('await')) {
      if (processTopLevelAwait === undefined) {
        ({ processTopLevelAwait } = require('internal/repl/await'));
      }
      const rewritten = processTopLevelAwait(code);
      if (rewritten !== null) {
        code = rewritten;
        wrappedCmd = true;
        awaitPromise = true;
      }
    }

    if (code === '\n') return cb(null);

    for (;;) {
      try {
        if (self.replMode === REPL_MODE_STRICT && !blankRE.test(code)) {
          // "void 0" keeps the directive from becoming the result.
          code = `'use strict'; void 0;\n${code}`;
        }
        script = compileScript(code, file, self.useGlobal ? undefined : context);
      } catch (e) {
        debug('parse error %j', code, e);
        if (wrappedCmd) {
          wrappedCmd = false;
          awaitPromise = false;
          code = input;
          wrappedErr = e;
          continue;
        }
        const error = wrappedErr || e;
        err = isRecoverableError(error, code) ? new Recoverable(error) : error;
      }
      break;
    }

    // The REPL's own matches run in the main context: its RegExp statics are restored by a
    // match that sets them. A script context has statics of its own that nothing else touches.
    if (self.useGlobal) regExMatcher.test(savedRegExMatches.join(sep));

    let finished = false;
    function finishExecution(error, value) {
      if (finished) return;
      finished = true;
      if (self.useGlobal) {
        for (let idx = 1; idx < savedRegExMatches.length; idx++) {
          savedRegExMatches[idx] = RegExp[`$${idx}`];
        }
      }
      cb(error, value);
    }

    if (!err) {
      let previouslyInRawMode;
      if (self.breakEvalOnSigint) {
        if (!startSigintWatchdog()) throw new ERR_CANNOT_WATCH_SIGINT();
        // Out of raw mode, Ctrl+C raises a signal that stops the script.
        previouslyInRawMode = self._setRawMode(false);
      }
      try {
        try {
          const scriptOptions = { displayErrors: false, breakOnSigint: self.breakEvalOnSigint };
          result = self.useGlobal ? script.runInThisContext(scriptOptions) :
            script.runInContext(context, scriptOptions);
        } finally {
          if (self.breakEvalOnSigint) {
            self._setRawMode(previouslyInRawMode);
            // A Ctrl+C that came after the script ended.
            if (stopSigintWatchdog()) self.emit('SIGINT');
          }
        }
      } catch (e) {
        err = e;
        if (err && err.code === 'ERR_SCRIPT_EXECUTION_INTERRUPTED') {
          Object.defineProperty(err, 'stack', { value: '', configurable: true, writable: true });
        }
        if (process.domain) {
          debug('not recoverable, send to domain');
          process.domain.emit('error', err);
          process.domain.exit();
          return undefined;
        }
      }

      if (awaitPromise && !err) {
        let sigintListener;
        pause();
        let promise = result;
        if (self.breakEvalOnSigint) {
          const interrupt = new Promise((resolve, reject) => {
            sigintListener = () => reject(new ERR_SCRIPT_EXECUTION_INTERRUPTED());
            prioritizedSigintQueue.add(sigintListener);
          });
          promise = Promise.race([promise, interrupt]);
        }
        Promise.resolve(promise).then((value) => {
          prioritizedSigintQueue.delete(sigintListener);
          finishExecution(undefined, value);
          unpause();
        }, (error) => {
          prioritizedSigintQueue.delete(sigintListener);
          if (error && error.code === 'ERR_SCRIPT_EXECUTION_INTERRUPTED') {
            Object.defineProperty(error, 'stack', { value: '', configurable: true, writable: true });
          }
          unpause();
          if (process.domain) {
            process.domain.emit('error', error);
            process.domain.exit();
            return;
          }
          finishExecution(error);
        });
        return undefined;
      }
    }
    finishExecution(err, result);
    return undefined;
  }

  const evalFunction = eval_ || defaultEval;
  self.eval = self._domain.bind(evalFunction);

  self._domain.on('error', function debugDomainError(e) {
    debug('domain error');
    const top = replMap.get(self) || self;
    if (!self.underscoreErrAssigned) self.lastError = e;
    top.outputStream.write(errorText(e, self.replMode));
    top.clearBufferedCommand();
    top.lines.level = [];
    top.displayPrompt();
  });

  self.inputStream = options.input;
  self.outputStream = options.output;

  self.resetContext();
  self.lines.level = [];
  self.clearBufferedCommand();
  Object.defineProperty(this, 'bufferedCommand', {
    get: internalUtil.deprecate(() => self[kBufferedCommandSymbol],
                                'REPLServer.bufferedCommand is deprecated', 'DEP0074'),
    set: internalUtil.deprecate((val) => (self[kBufferedCommandSymbol] = val),
                                'REPLServer.bufferedCommand is deprecated', 'DEP0074'),
    enumerable: true,
  });

  function builtinCompleter(text, cb) {
    complete.call(self, text, self.editorMode ? self.completeOnEditorMode(cb) : cb);
  }

  Interface.call(this, {
    input: self.inputStream,
    output: self.outputStream,
    completer: typeof options.completer === 'function' ? options.completer : builtinCompleter,
    terminal: options.terminal,
    historySize: options.historySize,
    prompt,
  });

  self.commands = Object.create(null);
  defineDefaultCommands(this);

  self.writer = options.writer || exports.writer;
  if (options.useColors === undefined) options.useColors = self.terminal;
  self.useColors = !!options.useColors;
  if (self.useColors && self.writer === writer) {
    // A writer of its own, so the shared default stays without colours.
    self.writer = (obj) => util.inspect(obj, self.writer.options);
    self.writer.options = Object.assign({}, writer.options, { colors: true });
  }

  self.on('close', function emitExit() {
    if (paused) {
      pausedBuffer.push(['close']);
      return;
    }
    self.emit('exit');
  });

  self.on('SIGINT', function onSigInt() {
    if (prioritizedSigintQueue.size > 0) {
      for (const task of prioritizedSigintQueue) task();
      return;
    }
    const empty = !self.line;
    if (self.terminal) self.clearLine();
    _turnOffEditorMode(self);

    const cmd = self[kBufferedCommandSymbol];
    if (!(cmd && cmd.length > 0) && empty) {
      if (sawSIGINT) {
        self.close();
        sawSIGINT = false;
        return;
      }
      self.output.write('(To exit, press ^C again or type .exit)\n');
      sawSIGINT = true;
    } else {
      sawSIGINT = false;
    }

    self.clearBufferedCommand();
    self.lines.level = [];
    self.displayPrompt();
  });

  self.on('line', function onLine(cmd) {
    debug('line %j', cmd);
    cmd = cmd || '';
    sawSIGINT = false;

    if (self.editorMode) {
      self[kBufferedCommandSymbol] += `${cmd}\n`;
      // The next line starts with the indentation of this one.
      const indent = self._sawKeyPress ? /^\s+/.exec(cmd) : null;
      if (indent) self.write(indent[0]);
      _memory.call(self, cmd);
      return;
    }

    const trimmedCmd = cmd.trim();
    if (trimmedCmd && trimmedCmd[0] === '.' && trimmedCmd[1] !== '.' &&
        Number.isNaN(parseFloat(trimmedCmd))) {
      const matches = /^\.([^\s]+)\s*(.*)$/.exec(trimmedCmd);
      const keyword = matches && matches[1];
      const rest = matches && matches[2];
      if (_parseREPLKeyword.call(self, keyword, rest) === true) return;
      if (!self[kBufferedCommandSymbol]) {
        self.outputStream.write('Invalid REPL keyword\n');
        finish(null);
        return;
      }
    }

    const evalCmd = `${self[kBufferedCommandSymbol]}${cmd}\n`;
    debug('eval %j', evalCmd);
    self.eval(evalCmd, self.context, 'repl', finish);

    function finish(e, ...value) {
      debug('finish', e, value);
      _memory.call(self, cmd);

      if (e && !self[kBufferedCommandSymbol] && cmd.trim().startsWith('kobu ')) {
        self.outputStream.write('kobu should be run outside of the ' +
                                'zelk repl, in your normal shell.\n' +
                                '(Press Control-D to exit.)\n');
        self.clearBufferedCommand();
        self.displayPrompt();
        return;
      }

      if (e) {
        if (e instanceof Recoverable && !sawCtrlD) {
          self[kBufferedCommandSymbol] += `${cmd}\n`;
          self.displayPrompt();
          return;
        }
        self._domain.emit('error', e.err || e);
      }

      self.clearBufferedCommand();
      sawCtrlD = false;

      // Only a finish with a value prints one: an unknown keyword finishes without.
      if (!e && value.length === 1 && (!self.ignoreUndefined || value[0] !== undefined)) {
        if (!self.underscoreAssigned) self.last = value[0];
        const text = `${self.writer(value[0])}\n`;
        if (writeWithPrompt(self, text)) return;
        self.outputStream.write(text);
      }

      self.displayPrompt();
    }
  });

  self.on('SIGCONT', function onSigCont() {
    if (self.editorMode) {
      self.outputStream.write(`${self._initialPrompt}.editor\n`);
      self.outputStream.write('// Entering editor mode (^D to finish, ^C to cancel)\n');
      self.outputStream.write(`${self[kBufferedCommandSymbol]}\n`);
      self.prompt(true);
    } else {
      self.displayPrompt(true);
    }
  });

  const ttyWrite = self._ttyWrite.bind(self);
  self._ttyWrite = (d, key) => {
    key = key || {};
    if (paused && !(self.breakEvalOnSigint && key.ctrl && key.name === 'c')) {
      pausedBuffer.push(['key', [d, key]]);
      return;
    }
    if (!self.editorMode || !self.terminal) {
      ttyWrite(d, key);
      return;
    }
    // Editor mode: Ctrl+D submits, there is no history, and one Tab completes.
    if (key.ctrl && !key.shift) {
      switch (key.name) {
        case 'd':
          _turnOffEditorMode(self);
          sawCtrlD = true;
          ttyWrite(d, { name: 'return' });
          break;
        case 'n':
        case 'p':
          break;
        default:
          ttyWrite(d, key);
      }
    } else {
      switch (key.name) {
        case 'up':
        case 'down':
          break;
        case 'tab':
          self._previousKey = null;
          ttyWrite(d, key);
          break;
        default:
          ttyWrite(d, key);
      }
    }
  };

  self.displayPrompt();
}
inherits(REPLServer, Interface);

exports.REPLServer = REPLServer;
exports.REPL_MODE_SLOPPY = REPL_MODE_SLOPPY;
exports.REPL_MODE_STRICT = REPL_MODE_STRICT;

exports.start = function(prompt, source, eval_, useGlobal, ignoreUndefined, replMode) {
  const repl = new REPLServer(prompt, source, eval_, useGlobal, ignoreUndefined, replMode);
  if (!exports.repl) exports.repl = repl;
  replMap.set(repl, repl);
  return repl;
};

REPLServer.prototype.clearBufferedCommand = function clearBufferedCommand() {
  this[kBufferedCommandSymbol] = '';
};

REPLServer.prototype.close = function close() {
  if (this.terminal && this._flushing && !this._closingOnFlush) {
    // The history file is written first.
    this._closingOnFlush = true;
    this.once('flushHistory', () => Interface.prototype.close.call(this));
    return;
  }
  process.nextTick(() => Interface.prototype.close.call(this));
};

REPLServer.prototype.createContext = function() {
  let context;
  if (this.useGlobal) {
    context = global;
  } else {
    sendInspectorCommand((session) => {
      session.post('Runtime.enable');
      session.once('Runtime.executionContextCreated', ({ params }) => {
        this[kContextId] = params.context.id;
      });
      context = vm.createContext();
      session.post('Runtime.disable');
    }, () => {
      context = vm.createContext();
    });
    context.global = context;
    const _console = new Console(this.outputStream);
    Object.defineProperty(context, 'console', {
      configurable: true,
      writable: true,
      value: _console,
    });
    // The context has standard globals of its own; `globalThis` is its own global as well.
    for (const name of Object.getOwnPropertyNames(global)) {
      if (name === 'console' || name === 'global' || name === 'globalThis' ||
          GLOBAL_OBJECT_PROPERTY_MAP.has(name)) {
        continue;
      }
      Object.defineProperty(context, name, Object.getOwnPropertyDescriptor(global, name));
    }
  }

  const replModule = new CJSModule('<repl>');
  replModule.paths = CJSModule._resolveLookupPaths('<repl>', module, true) || [];
  Object.defineProperty(context, 'module', {
    configurable: true,
    writable: true,
    value: replModule,
  });
  Object.defineProperty(context, 'require', {
    configurable: true,
    writable: true,
    value: makeRequireFunction(replModule),
  });
  addBuiltinLibsToObject(context);
  return context;
};

// `name` on the context reads and writes the server's `field`; the first assignment to it ends
// the updates that results (or errors) make.
function defineUnderscore(repl, name, field, assignedFlag) {
  Object.defineProperty(repl.context, name, {
    configurable: true,
    get: () => repl[field],
    set: (value) => {
      repl[field] = value;
      if (!repl[assignedFlag]) {
        repl[assignedFlag] = true;
        repl.outputStream.write(`Expression assignment to ${name} now disabled.\n`);
      }
    },
  });
}

REPLServer.prototype.resetContext = function() {
  this.context = this.createContext();
  this.underscoreAssigned = false;
  this.underscoreErrAssigned = false;
  this.lines = [];
  this.lines.level = [];

  defineUnderscore(this, '_', 'last', 'underscoreAssigned');
  defineUnderscore(this, '_error', 'lastError', 'underscoreErrAssigned');

  this.emit('reset', this.context);
};

// The prompt that displayPrompt shows next.
function nextPrompt(repl) {
  if (!repl[kBufferedCommandSymbol].length) return repl._initialPrompt;
  const levels = repl.lines.level.length ? repl.lines.level.length - 1 : 0;
  return `...${'..'.repeat(levels)} `;
}

REPLServer.prototype.displayPrompt = function(preserveCursor) {
  // The continuation prompt is the interface's alone.
  Interface.prototype.setPrompt.call(this, nextPrompt(this));
  this.prompt(preserveCursor);
};

// A result and the prompt after it as one write, where displayPrompt would only write the
// prompt to the same stream: the same text, one write less for every line. False when the
// server draws its prompt otherwise; nothing is written then.
function writeWithPrompt(repl, text) {
  if (repl.terminal || repl.paused || repl.outputStream !== repl.output ||
      repl.displayPrompt !== REPLServer.prototype.displayPrompt ||
      repl.prompt !== Interface.prototype.prompt ||
      repl._writeToOutput !== Interface.prototype._writeToOutput) {
    return false;
  }
  const prompt = nextPrompt(repl);
  if (typeof prompt !== 'string' || repl.output === null || repl.output === undefined) return false;
  Interface.prototype.setPrompt.call(repl, prompt);
  repl.output.write(text + prompt);
  return true;
}

REPLServer.prototype.setPrompt = function setPrompt(prompt) {
  this._initialPrompt = prompt;
  Interface.prototype.setPrompt.call(this, prompt);
};

// ----- Completion ---------------------------------------------------------------------------

// Feeds a nested server the lines of a multi-line input.
class ArrayStream extends Stream {
  constructor() {
    super();
    this.readable = true;
    this.writable = true;
  }

  run(data) {
    for (const line of data) this.emit('data', `${line}\n`);
  }

  resume() {}

  pause() {}

  write() {}
}

const requireRE = /\brequire\s*\(['"](([\w@./-]+\/)?(?:[\w@./-]*))/;
const simpleExpressionRE = /(?:[a-zA-Z_$](?:\w|\$)*\.)*[a-zA-Z_$](?:\w|\$)*\.?$/;
const versionedFileNamesRe = /-\d+\.\d+/;

function isIdentifier(str) {
  if (str === '') return false;
  const first = str.codePointAt(0);
  if (!isIdentifierStart(first)) return false;
  for (let i = first > 0xffff ? 2 : 1; i < str.length; i++) {
    const cp = str.codePointAt(i);
    if (!isIdentifierChar(cp)) return false;
    if (cp > 0xffff) i++;
  }
  return true;
}

// Own names of `obj` without symbols and array indices that are identifiers.
function filteredOwnPropertyNames(obj) {
  if (!obj) return [];
  return getOwnNonIndexProperties(obj, ALL_PROPERTIES | SKIP_SYMBOLS).filter(isIdentifier);
}

function getGlobalLexicalScopeNames(contextId) {
  return sendInspectorCommand((session) => {
    let names = [];
    session.post('Runtime.globalLexicalScopeNames', {
      executionContextId: contextId,
    }, (error, result) => {
      if (!error) names = result.names;
    });
    return names;
  }, () => []);
}

// The standard global names, and the keywords once there is something to filter by.
function addStandardGlobals(completionGroups, filter) {
  completionGroups.push(GLOBAL_OBJECT_PROPERTIES);
  if (filter) completionGroups.push(KEYWORDS);
}

function regexpEscape(s) {
  return s.replace(/[-[\]{}()*+?.,\\^$|#\s]/g, '\\$&');
}

REPLServer.prototype.complete = function() {
  this.completer.apply(this, arguments);
};

// Completions of `line`: callback(null, [completions, the part of the line they complete]),
// where empty strings separate groups of completions.
function complete(line, callback) {
  // A multi-line input is completed on a nested server that ran the lines so far, with the
  // bodies of open functions blanked so that their variables land in its global scope.
  if (this[kBufferedCommandSymbol] !== undefined && this[kBufferedCommandSymbol].length) {
    const lines = this.lines.slice();
    for (const level of this.lines.level) {
      if (level.isFunction) lines[level.line] = '';
    }
    const flat = new ArrayStream();
    const magic = new REPLServer('', flat);
    replMap.set(magic, replMap.get(this));
    flat.run(lines);
    if (!magic[kBufferedCommandSymbol]) {
      magic.complete(line, callback);
      return;
    }
  }

  let completionGroups = [];
  let completeOn;
  let filter;
  let match = /^\s*\.(\w*)$/.exec(line);

  const completionGroupsLoaded = () => {
    if (filter) {
      completionGroups = completionGroups
        .map((group) => group.filter((entry) => entry.startsWith(filter)))
        .filter((group) => group.length > 0);
    }
    // The first group ends up last; an entry stays in the first group that has it.
    const completions = [];
    const seen = new Set();
    for (const group of completionGroups) {
      const sorted = group.slice().sort();
      for (let j = sorted.length - 1; j >= 0; j--) {
        if (seen.has(sorted[j])) continue;
        seen.add(sorted[j]);
        completions.unshift(sorted[j]);
      }
      completions.unshift('');
    }
    while (completions.length && completions[0] === '') completions.shift();
    callback(null, [completions, completeOn]);
  };

  if (match) {
    // Commands.
    completionGroups.push(Object.keys(this.commands));
    completeOn = match[1];
    if (match[1].length) filter = match[1];
    completionGroupsLoaded();
  } else if ((match = requireRE.exec(line)) !== null) {
    // Modules.
    const exts = Object.keys(this.context.require.extensions);
    const indexRe = new RegExp(`^index(?:${exts.map(regexpEscape).join('|')})$`);
    completeOn = match[1];
    filter = match[1];
    const subdir = match[2] || '';
    let group = [];
    let paths = [];
    if (completeOn === '.') {
      group = ['./', '../'];
    } else if (completeOn === '..') {
      group = ['../'];
    } else if (/^\.\.?\//.test(completeOn)) {
      paths = [process.cwd()];
    } else {
      paths = module.paths.concat(CJSModule.globalPaths);
    }
    for (const folder of paths) {
      const dir = path.resolve(folder, subdir);
      let files;
      try {
        files = fs.readdirSync(dir);
      } catch (e) {
        continue;
      }
      for (const name of files) {
        const ext = path.extname(name);
        const base = name.slice(0, -ext.length);
        if (versionedFileNamesRe.test(base) || name === '.kobu') continue;
        const abs = path.resolve(dir, name);
        let isDirectory;
        try {
          isDirectory = fs.statSync(abs).isDirectory();
        } catch (e) {
          continue;
        }
        if (isDirectory) {
          group.push(`${subdir}${name}/`);
          let subfiles;
          try {
            subfiles = fs.readdirSync(abs);
          } catch (e) {
            continue;
          }
          for (const sub of subfiles) {
            if (indexRe.test(sub)) group.push(`${subdir}${name}`);
          }
        } else if (exts.includes(ext) && (!subdir || base !== 'index')) {
          group.push(`${subdir}${base}`);
        }
      }
    }
    if (group.length) completionGroups.push(group);
    if (!subdir) completionGroups.push(builtinLibs);
    completionGroupsLoaded();
  } else if (line.length === 0 || /[\w.$]$/.test(line)) {
    // Names: globals, or the members of a dotted expression.
    match = simpleExpressionRE.exec(line);
    if (line.length !== 0 && !match) {
      completionGroupsLoaded();
      return;
    }
    let expr;
    completeOn = match ? match[0] : '';
    if (line.length === 0) {
      filter = '';
      expr = '';
    } else if (line[line.length - 1] === '.') {
      filter = '';
      expr = match[0].slice(0, -1);
    } else {
      const bits = match[0].split('.');
      filter = bits.pop();
      expr = bits.join('.');
    }

    if (!expr) {
      if (this.useGlobal || vm.isContext(this.context)) {
        completionGroups.push(getGlobalLexicalScopeNames(this[kContextId]));
        let proto = this.context;
        while ((proto = Object.getPrototypeOf(proto)) !== null) {
          completionGroups.push(filteredOwnPropertyNames(proto));
        }
        completionGroups.push(filteredOwnPropertyNames(this.context));
        addStandardGlobals(completionGroups, filter);
        completionGroupsLoaded();
      } else {
        this.eval('.scope', this.context, 'repl', (err, globals) => {
          if (err || !Array.isArray(globals)) {
            addStandardGlobals(completionGroups, filter);
          } else if (Array.isArray(globals[0])) {
            for (const group of globals) completionGroups.push(group);
          } else {
            completionGroups.push(globals);
            addStandardGlobals(completionGroups, filter);
          }
          completionGroupsLoaded();
        });
      }
      return;
    }

    const evalExpr = `try { ${expr} } catch (e) {}`;
    this.eval(evalExpr, this.context, 'repl', (e, obj) => {
      const memberGroups = [];
      if (obj !== null && obj !== undefined) {
        if (typeof obj === 'object' || typeof obj === 'function') {
          try {
            memberGroups.push(filteredOwnPropertyNames(obj));
          } catch (err) {
            // A proxy without the traps, say: no names.
          }
        }
        try {
          let proto = typeof obj === 'object' || typeof obj === 'function' ?
            Object.getPrototypeOf(obj) : obj.constructor.prototype;
          for (let n = 0; n < 5 && proto !== null && proto !== undefined; n++) {
            memberGroups.push(filteredOwnPropertyNames(proto));
            proto = Object.getPrototypeOf(proto);
          }
        } catch (err) {
          // The walk ends where the chain cannot be read.
        }
      }
      if (memberGroups.length) {
        for (const group of memberGroups) {
          completionGroups.push(group.map((member) => `${expr}.${member}`));
        }
        if (filter) filter = `${expr}.${filter}`;
      }
      completionGroupsLoaded();
    });
  } else {
    completionGroupsLoaded();
  }
}

function longestCommonPrefix(arr = []) {
  if (arr.length === 0) return '';
  if (arr.length === 1) return arr[0];
  const first = arr[0];
  for (let i = 0; i < first.length; i++) {
    const c = first[i];
    for (let j = 1; j < arr.length; j++) {
      if (arr[j][i] !== c) return first.slice(0, i);
    }
  }
  return first;
}

// In editor mode a Tab completes to the one text that all candidates share.
REPLServer.prototype.completeOnEditorMode = (callback) => (err, results) => {
  if (err) return callback(err);
  const [completions, completeOn = ''] = results;
  const prefixLength = completeOn.length;
  if (prefixLength === 0) return callback(null, [[], completeOn]);
  const rests = completions.filter((c) => c.length > 0).map((c) => c.slice(prefixLength));
  return callback(null, [[`${completeOn}${longestCommonPrefix(rests)}`], completeOn]);
};

// ----- Commands -----------------------------------------------------------------------------

REPLServer.prototype.defineCommand = function(keyword, cmd) {
  if (typeof cmd === 'function') {
    cmd = { action: cmd };
  } else if (cmd === null || typeof cmd !== 'object' || typeof cmd.action !== 'function') {
    throw new ERR_INVALID_ARG_TYPE('action', 'Function', cmd === null || cmd === undefined ?
      cmd : cmd.action);
  }
  this.commands[keyword] = cmd;
};

function _parseREPLKeyword(keyword, rest) {
  const cmd = keyword === null || keyword === undefined ? undefined : this.commands[keyword];
  if (cmd) {
    cmd.action.call(this, rest);
    return true;
  }
  return false;
}

REPLServer.prototype.parseREPLKeyword = internalUtil.deprecate(
  _parseREPLKeyword, 'REPLServer.parseREPLKeyword() is deprecated', 'DEP0075');

// The record of entered lines: each indented by its open levels, with a stack of the levels
// still open (the line that opened each, its open bracket count, whether it holds a function).
// Opening brackets and braces of `cmd` less its closing ones, counted without making arrays:
// every line passes here.
function bracketBalance(cmd) {
  let depth = 0;
  for (let i = 0; i < cmd.length; i++) {
    const c = cmd.charCodeAt(i);
    if (c === 0x7b || c === 0x28) depth++; // { (
    else if (c === 0x7d || c === 0x29) depth--; // } )
  }
  return depth;
}

function _memory(cmd) {
  const self = this;
  self.lines = self.lines || [];
  self.lines.level = self.lines.level || [];

  if (!cmd) {
    self.lines.push('');
    self.lines.level = [];
    return;
  }

  const indent = self.lines.level.length ? self.lines.level.length - 1 : 0;
  self.lines.push('  '.repeat(indent) + cmd);

  let depth = bracketBalance(cmd);
  if (depth > 0) {
    self.lines.level.push({
      line: self.lines.length - 1,
      depth,
      isFunction: /\bfunction\b/.test(cmd),
    });
    return;
  }
  // Closings close the open levels from the innermost out.
  while (depth < 0 && self.lines.level.length > 0) {
    const current = self.lines.level.pop();
    const left = current.depth + depth;
    if (left > 0) {
      current.depth = left;
      self.lines.level.push(current);
    }
    depth = left < 0 ? left : 0;
  }
}

REPLServer.prototype.memory = internalUtil.deprecate(
  _memory, 'REPLServer.memory() is deprecated', 'DEP0082');

function _turnOnEditorMode(repl) {
  repl.editorMode = true;
  Interface.prototype.setPrompt.call(repl, '');
}

function _turnOffEditorMode(repl) {
  repl.editorMode = false;
  repl.setPrompt(repl._initialPrompt);
}

REPLServer.prototype.turnOffEditorMode = internalUtil.deprecate(
  function() {
    _turnOffEditorMode(this);
  }, 'REPLServer.turnOffEditorMode() is deprecated', 'DEP0078');

function defineDefaultCommands(repl) {
  repl.defineCommand('break', {
    help: 'Sometimes you get stuck, this gets you out',
    action() {
      this.clearBufferedCommand();
      this.displayPrompt();
    },
  });

  repl.defineCommand('clear', {
    help: repl.useGlobal ? 'Alias for .break' : 'Break, and also clear the local context',
    action() {
      this.clearBufferedCommand();
      if (!this.useGlobal) {
        this.outputStream.write('Clearing context...\n');
        this.resetContext();
      }
      this.displayPrompt();
    },
  });

  repl.defineCommand('exit', {
    help: 'Exit the repl',
    action() {
      this.close();
    },
  });

  repl.defineCommand('help', {
    help: 'Print this help message',
    action() {
      const names = Object.keys(this.commands).sort();
      const longest = names.reduce((max, name) => Math.max(max, name.length), 0);
      for (const name of names) {
        const cmd = this.commands[name];
        const help = cmd.help ? `${' '.repeat(longest - name.length + 3)}${cmd.help}` : '';
        this.outputStream.write(`.${name}${help}\n`);
      }
      this.displayPrompt();
    },
  });

  repl.defineCommand('save', {
    help: 'Save all evaluated commands in this REPL session to a file',
    action(file) {
      try {
        fs.writeFileSync(file, `${this.lines.join('\n')}\n`);
        this.outputStream.write(`Session saved to: ${file}\n`);
      } catch (e) {
        this.outputStream.write(`Failed to save: ${file}\n`);
      }
      this.displayPrompt();
    },
  });

  repl.defineCommand('load', {
    help: 'Load JS from a file into the REPL session',
    action(file) {
      try {
        const stats = fs.statSync(file);
        if (stats && stats.isFile()) {
          // Typed in as one input, which the final empty line evaluates.
          _turnOnEditorMode(this);
          const data = fs.readFileSync(file, 'utf8');
          for (const line of data.split('\n')) {
            if (line) this.write(`${line}\n`);
          }
          _turnOffEditorMode(this);
          this.write('\n');
        } else {
          this.outputStream.write(`Failed to load: ${file} is not a valid file\n`);
        }
      } catch (e) {
        this.outputStream.write(`Failed to load: ${file}\n`);
      }
      this.displayPrompt();
    },
  });

  repl.defineCommand('editor', {
    help: 'Enter editor mode',
    action() {
      if (!this.terminal) return;
      _turnOnEditorMode(this);
      this.outputStream.write('// Entering editor mode (^D to finish, ^C to cancel)\n');
    },
  });
}

exports.writer = writer;
exports._builtinLibs = builtinLibs;
exports.Recoverable = Recoverable;
