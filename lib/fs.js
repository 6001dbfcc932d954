'use strict';

// The public file-system module: a callback form and a synchronous form of every operation of
// the fs binding, with the arguments checked here before the binding sees them, plus the
// whole-file operations, real paths, watchers and streams built from them.
//
// The composite operations call the exported functions through `fs`, so that replacements an
// application installs on this module (a virtual file system, for instance) are seen by them.

const { fs: constants } = process.binding('constants');
const {
  S_IFREG,
  F_OK,
  R_OK,
  W_OK,
  X_OK,
  O_WRONLY,
  O_SYMLINK,
} = constants;

const pathModule = require('path');
const { isArrayBufferView } = require('internal/util/types');
const binding = process.binding('fs');
const { Buffer, kMaxLength } = require('buffer');
const errors = require('internal/errors');
const {
  ERR_FS_FILE_TOO_LARGE,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_CALLBACK,
} = errors.codes;
const internalUtil = require('internal/util');
const {
  copyObject,
  Dirent,
  getDirents,
  getOptions,
  handleErrorFromBinding,
  isFd,
  isFileType,
  makeCallback,
  maybeCallback,
  preprocessSymlinkDestination,
  Stats,
  getStatsFromBinding,
  toUnixTimestamp,
  validateAccessArgs,
  validateChmodArgs,
  validateChownArgs,
  validateCopyFileArgs,
  validateFd,
  validateFtruncateLength,
  validateFutimesTimes,
  validateLinkArgs,
  validateMkdirArgs,
  validateMkdtempArgs,
  validateOpenArgs,
  validateOwner,
  validatePathAndOptions,
  validatePathArg,
  validateReadArgs,
  validateSymlinkArgs,
  validateTwoPaths,
  validateUtimesArgs,
  validateWriteBufferArgs,
} = require('internal/fs/utils');
const { validateInteger, validateMode } = require('internal/validators');
const { realpath, realpathSync } = require('internal/fs/realpath');

const { FSReqWrap } = binding;
const kReadFileBufferLength = 8 * 1024;

let truncateWarn = true;
let promisesWarn = true;
let promises;
let watchers;
let ReadFileContext;
let streams;
let ReadStream;
let WriteStream;

const statWatchers = new Map();

// Set below to the exports object.
let fs;

function showTruncateDeprecation() {
  if (truncateWarn) {
    process.emitWarning(
      'Using fs.truncate with a file descriptor is deprecated. Please use ' +
      'fs.ftruncate with a file descriptor instead.',
      'DeprecationWarning', 'DEP0081');
    truncateWarn = false;
  }
}

// Turns the stat record into a Stats object before the shared array is overwritten.
function makeStatsCallback(cb) {
  if (typeof cb !== 'function') throw new ERR_INVALID_CALLBACK();
  return (err, stats) => {
    if (err) return cb(err);
    cb(err, getStatsFromBinding(stats));
  };
}

const toNamespacedPath = (p) => pathModule.toNamespacedPath(p);

function access(path, mode, callback) {
  if (typeof mode === 'function') {
    callback = mode;
    mode = F_OK;
  }
  [path, mode] = validateAccessArgs(path, mode);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.access(toNamespacedPath(path), mode, req);
}

function accessSync(path, mode) {
  [path, mode] = validateAccessArgs(path, mode);
  const ctx = { path };
  binding.access(toNamespacedPath(path), mode, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function exists(path, callback) {
  maybeCallback(callback);

  function suppressedCallback(err) {
    callback(err ? false : true);
  }

  try {
    fs.access(path, F_OK, suppressedCallback);
  } catch (err) {
    return callback(false);
  }
}

Object.defineProperty(exists, internalUtil.promisify.custom, {
  value: (path) => new Promise((resolve) => fs.exists(path, resolve)),
});

function existsSync(path) {
  try {
    path = validatePathArg(path);
  } catch (e) {
    return false;
  }
  const ctx = { path };
  binding.access(toNamespacedPath(path), F_OK, undefined, ctx);
  return ctx.errno === undefined;
}

function readFileAfterOpen(err, fd) {
  const context = this.context;
  if (err) {
    context.callback(err);
    return;
  }
  context.fd = fd;
  const req = new FSReqWrap();
  req.oncomplete = readFileAfterStat;
  req.context = context;
  binding.fstat(fd, false, req);
}

function readFileAfterStat(err, stats) {
  const context = this.context;
  if (err) return context.close(err);

  const size = context.size = isFileType(stats, S_IFREG) ? stats[8] : 0;
  if (size === 0) {
    context.buffers = [];
    context.read();
    return;
  }
  if (size > kMaxLength) {
    err = new ERR_FS_FILE_TOO_LARGE(size);
    return context.close(err);
  }
  try {
    context.buffer = Buffer.allocUnsafeSlow(size);
  } catch (err) {
    return context.close(err);
  }
  context.read();
}

function readFile(path, options, callback) {
  callback = maybeCallback(callback || options);
  options = getOptions(options, { flag: 'r' });
  if (!ReadFileContext) ReadFileContext = require('internal/fs/read_file_context');
  const context = new ReadFileContext(callback, options.encoding);
  context.isUserFd = isFd(path);

  const req = new FSReqWrap();
  req.context = context;
  req.oncomplete = readFileAfterOpen;

  if (context.isUserFd) {
    validateFd(path);
    process.nextTick(function tick() {
      req.oncomplete(null, path);
    });
    return;
  }

  const [openPath, flags] = validateOpenArgs(path, options.flag || 'r');
  binding.open(toNamespacedPath(openPath), flags, 0o666, req);
}

function tryStatSync(fd, isUserFd) {
  const ctx = {};
  const stats = binding.fstat(fd, false, undefined, ctx);
  if (ctx.errno !== undefined) {
    if (!isUserFd) fs.closeSync(fd);
    throw errors.uvException(ctx);
  }
  return stats;
}

function tryCreateBuffer(size, fd, isUserFd) {
  let threw = true;
  let buffer;
  try {
    if (size > kMaxLength) throw new ERR_FS_FILE_TOO_LARGE(size);
    buffer = Buffer.allocUnsafe(size);
    threw = false;
  } finally {
    if (threw && !isUserFd) fs.closeSync(fd);
  }
  return buffer;
}

function tryReadSync(fd, isUserFd, buffer, pos, len) {
  let threw = true;
  let bytesRead;
  try {
    bytesRead = fs.readSync(fd, buffer, pos, len);
    threw = false;
  } finally {
    if (threw && !isUserFd) fs.closeSync(fd);
  }
  return bytesRead;
}

function readFileSync(path, options) {
  options = getOptions(options, { flag: 'r' });
  const isUserFd = isFd(path);
  if (isUserFd) validateFd(path);
  const fd = isUserFd ? path : fs.openSync(path, options.flag || 'r', 0o666);

  const stats = tryStatSync(fd, isUserFd);
  const size = isFileType(stats, S_IFREG) ? stats[8] : 0;
  let pos = 0;
  let buffer;
  let buffers;

  if (size === 0) {
    buffers = [];
  } else {
    buffer = tryCreateBuffer(size, fd, isUserFd);
  }

  let bytesRead;
  if (size !== 0) {
    do {
      bytesRead = tryReadSync(fd, isUserFd, buffer, pos, size - pos);
      pos += bytesRead;
    } while (bytesRead !== 0 && pos < size);
  } else {
    do {
      // The size is not known (a special file): read pieces until the end.
      buffer = Buffer.allocUnsafe(kReadFileBufferLength);
      bytesRead = tryReadSync(fd, isUserFd, buffer, 0, kReadFileBufferLength);
      if (bytesRead !== 0) buffers.push(buffer.slice(0, bytesRead));
      pos += bytesRead;
    } while (bytesRead !== 0);
  }

  if (!isUserFd) fs.closeSync(fd);

  if (size === 0) {
    buffer = Buffer.concat(buffers, pos);
  } else if (pos < size) {
    buffer = buffer.slice(0, pos);
  }

  if (options.encoding) buffer = buffer.toString(options.encoding);
  return buffer;
}

function close(fd, callback) {
  validateFd(fd);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.close(fd, req);
}

function closeSync(fd) {
  validateFd(fd);
  const ctx = {};
  binding.close(fd, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function open(path, flags, mode, callback) {
  // With three arguments the third is the callback, and the mode its default.
  if (arguments.length < 4) {
    callback = mode;
    mode = undefined;
  }
  let flagsNumber;
  [path, flagsNumber, mode] = validateOpenArgs(path, flags, mode);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.open(toNamespacedPath(path), flagsNumber, mode, req);
}

function openSync(path, flags, mode) {
  let flagsNumber;
  [path, flagsNumber, mode] = validateOpenArgs(path, flags, mode);
  const ctx = { path };
  const result = binding.open(toNamespacedPath(path), flagsNumber, mode, undefined, ctx);
  handleErrorFromBinding(ctx);
  return result;
}

function read(fd, buffer, offset, length, position, callback) {
  validateFd(fd);
  [offset, length, position] = validateReadArgs(buffer, offset, length, position);

  if (length === 0) {
    return process.nextTick(function tick() {
      if (callback) callback(null, 0, buffer);
    });
  }

  function wrapper(err, bytesRead) {
    if (callback) callback(err, bytesRead || 0, buffer);
  }

  const req = new FSReqWrap();
  req.oncomplete = wrapper;
  binding.read(fd, buffer, offset, length, position, req);
}

Object.defineProperty(read, internalUtil.customPromisifyArgs,
                      { value: ['bytesRead', 'buffer'], enumerable: false });

function readSync(fd, buffer, offset, length, position) {
  validateFd(fd);
  [offset, length, position] = validateReadArgs(buffer, offset, length, position);
  if (length === 0) return 0;

  const ctx = {};
  const result = binding.read(fd, buffer, offset, length, position, undefined, ctx);
  handleErrorFromBinding(ctx);
  return result;
}

// Two shapes: bytes with optional offset, length and position, or text with optional position
// and encoding; the callback is whichever argument comes last.
function write(fd, buffer, offset, length, position, callback) {
  function wrapper(err, written) {
    callback(err, written || 0, buffer);
  }

  validateFd(fd);

  const req = new FSReqWrap();
  req.oncomplete = wrapper;

  if (isArrayBufferView(buffer)) {
    callback = maybeCallback(callback || position || length || offset);
    [offset, length, position] = validateWriteBufferArgs(buffer, offset, length, position);
    return binding.writeBuffer(fd, buffer, offset, length, position, req);
  }

  if (typeof buffer !== 'string') buffer += '';
  if (typeof position !== 'function') {
    if (typeof offset === 'function') {
      position = offset;
      offset = null;
    } else {
      position = length;
    }
    length = 'utf8';
  }
  callback = maybeCallback(position);
  return binding.writeString(fd, buffer, offset, length, req);
}

Object.defineProperty(write, internalUtil.customPromisifyArgs,
                      { value: ['bytesWritten', 'buffer'], enumerable: false });

// The same two shapes as write(), without the callback.
function writeSync(fd, buffer, offset, length, position) {
  validateFd(fd);
  const ctx = {};
  let result;
  if (isArrayBufferView(buffer)) {
    [offset, length, position] = validateWriteBufferArgs(buffer, offset, length, position);
    result = binding.writeBuffer(fd, buffer, offset, length, position, undefined, ctx);
  } else {
    if (typeof buffer !== 'string') buffer += '';
    if (offset === undefined) offset = null;
    result = binding.writeString(fd, buffer, offset, length, undefined, ctx);
  }
  handleErrorFromBinding(ctx);
  return result;
}

function rename(oldPath, newPath, callback) {
  callback = makeCallback(callback);
  [oldPath, newPath] = validateTwoPaths(oldPath, 'oldPath', newPath, 'newPath');
  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.rename(toNamespacedPath(oldPath), toNamespacedPath(newPath), req);
}

function renameSync(oldPath, newPath) {
  [oldPath, newPath] = validateTwoPaths(oldPath, 'oldPath', newPath, 'newPath');
  const ctx = { path: oldPath, dest: newPath };
  binding.rename(toNamespacedPath(oldPath), toNamespacedPath(newPath), undefined, ctx);
  handleErrorFromBinding(ctx);
}

function truncate(path, len, callback) {
  if (typeof path === 'number') {
    showTruncateDeprecation();
    return fs.ftruncate(path, len, callback);
  }
  if (typeof len === 'function') {
    callback = len;
    len = 0;
  } else if (len === undefined) {
    len = 0;
  }

  validateInteger(len, 'len');
  callback = maybeCallback(callback);
  fs.open(path, 'r+', (er, fd) => {
    if (er) return callback(er);
    const req = new FSReqWrap();
    req.oncomplete = function oncomplete(er) {
      fs.close(fd, (er2) => {
        callback(er || er2);
      });
    };
    binding.ftruncate(fd, len, req);
  });
}

function truncateSync(path, len) {
  if (typeof path === 'number') {
    // Old callers pass a descriptor here; they get ftruncate and a one-time warning.
    showTruncateDeprecation();
    return fs.ftruncateSync(path, len);
  }
  if (len === undefined) len = 0;
  const fd = fs.openSync(path, 'r+');
  let ret;
  try {
    ret = fs.ftruncateSync(fd, len);
  } finally {
    fs.closeSync(fd);
  }
  return ret;
}

function ftruncate(fd, len = 0, callback) {
  if (typeof len === 'function') {
    callback = len;
    len = 0;
  }
  validateFd(fd);
  len = validateFtruncateLength(len);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.ftruncate(fd, len, req);
}

function ftruncateSync(fd, len = 0) {
  validateFd(fd);
  len = validateFtruncateLength(len);
  const ctx = {};
  binding.ftruncate(fd, len, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function rmdir(path, callback) {
  callback = makeCallback(callback);
  path = validatePathArg(path);
  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.rmdir(toNamespacedPath(path), req);
}

function rmdirSync(path) {
  path = validatePathArg(path);
  const ctx = { path };
  binding.rmdir(toNamespacedPath(path), undefined, ctx);
  handleErrorFromBinding(ctx);
}

function fdatasync(fd, callback) {
  validateFd(fd);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.fdatasync(fd, req);
}

function fdatasyncSync(fd) {
  validateFd(fd);
  const ctx = {};
  binding.fdatasync(fd, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function fsync(fd, callback) {
  validateFd(fd);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.fsync(fd, req);
}

function fsyncSync(fd) {
  validateFd(fd);
  const ctx = {};
  binding.fsync(fd, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function mkdir(path, mode, callback) {
  // With two arguments the second is the callback, and the mode its default.
  if (arguments.length < 3) {
    callback = mode;
    mode = undefined;
  }
  [path, mode] = validateMkdirArgs(path, mode);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.mkdir(toNamespacedPath(path), mode, req);
}

function mkdirSync(path, mode) {
  [path, mode] = validateMkdirArgs(path, mode);
  const ctx = { path };
  binding.mkdir(toNamespacedPath(path), mode, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function readdir(path, options, callback) {
  callback = makeCallback(typeof options === 'function' ? options : callback);
  [path, options] = validatePathAndOptions(path, options);

  const req = new FSReqWrap();
  if (!options.withFileTypes) {
    req.oncomplete = callback;
  } else {
    req.oncomplete = (err, result) => {
      if (err) {
        callback(err);
        return;
      }
      getDirents(path, result, callback);
    };
  }
  binding.readdir(toNamespacedPath(path), options.encoding, !!options.withFileTypes, req);
}

function readdirSync(path, options) {
  [path, options] = validatePathAndOptions(path, options);
  const ctx = { path };
  const result = binding.readdir(toNamespacedPath(path), options.encoding,
                                 !!options.withFileTypes, undefined, ctx);
  handleErrorFromBinding(ctx);
  return options.withFileTypes ? getDirents(path, result) : result;
}

function fstat(fd, options, callback) {
  if (arguments.length < 3) {
    callback = options;
    options = {};
  }
  validateFd(fd);
  const req = new FSReqWrap(options.bigint);
  req.oncomplete = makeStatsCallback(callback);
  binding.fstat(fd, options.bigint, req);
}

function lstat(path, options, callback) {
  if (arguments.length < 3) {
    callback = options;
    options = {};
  }
  callback = makeStatsCallback(callback);
  path = validatePathArg(path);
  const req = new FSReqWrap(options.bigint);
  req.oncomplete = callback;
  binding.lstat(toNamespacedPath(path), options.bigint, req);
}

function stat(path, options, callback) {
  if (arguments.length < 3) {
    callback = options;
    options = {};
  }
  callback = makeStatsCallback(callback);
  path = validatePathArg(path);
  const req = new FSReqWrap(options.bigint);
  req.oncomplete = callback;
  binding.stat(toNamespacedPath(path), options.bigint, req);
}

function fstatSync(fd, options = {}) {
  validateFd(fd);
  const ctx = { fd };
  const stats = binding.fstat(fd, options.bigint, undefined, ctx);
  handleErrorFromBinding(ctx);
  return getStatsFromBinding(stats);
}

function lstatSync(path, options = {}) {
  path = validatePathArg(path);
  const ctx = { path };
  const stats = binding.lstat(toNamespacedPath(path), options.bigint, undefined, ctx);
  handleErrorFromBinding(ctx);
  return getStatsFromBinding(stats);
}

function statSync(path, options = {}) {
  path = validatePathArg(path);
  const ctx = { path };
  const stats = binding.stat(toNamespacedPath(path), options.bigint, undefined, ctx);
  handleErrorFromBinding(ctx);
  return getStatsFromBinding(stats);
}

function readlink(path, options, callback) {
  callback = makeCallback(typeof options === 'function' ? options : callback);
  [path, options] = validatePathAndOptions(path, options, 'oldPath');
  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.readlink(toNamespacedPath(path), options.encoding, req);
}

function readlinkSync(path, options) {
  [path, options] = validatePathAndOptions(path, options, 'oldPath');
  const ctx = { path };
  const result = binding.readlink(toNamespacedPath(path), options.encoding, undefined, ctx);
  handleErrorFromBinding(ctx);
  return result;
}

function symlink(target, path, type_, callback_) {
  const callback = makeCallback(arguments[arguments.length - 1]);
  let type;
  let flags;
  [target, path, type, flags] = validateSymlinkArgs(target, path, type_);
  const req = new FSReqWrap();
  req.oncomplete = callback;

  binding.symlink(preprocessSymlinkDestination(target, type, path),
                  toNamespacedPath(path), flags, req);
}

function symlinkSync(target, path, type) {
  let flags;
  [target, path, type, flags] = validateSymlinkArgs(target, path, type);

  const ctx = { path: target, dest: path };
  binding.symlink(preprocessSymlinkDestination(target, type, path),
                  toNamespacedPath(path), flags, undefined, ctx);

  handleErrorFromBinding(ctx);
}

function link(existingPath, newPath, callback) {
  callback = makeCallback(callback);
  [existingPath, newPath] = validateLinkArgs(existingPath, newPath);

  const req = new FSReqWrap();
  req.oncomplete = callback;

  binding.link(toNamespacedPath(existingPath), toNamespacedPath(newPath), req);
}

function linkSync(existingPath, newPath) {
  [existingPath, newPath] = validateLinkArgs(existingPath, newPath);

  const ctx = { path: existingPath, dest: newPath };
  const result = binding.link(toNamespacedPath(existingPath), toNamespacedPath(newPath),
                              undefined, ctx);
  handleErrorFromBinding(ctx);
  return result;
}

function unlink(path, callback) {
  callback = makeCallback(callback);
  path = validatePathArg(path);
  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.unlink(toNamespacedPath(path), req);
}

function unlinkSync(path) {
  path = validatePathArg(path);
  const ctx = { path };
  binding.unlink(toNamespacedPath(path), undefined, ctx);
  handleErrorFromBinding(ctx);
}

function fchmod(fd, mode, callback) {
  validateFd(fd);
  mode = validateMode(mode, 'mode');
  callback = makeCallback(callback);

  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.fchmod(fd, mode, req);
}

function fchmodSync(fd, mode) {
  validateFd(fd);
  mode = validateMode(mode, 'mode');
  const ctx = {};
  binding.fchmod(fd, mode, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function lchmod(path, mode, callback) {
  callback = maybeCallback(callback);
  fs.open(path, O_WRONLY | O_SYMLINK, (err, fd) => {
    if (err) {
      callback(err);
      return;
    }
    // A failed fchmod is what the caller hears about; a failed close only if fchmod worked.
    fs.fchmod(fd, mode, (err) => {
      fs.close(fd, (err2) => {
        callback(err || err2);
      });
    });
  });
}

function lchmodSync(path, mode) {
  const fd = fs.openSync(path, O_WRONLY | O_SYMLINK);
  let ret;
  try {
    ret = fs.fchmodSync(fd, mode);
  } finally {
    fs.closeSync(fd);
  }
  return ret;
}

function chmod(path, mode, callback) {
  [path, mode] = validateChmodArgs(path, mode);
  callback = makeCallback(callback);

  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.chmod(toNamespacedPath(path), mode, req);
}

function chmodSync(path, mode) {
  [path, mode] = validateChmodArgs(path, mode);
  const ctx = { path };
  binding.chmod(toNamespacedPath(path), mode, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function lchown(path, uid, gid, callback) {
  callback = makeCallback(callback);
  path = validateChownArgs(path, uid, gid);
  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.lchown(toNamespacedPath(path), uid, gid, req);
}

function lchownSync(path, uid, gid) {
  path = validateChownArgs(path, uid, gid);
  const ctx = { path };
  binding.lchown(toNamespacedPath(path), uid, gid, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function fchown(fd, uid, gid, callback) {
  validateFd(fd);
  validateOwner(uid, gid);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.fchown(fd, uid, gid, req);
}

function fchownSync(fd, uid, gid) {
  validateFd(fd);
  validateOwner(uid, gid);
  const ctx = {};
  binding.fchown(fd, uid, gid, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function chown(path, uid, gid, callback) {
  callback = makeCallback(callback);
  path = validateChownArgs(path, uid, gid);

  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.chown(toNamespacedPath(path), uid, gid, req);
}

function chownSync(path, uid, gid) {
  path = validateChownArgs(path, uid, gid);
  const ctx = { path };
  binding.chown(toNamespacedPath(path), uid, gid, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function utimes(path, atime, mtime, callback) {
  callback = makeCallback(callback);
  [path, atime, mtime] = validateUtimesArgs(path, atime, mtime);
  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.utimes(toNamespacedPath(path), atime, mtime, req);
}

function utimesSync(path, atime, mtime) {
  [path, atime, mtime] = validateUtimesArgs(path, atime, mtime);
  const ctx = { path };
  binding.utimes(toNamespacedPath(path), atime, mtime, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function futimes(fd, atime, mtime, callback) {
  validateFd(fd);
  [atime, mtime] = validateFutimesTimes(atime, mtime);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.futimes(fd, atime, mtime, req);
}

function futimesSync(fd, atime, mtime) {
  validateFd(fd);
  [atime, mtime] = validateFutimesTimes(atime, mtime);
  const ctx = {};
  binding.futimes(fd, atime, mtime, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function writeAll(fd, isUserFd, buffer, offset, length, position, callback) {
  // Short writes loop on the remainder; a descriptor we opened is closed on the way out.
  fs.write(fd, buffer, offset, length, position, (writeErr, written) => {
    if (writeErr) {
      if (isUserFd) {
        callback(writeErr);
      } else {
        fs.close(fd, function close() {
          callback(writeErr);
        });
      }
    } else if (written === length) {
      if (isUserFd) {
        callback(null);
      } else {
        fs.close(fd, callback);
      }
    } else {
      offset += written;
      length -= written;
      if (position !== null) position += written;
      writeAll(fd, isUserFd, buffer, offset, length, position, callback);
    }
  });
}

function writeFile(path, data, options, callback) {
  callback = maybeCallback(callback || options);
  options = getOptions(options, { encoding: 'utf8', mode: 0o666, flag: 'w' });
  const flag = options.flag || 'w';

  if (isFd(path)) {
    writeFd(path, true);
    return;
  }

  fs.open(path, flag, options.mode, (openErr, fd) => {
    if (openErr) {
      callback(openErr);
    } else {
      writeFd(fd, false);
    }
  });

  function writeFd(fd, isUserFd) {
    const buffer = isArrayBufferView(data) ?
      data : Buffer.from('' + data, options.encoding || 'utf8');
    const position = /a/.test(flag) ? null : 0;

    writeAll(fd, isUserFd, buffer, 0, buffer.byteLength, position, callback);
  }
}

function writeFileSync(path, data, options) {
  options = getOptions(options, { encoding: 'utf8', mode: 0o666, flag: 'w' });
  const flag = options.flag || 'w';

  const isUserFd = isFd(path);
  const fd = isUserFd ? path : fs.openSync(path, flag, options.mode);

  try {
    if (!isArrayBufferView(data)) {
      data = Buffer.from('' + data, options.encoding || 'utf8');
    }
    let offset = 0;
    let length = data.byteLength;
    let position = /a/.test(flag) ? null : 0;
    while (length > 0) {
      const written = fs.writeSync(fd, data, offset, length, position);
      offset += written;
      length -= written;
      if (position !== null) position += written;
    }
  } finally {
    if (!isUserFd) fs.closeSync(fd);
  }
}

function appendFile(path, data, options, callback) {
  callback = maybeCallback(callback || options);
  options = getOptions(options, { encoding: 'utf8', mode: 0o666, flag: 'a' });

  options = copyObject(options);
  // A descriptor already has a position, so only 'a' makes sense for it.
  if (!options.flag || isFd(path)) options.flag = 'a';

  fs.writeFile(path, data, options, callback);
}

function appendFileSync(path, data, options) {
  options = getOptions(options, { encoding: 'utf8', mode: 0o666, flag: 'a' });

  options = copyObject(options);
  // A descriptor already has a position, so only 'a' makes sense for it.
  if (!options.flag || isFd(path)) options.flag = 'a';

  fs.writeFileSync(path, data, options);
}

function watch(filename, options, listener) {
  if (typeof options === 'function') listener = options;
  options = getOptions(options, {});

  options = copyObject(options);
  if (options.persistent === undefined) options.persistent = true;
  if (options.recursive === undefined) options.recursive = false;

  if (!watchers) watchers = require('internal/fs/watchers');
  const watcher = new watchers.FSWatcher();
  watcher.start(filename, options.persistent, options.recursive, options.encoding);

  if (listener) watcher.addListener('change', listener);

  return watcher;
}

function watchFile(filename, options, listener) {
  filename = pathModule.resolve(validatePathArg(filename));
  let stat;

  const defaults = {
    // Milliseconds between two stats of the path.
    interval: 5007,
    persistent: true,
  };

  if (options !== null && typeof options === 'object') {
    options = Object.assign(defaults, options);
  } else {
    listener = options;
    options = defaults;
  }

  if (typeof listener !== 'function') {
    throw new ERR_INVALID_ARG_TYPE('listener', 'Function', listener);
  }

  stat = statWatchers.get(filename);

  if (stat === undefined) {
    if (!watchers) watchers = require('internal/fs/watchers');
    stat = new watchers.StatWatcher(options.bigint);
    stat.start(filename, options.persistent, options.interval);
    statWatchers.set(filename, stat);
  }

  stat.addListener('change', listener);
  return stat;
}

function unwatchFile(filename, listener) {
  filename = pathModule.resolve(validatePathArg(filename));
  const stat = statWatchers.get(filename);

  if (stat === undefined) return;

  if (typeof listener === 'function') {
    stat.removeListener('change', listener);
  } else {
    stat.removeAllListeners('change');
  }

  if (stat.listenerCount('change') === 0) {
    stat.stop();
    statWatchers.delete(filename);
  }
}

function mkdtemp(prefix, options, callback) {
  callback = makeCallback(typeof options === 'function' ? options : callback);
  let template;
  [template, options] = validateMkdtempArgs(prefix, options);
  const req = new FSReqWrap();
  req.oncomplete = callback;
  binding.mkdtemp(template, options.encoding, req);
}

function mkdtempSync(prefix, options) {
  let path;
  [path, options] = validateMkdtempArgs(prefix, options);
  const ctx = { path };
  const result = binding.mkdtemp(path, options.encoding, undefined, ctx);
  handleErrorFromBinding(ctx);
  return result;
}

function copyFile(src, dest, flags, callback) {
  if (typeof flags === 'function') {
    callback = flags;
    flags = 0;
  } else if (typeof callback !== 'function') {
    throw new ERR_INVALID_CALLBACK();
  }

  [src, dest, flags] = validateCopyFileArgs(src, dest, flags);
  src = toNamespacedPath(src);
  dest = toNamespacedPath(dest);
  const req = new FSReqWrap();
  req.oncomplete = makeCallback(callback);
  binding.copyFile(src, dest, flags, req);
}

function copyFileSync(src, dest, flags) {
  [src, dest, flags] = validateCopyFileArgs(src, dest, flags);

  // The error names the paths as given, not their namespaced forms.
  const ctx = { path: src, dest };

  binding.copyFile(toNamespacedPath(src), toNamespacedPath(dest), flags, undefined, ctx);
  handleErrorFromBinding(ctx);
}

function lazyLoadStreams() {
  if (!streams) {
    streams = require('internal/fs/streams');
    [ReadStream, WriteStream] = [streams.ReadStream, streams.WriteStream];
  }
}

function createReadStream(path, options) {
  lazyLoadStreams();
  return new ReadStream(path, options);
}

function createWriteStream(path, options) {
  lazyLoadStreams();
  return new WriteStream(path, options);
}

module.exports = fs = {
  appendFile,
  appendFileSync,
  access,
  accessSync,
  chown,
  chownSync,
  chmod,
  chmodSync,
  close,
  closeSync,
  copyFile,
  copyFileSync,
  createReadStream,
  createWriteStream,
  exists,
  existsSync,
  fchown,
  fchownSync,
  fchmod,
  fchmodSync,
  fdatasync,
  fdatasyncSync,
  fstat,
  fstatSync,
  fsync,
  fsyncSync,
  ftruncate,
  ftruncateSync,
  futimes,
  futimesSync,
  lchown,
  lchownSync,
  lchmod: O_SYMLINK !== undefined ? lchmod : undefined,
  lchmodSync: O_SYMLINK !== undefined ? lchmodSync : undefined,
  link,
  linkSync,
  lstat,
  lstatSync,
  mkdir,
  mkdirSync,
  mkdtemp,
  mkdtempSync,
  open,
  openSync,
  readdir,
  readdirSync,
  read,
  readSync,
  readFile,
  readFileSync,
  readlink,
  readlinkSync,
  realpath,
  realpathSync,
  rename,
  renameSync,
  rmdir,
  rmdirSync,
  stat,
  statSync,
  symlink,
  symlinkSync,
  truncate,
  truncateSync,
  unwatchFile,
  unlink,
  unlinkSync,
  utimes,
  utimesSync,
  watch,
  watchFile,
  writeFile,
  writeFileSync,
  write,
  writeSync,
  Dirent,
  Stats,

  // The stream classes are loaded on first use: most programs never stream a file.
  get ReadStream() {
    lazyLoadStreams();
    return ReadStream;
  },
  set ReadStream(val) {
    ReadStream = val;
  },
  get WriteStream() {
    lazyLoadStreams();
    return WriteStream;
  },
  set WriteStream(val) {
    WriteStream = val;
  },
  // Older names of the same two classes.
  get FileReadStream() {
    lazyLoadStreams();
    return ReadStream;
  },
  set FileReadStream(val) {
    ReadStream = val;
  },
  get FileWriteStream() {
    lazyLoadStreams();
    return WriteStream;
  },
  set FileWriteStream(val) {
    WriteStream = val;
  },

  // Exposed so that tests can check the time conversion directly.
  _toUnixTimestamp: toUnixTimestamp,
};

// Set only through the accessors below; the utilities module defines no such member.
let SyncWriteStream = require('internal/fs/utils').SyncWriteStream;

Object.defineProperties(fs, {
  F_OK: { enumerable: true, value: F_OK || 0 },
  R_OK: { enumerable: true, value: R_OK || 0 },
  W_OK: { enumerable: true, value: W_OK || 0 },
  X_OK: { enumerable: true, value: X_OK || 0 },
  constants: {
    configurable: false,
    enumerable: true,
    value: constants,
  },
  promises: {
    configurable: true,
    enumerable: false,
    get() {
      if (promisesWarn) {
        promises = require('internal/fs/promises');
        process.emitWarning('The fs.promises API is experimental', 'ExperimentalWarning');
        promisesWarn = false;
      }
      return promises;
    },
  },
  SyncWriteStream: {
    configurable: true,
    get: internalUtil.deprecate(() => SyncWriteStream,
                                'fs.SyncWriteStream is deprecated.', 'DEP0061'),
    set: internalUtil.deprecate((val) => { SyncWriteStream = val; },
                                'fs.SyncWriteStream is deprecated.', 'DEP0061'),
  },
});
