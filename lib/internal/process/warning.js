'use strict';

// process.emitWarning, the one path by which the runtime reports warnings, and the default
// printer of warnings on standard error or, with --redirect-warnings, into a file.

const config = process.binding('config');
const prefix = `(${process.release.name}:${process.pid}) `;
const { ERR_INVALID_ARG_TYPE } = require('internal/errors').codes;

exports.setup = setupProcessWarnings;

let fs;
let cachedFd;
let acquiringFd = false;
function nop() {}

// Loaded on first use, since fs needs the process object complete.
function lazyFs() {
  if (!fs) fs = require('fs');
  return fs;
}

function writeOut(message) {
  if (typeof console === 'object' && console !== null && typeof console.error === 'function') {
    return console.error(message);
  }
  process._rawDebug(message);
}

function onClose(fd) {
  return () => {
    lazyFs().close(fd, nop);
  };
}

function onOpen(cb) {
  return (err, fd) => {
    acquiringFd = false;
    if (fd !== undefined) {
      cachedFd = fd;
      process.on('exit', onClose(fd));
    }
    cb(err, fd);
    process.emit('_zelk_warning_fd_acquired', err, fd);
  };
}

// Warnings waiting for the append in flight: appends on the thread pool may finish in any
// order, so one runs at a time and takes every line queued meanwhile.
const pendingLines = [];
let appending = false;

function appendQueued(fd) {
  if (pendingLines.length === 0) {
    appending = false;
    return;
  }
  appending = true;
  const text = pendingLines.join('');
  pendingLines.length = 0;
  lazyFs().appendFile(fd, text, () => appendQueued(fd));
}

function onAcquired(message) {
  // The file could not be opened: the warning goes where it would without a file.
  return (err, fd) => {
    if (err) return writeOut(message);
    pendingLines.push(`${message}\n`);
    if (!appending) appendQueued(fd);
  };
}

function acquireFd(cb) {
  if (cachedFd === undefined && !acquiringFd) {
    acquiringFd = true;
    lazyFs().open(config.warningFile, 'a', onOpen(cb));
  } else if (cachedFd !== undefined && !acquiringFd) {
    cb(null, cachedFd);
  } else {
    process.once('_zelk_warning_fd_acquired', cb);
  }
}

function output(message) {
  if (typeof config.warningFile === 'string') {
    acquireFd(onAcquired(message));
    return;
  }
  writeOut(message);
}

function doEmitWarning(warning) {
  return () => {
    process.emit('warning', warning);
  };
}

function setupProcessWarnings() {
  if (!process.noProcessWarnings && process.env.ZELK_NO_WARNINGS !== '1') {
    process.on('warning', (warning) => {
      if (!(warning instanceof Error)) return;
      const isDeprecation = warning.name === 'DeprecationWarning';
      if (isDeprecation && process.noDeprecation) return;
      const trace = process.traceProcessWarnings ||
                    (isDeprecation && process.traceDeprecation);
      let msg = prefix;
      if (warning.code) msg += `[${warning.code}] `;
      if (trace && warning.stack) {
        msg += `${warning.stack}`;
      } else {
        const toString =
          typeof warning.toString === 'function' ? warning.toString : Error.prototype.toString;
        msg += `${toString.apply(warning)}`;
      }
      if (typeof warning.detail === 'string') {
        msg += `\n${warning.detail}`;
      }
      output(msg);
    });
  }

  // The warning is an Error or text. After text, the type, code and constructor may come as
  // separate arguments (each optional) or together in an options object.
  process.emitWarning = (warning, type, code, ctor, now) => {
    let detail;
    if (type !== null && typeof type === 'object' && !Array.isArray(type)) {
      ctor = type.ctor;
      code = type.code;
      if (typeof type.detail === 'string') detail = type.detail;
      type = type.type || 'Warning';
    } else if (typeof type === 'function') {
      ctor = type;
      code = undefined;
      type = 'Warning';
    }
    if (typeof code === 'function') {
      ctor = code;
      code = undefined;
    }
    if (code !== undefined && typeof code !== 'string') {
      throw new ERR_INVALID_ARG_TYPE('code', 'string', code);
    }
    if (type !== undefined && typeof type !== 'string') {
      throw new ERR_INVALID_ARG_TYPE('type', 'string', type);
    }
    if (warning === undefined || typeof warning === 'string') {
      // The warning itself is made here, so that its stack starts at the caller.
      warning = new Error(warning);
      warning.name = String(type || 'Warning');
      if (code !== undefined) warning.code = code;
      if (detail !== undefined) warning.detail = detail;
      Error.captureStackTrace(warning, ctor || process.emitWarning);
    }
    if (!(warning instanceof Error)) {
      throw new ERR_INVALID_ARG_TYPE('warning', ['Error', 'string'], warning);
    }
    if (warning.name === 'DeprecationWarning') {
      if (process.noDeprecation) return;
      if (process.throwDeprecation) throw warning;
    }
    if (now) process.emit('warning', warning);
    else process.nextTick(doEmitWarning(warning));
  };
}
