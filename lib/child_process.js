'use strict';

// Child processes: spawn and its conveniences exec and execFile, which collect the output;
// the synchronous forms, which block until the child is done; and fork, which starts another
// runtime with an IPC channel.

const util = require('util');
const { deprecate, convertToValidSignal, getSystemErrorName } = require('internal/util');
const { isArrayBufferView } = require('internal/util/types');
const { validateString } = require('internal/validators');
const debug = util.debuglog('child_process');
const { Buffer } = require('buffer');
const { Pipe, constants: PipeConstants } = process.binding('pipe_wrap');
const {
  ERR_CHILD_PROCESS_IPC_REQUIRED,
  ERR_CHILD_PROCESS_STDIO_MAXBUFFER,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_ARG_VALUE,
  ERR_OUT_OF_RANGE,
} = require('internal/errors').codes;
const child_process = require('internal/child_process');
const { getValidStdio, setupChannel, ChildProcess, stdioStringToArray } = child_process;

// fork(modulePath[, args][, options]): the runtime itself, running modulePath, with a channel.
function fork(modulePath /* , args, options */) {
  let options = {};
  let args = [];
  let pos = 1;
  if (pos < arguments.length && Array.isArray(arguments[pos])) args = arguments[pos++];

  if (pos < arguments.length && arguments[pos] != null) {
    if (typeof arguments[pos] !== 'object') {
      throw new ERR_INVALID_ARG_VALUE(`arguments[${pos}]`, arguments[pos]);
    }
    options = Object.assign({}, arguments[pos++]);
  }
  if (typeof modulePath === 'string') validateNoNullBytes(modulePath, 'modulePath');

  // Code given to evaluate is this process's own, not the child's.
  let execArgv = options.execArgv || process.execArgv;
  if (execArgv === process.execArgv && process._eval != null) {
    const index = execArgv.lastIndexOf(process._eval);
    if (index > 0) {
      execArgv = execArgv.slice();
      execArgv.splice(index - 1, 2);
    }
  }

  args = execArgv.concat([modulePath], args);

  if (typeof options.stdio === 'string') {
    options.stdio = stdioStringToArray(options.stdio, 'ipc');
  } else if (!Array.isArray(options.stdio)) {
    options.stdio = stdioStringToArray(options.silent ? 'pipe' : 'inherit', 'ipc');
  } else if (!options.stdio.includes('ipc')) {
    throw new ERR_CHILD_PROCESS_IPC_REQUIRED('options.stdio');
  }

  options.execPath = options.execPath || process.execPath;
  options.shell = false;

  return spawn(options.execPath, args, options);
}

// Start-up calls this in a child whose parent gave it a channel on descriptor `fd`. The channel
// keeps the child alive only while someone listens for messages or for the disconnect.
function _forkChild(fd) {
  const pipe = new Pipe(PipeConstants.IPC);
  pipe.open(fd);
  pipe.unref();
  const control = setupChannel(process, pipe);
  process.on('newListener', function onNewListener(name) {
    if (name === 'message' || name === 'disconnect') control.ref();
  });
  process.on('removeListener', function onRemoveListener(name) {
    if (name === 'message' || name === 'disconnect') control.unref();
  });
}

function normalizeExecArgs(command, options, callback) {
  if (typeof options === 'function') {
    callback = options;
    options = undefined;
  }
  // The caller's options are not changed.
  options = Object.assign({}, options);
  options.shell = typeof options.shell === 'string' ? options.shell : true;
  return { file: command, options, callback };
}

// exec(command[, options][, callback]): the command line runs through a shell.
function exec(command, options, callback) {
  const opts = normalizeExecArgs(command, options, callback);
  return execFile(opts.file, opts.options, opts.callback);
}

// The promisified forms resolve to { stdout, stderr }, and reject with the error carrying both.
function promisifiedExec(original) {
  return function(...args) {
    return new Promise((resolve, reject) => {
      original(...args, (err, stdout, stderr) => {
        if (err !== null) {
          err.stdout = stdout;
          err.stderr = stderr;
          reject(err);
        } else {
          resolve({ stdout, stderr });
        }
      });
    });
  };
}

Object.defineProperty(exec, util.promisify.custom, {
  enumerable: false,
  value: promisifiedExec(exec),
});

// execFile(file[, args][, options][, callback]): the child's output collected up to maxBuffer
// bytes per stream, and handed to the callback with the outcome.
function execFile(file /* , args, options, callback */) {
  let args = [];
  let callback;
  let options = {
    encoding: 'utf8',
    timeout: 0,
    maxBuffer: 200 * 1024,
    killSignal: 'SIGTERM',
    cwd: null,
    env: null,
    shell: false,
  };

  let pos = 1;
  if (pos < arguments.length && Array.isArray(arguments[pos])) {
    args = arguments[pos++];
  } else if (pos < arguments.length && arguments[pos] == null) {
    pos++;
  }

  if (pos < arguments.length && typeof arguments[pos] === 'object') {
    options = Object.assign(options, arguments[pos++]);
  } else if (pos < arguments.length && arguments[pos] == null) {
    pos++;
  }

  if (pos < arguments.length && typeof arguments[pos] === 'function') callback = arguments[pos++];

  if (!callback && pos < arguments.length && arguments[pos] != null) {
    throw new ERR_INVALID_ARG_VALUE('args', arguments[pos]);
  }

  validateTimeout(options.timeout);
  validateMaxBuffer(options.maxBuffer);
  options.killSignal = sanitizeKillSignal(options.killSignal);

  const child = spawn(file, args, {
    cwd: options.cwd,
    env: options.env,
    gid: options.gid,
    uid: options.uid,
    shell: options.shell,
    windowsHide: !!options.windowsHide,
    windowsVerbatimArguments: !!options.windowsVerbatimArguments,
  });

  const encoding = options.encoding !== 'buffer' && Buffer.isEncoding(options.encoding) ?
    options.encoding : null;
  const stdoutChunks = [];
  const stderrChunks = [];
  let stdoutLen = 0;
  let stderrLen = 0;
  let killed = false;
  let exited = false;
  let timeoutId = null;
  let ex = null;

  function joinOutput(chunks, stream) {
    if (encoding || (stream && stream._readableState.encoding)) return chunks.join('');
    return Buffer.concat(chunks);
  }

  function exithandler(code, signal) {
    if (exited) return;
    exited = true;

    if (timeoutId) {
      clearTimeout(timeoutId);
      timeoutId = null;
    }

    if (!callback) return;

    const stdout = joinOutput(stdoutChunks, child.stdout);
    const stderr = joinOutput(stderrChunks, child.stderr);

    if (!ex && code === 0 && signal === null) {
      callback(null, stdout, stderr);
      return;
    }

    let cmd = file;
    if (args.length !== 0) cmd += ' ' + args.join(' ');

    if (!ex) {
      ex = new Error('Command failed: ' + cmd + '\n' + stderr);
      ex.killed = child.killed || killed;
      ex.code = code < 0 ? getSystemErrorName(code) : code;
      ex.signal = signal;
    }

    ex.cmd = cmd;
    callback(ex, stdout, stderr);
  }

  function destroyOutput() {
    if (child.stdout) child.stdout.destroy();
    if (child.stderr) child.stderr.destroy();
  }

  function errorhandler(err) {
    ex = err;
    destroyOutput();
    exithandler();
  }

  function kill() {
    destroyOutput();
    killed = true;
    try {
      child.kill(options.killSignal);
    } catch (err) {
      ex = err;
      exithandler();
    }
  }

  if (options.timeout > 0) {
    timeoutId = setTimeout(function delayedKill() {
      timeoutId = null;
      kill();
    }, options.timeout);
  }

  // Counts a stream's output; past maxBuffer the child is stopped and the chunk dropped.
  function collect(stream, chunks, name, addLength) {
    if (!stream) return;
    if (encoding) stream.setEncoding(encoding);
    stream.on('data', (chunk) => {
      const streamEncoding = stream._readableState.encoding;
      const length = streamEncoding ? Buffer.byteLength(chunk, streamEncoding) : chunk.length;
      if (addLength(length) > options.maxBuffer) {
        ex = new ERR_CHILD_PROCESS_STDIO_MAXBUFFER(name);
        kill();
      } else {
        chunks.push(chunk);
      }
    });
  }
  collect(child.stdout, stdoutChunks, 'stdout', (n) => (stdoutLen += n));
  collect(child.stderr, stderrChunks, 'stderr', (n) => (stderrLen += n));

  child.addListener('close', exithandler);
  child.addListener('error', errorhandler);

  return child;
}

Object.defineProperty(execFile, util.promisify.custom, {
  enumerable: false,
  value: promisifiedExec(execFile),
});

// The program, its arguments and environment entries reach the child as C strings: a NUL
// would cut them short, so that a different command ran than the one asked for.
function validateNoNullBytes(value, name) {
  if (typeof value === 'string' && value.includes('\u0000')) {
    throw new ERR_INVALID_ARG_VALUE(name, value, 'must be a string without null bytes');
  }
}

const convertCustomFds = deprecate(function(options) {
  options.stdio = options.customFds.map((fd) => (fd === -1 ? 'pipe' : fd));
}, 'child_process: options.customFds option is deprecated. Use options.stdio instead.', 'DEP0006');

function isInt32(value) {
  return value === (value | 0);
}

function checkOptionType(options, name, types, test) {
  const value = options[name];
  if (value != null && !test(value)) {
    throw new ERR_INVALID_ARG_TYPE(`options.${name}`, types, value);
  }
}

function normalizeSpawnArguments(file, args, options) {
  validateString(file, 'file');
  if (file.length === 0) throw new ERR_INVALID_ARG_VALUE('file', file, 'cannot be empty');
  validateNoNullBytes(file, 'file');

  if (Array.isArray(args)) {
    args = args.slice(0);
  } else if (args !== undefined && (args === null || typeof args !== 'object')) {
    throw new ERR_INVALID_ARG_TYPE('args', 'object', args);
  } else {
    options = args;
    args = [];
  }
  // Each argument becomes its text once, and that text is checked and passed on: a value whose
  // conversion answers differently the second time cannot slip a NUL past the check. A
  // template, not String(): a symbol is refused with a TypeError, as the binding would.
  // null and undefined stay, for the shell's command line leaves them empty.
  for (let i = 0; i < args.length; i++) {
    if (args[i] != null) {
      args[i] = `${args[i]}`;
      validateNoNullBytes(args[i], `args[${i}]`);
    }
  }

  if (options === undefined) {
    options = {};
  } else if (options === null || typeof options !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('options', 'object', options);
  }

  checkOptionType(options, 'cwd', 'string', (v) => typeof v === 'string');
  checkOptionType(options, 'detached', 'boolean', (v) => typeof v === 'boolean');
  checkOptionType(options, 'uid', 'int32', isInt32);
  checkOptionType(options, 'gid', 'int32', isInt32);
  checkOptionType(options, 'shell', ['boolean', 'string'],
                  (v) => typeof v === 'boolean' || typeof v === 'string');
  checkOptionType(options, 'argv0', 'string', (v) => typeof v === 'string');
  checkOptionType(options, 'windowsHide', 'boolean', (v) => typeof v === 'boolean');
  checkOptionType(options, 'windowsVerbatimArguments', 'boolean',
                  (v) => typeof v === 'boolean');
  if (options.cwd != null) validateNoNullBytes(options.cwd, 'options.cwd');
  if (options.argv0 != null) validateNoNullBytes(options.argv0, 'options.argv0');
  if (options.shell != null) validateNoNullBytes(options.shell, 'options.shell');

  options = Object.assign({}, options);

  if (options.shell) {
    const command = [file].concat(args).join(' ');
    if (process.platform === 'win32') {
      file = typeof options.shell === 'string' ? options.shell : process.env.comspec || 'cmd.exe';
      args = ['/d', '/s', '/c', `"${command}"`];
      options.windowsVerbatimArguments = true;
    } else {
      if (typeof options.shell === 'string') {
        file = options.shell;
      } else if (process.platform === 'android') {
        file = '/system/bin/sh';
      } else {
        file = '/bin/sh';
      }
      args = ['-c', command];
    }
  }

  if (typeof options.argv0 === 'string') {
    args.unshift(options.argv0);
  } else {
    args.unshift(file);
  }

  const env = options.env || process.env;
  if (process.env.ZELK_V8_COVERAGE !== undefined &&
      !Object.prototype.hasOwnProperty.call(options.env || {}, 'ZELK_V8_COVERAGE')) {
    env.ZELK_V8_COVERAGE = process.env.ZELK_V8_COVERAGE;
  }

  const envPairs = [];
  // Inherited entries count too. Each pair is made once, from a single read of the value, and
  // that text is checked and passed on.
  for (const key in env) {
    const value = env[key];
    if (value === undefined) continue;
    const pair = `${key}=${value}`;
    validateNoNullBytes(pair, `options.env['${key}']`);
    envPairs.push(pair);
  }

  if (options.customFds && !options.stdio) convertCustomFds(options);

  return { file, args, options, envPairs };
}

// spawn(file[, args][, options]): a ChildProcess, whatever became of the start.
function spawn(file, args, options) {
  const opts = normalizeSpawnArguments(file, args, options);
  const child = new ChildProcess();

  options = opts.options;
  debug('spawn', opts.args, options);

  child.spawn({
    file: opts.file,
    args: opts.args,
    cwd: options.cwd,
    windowsHide: !!options.windowsHide,
    windowsVerbatimArguments: !!options.windowsVerbatimArguments,
    detached: !!options.detached,
    envPairs: opts.envPairs,
    stdio: options.stdio,
    uid: options.uid,
    gid: options.gid,
  });

  return child;
}

// The synchronous run of arguments that have been normalised already.
function spawnSyncNormalized(opts) {
  const options = opts.options;
  debug('spawnSync', opts.args, options);

  validateTimeout(options.timeout);
  validateMaxBuffer(options.maxBuffer);

  options.file = opts.file;
  options.args = opts.args;
  options.envPairs = opts.envPairs;
  options.killSignal = sanitizeKillSignal(options.killSignal);
  options.stdio = getValidStdio(options.stdio || 'pipe', true).stdio;

  if (options.input) {
    const stdin = options.stdio[0] = Object.assign({}, options.stdio[0]);
    stdin.input = options.input;
  }

  // Input is handed to the binding as bytes.
  for (let i = 0; i < options.stdio.length; i++) {
    const input = options.stdio[i] && options.stdio[i].input;
    if (input == null) continue;
    const pipe = options.stdio[i] = Object.assign({}, options.stdio[i]);
    if (isArrayBufferView(input)) {
      pipe.input = input;
    } else if (typeof input === 'string') {
      pipe.input = Buffer.from(input, options.encoding);
    } else {
      throw new ERR_INVALID_ARG_TYPE(`options.stdio[${i}]`,
                                     ['Buffer', 'TypedArray', 'DataView', 'string'], input);
    }
  }

  return child_process.spawnSync(options);
}

// spawnSync(file[, args][, options]): runs the child to its end.
function spawnSync(file, args, options) {
  return spawnSyncNormalized(normalizeSpawnArguments(file, args, options));
}

// The error execFileSync and execSync throw: the run's own, or a failed command's.
function checkExecSyncError(ret, command) {
  let err;
  if (ret.error) {
    err = ret.error;
  } else if (ret.status !== 0) {
    let message = 'Command failed: ' + command;
    if (ret.stderr && ret.stderr.length > 0) message += '\n' + ret.stderr.toString();
    err = new Error(message);
  }
  if (err) Object.assign(err, ret);
  return err;
}

// A caller that chose no stdio still sees what the child wrote to stderr.
function runExecSync(opts, command) {
  const inheritStderr = !opts.options.stdio;
  const ret = spawnSyncNormalized(opts);
  if (inheritStderr && ret.stderr && ret.stderr.length > 0) process.stderr.write(ret.stderr);
  const err = checkExecSyncError(ret, command === undefined ? opts.args.join(' ') : command);
  if (err) throw err;
  return ret.stdout;
}

function execFileSync(command, args, options) {
  return runExecSync(normalizeSpawnArguments(command, args, options));
}

function execSync(command, options) {
  const opts = normalizeExecArgs(command, options, null);
  return runExecSync(normalizeSpawnArguments(opts.file, opts.options), command);
}

function validateTimeout(timeout) {
  if (timeout != null && !(Number.isInteger(timeout) && timeout >= 0)) {
    throw new ERR_OUT_OF_RANGE('timeout', 'an unsigned integer', timeout);
  }
}

function validateMaxBuffer(maxBuffer) {
  if (maxBuffer != null && !(typeof maxBuffer === 'number' && maxBuffer >= 0)) {
    throw new ERR_OUT_OF_RANGE('options.maxBuffer', 'a positive number', maxBuffer);
  }
}

function sanitizeKillSignal(killSignal) {
  if (typeof killSignal === 'string' || typeof killSignal === 'number') {
    return convertToValidSignal(killSignal);
  }
  if (killSignal != null) {
    throw new ERR_INVALID_ARG_TYPE('options.killSignal', ['string', 'number'], killSignal);
  }
}

module.exports = {
  _forkChild,
  ChildProcess,
  exec,
  execFile,
  execFileSync,
  execSync,
  fork,
  spawn,
  spawnSync,
};
