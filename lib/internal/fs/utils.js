'use strict';

// What the fs module, its promise API, the file streams and the watchers share: open flags from
// flag strings, Stats and Dirent objects from the binding's records, option parsing, path and
// buffer checks, the conversion of times to seconds, and the argument checks of every
// operation, written once for its callback, synchronous and promise forms.

const { Buffer, kMaxLength } = require('buffer');
const errors = require('internal/errors');
const {
  ERR_FS_INVALID_SYMLINK_TYPE,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_ARG_VALUE,
  ERR_INVALID_CALLBACK,
  ERR_INVALID_OPT_VALUE,
  ERR_INVALID_OPT_VALUE_ENCODING,
  ERR_OUT_OF_RANGE,
} = errors.codes;
const { isUint8Array, isArrayBufferView } = require('internal/util/types');
const {
  isUint32,
  validateInt32,
  validateInteger,
  validateMode,
  validateUint32,
} = require('internal/validators');
const { internalBinding } = require('internal/bootstrap/loaders');
const { once } = require('internal/util');
const pathModule = require('path');
const { isDate } = internalBinding('types');

const {
  O_APPEND,
  O_CREAT,
  O_EXCL,
  O_RDONLY,
  O_RDWR,
  O_SYNC,
  O_TRUNC,
  O_WRONLY,
  S_IFBLK,
  S_IFCHR,
  S_IFDIR,
  S_IFIFO,
  S_IFLNK,
  S_IFMT,
  S_IFREG,
  S_IFSOCK,
  F_OK,
  UV_FS_SYMLINK_DIR,
  UV_FS_SYMLINK_JUNCTION,
  UV_DIRENT_UNKNOWN,
  UV_DIRENT_FILE,
  UV_DIRENT_DIR,
  UV_DIRENT_LINK,
  UV_DIRENT_FIFO,
  UV_DIRENT_SOCKET,
  UV_DIRENT_CHAR,
  UV_DIRENT_BLOCK,
} = process.binding('constants').fs;

const isWindows = process.platform === 'win32';

const kType = Symbol('type');
const kStats = Symbol('stats');

// The key under which an options object carries a real-path cache (a Map).
const realpathCacheKey = Symbol('realpathCacheKey');

let fs;
function lazyLoadFs() {
  if (!fs) fs = require('fs');
  return fs;
}

let getPathFromURL;
// A file URL becomes its path; the URL module is loaded only when an object comes.
function toPathIfFileURL(value) {
  if (value === null || typeof value !== 'object' || isUint8Array(value)) return value;
  if (getPathFromURL === undefined) ({ getPathFromURL } = require('internal/url'));
  return getPathFromURL(value);
}


// Raises what a synchronous binding call left in its context object.
function handleErrorFromBinding(ctx) {
  if (ctx.errno !== undefined) {
    const err = errors.uvException(ctx);
    Error.captureStackTrace(err, handleErrorFromBinding);
    throw err;
  }
  if (ctx.error !== undefined) {
    Error.captureStackTrace(ctx.error, handleErrorFromBinding);
    throw ctx.error;
  }
}

// Whether a stat record (the binding's array, numbers or bigints) is of the given file type.
function isFileType(stats, fileType) {
  let mode = stats[1];
  if (typeof mode === 'bigint') mode = Number(mode);
  return (mode & S_IFMT) === fileType;
}

function maybeCallback(cb) {
  if (typeof cb === 'function') return cb;
  throw new ERR_INVALID_CALLBACK();
}

// Calls the user's callback with `this` undefined.
function makeCallback(cb) {
  if (typeof cb !== 'function') throw new ERR_INVALID_CALLBACK();
  return (...args) => Reflect.apply(cb, undefined, args);
}

// Whole-file operations take any uint32 for a descriptor, so that one past what the binding
// takes (an int32) is refused as an out-of-range descriptor (validateFd), not as a path.
function isFd(value) {
  return isUint32(value);
}

// Validation errors point at the code that called the validating function.
function hideStackFrames(err, fn) {
  Error.captureStackTrace(err, fn);
  return err;
}

function assertEncoding(encoding) {
  if (encoding && !Buffer.isEncoding(encoding)) {
    throw hideStackFrames(new ERR_INVALID_OPT_VALUE_ENCODING(encoding), assertEncoding);
  }
}

function copyObject(source) {
  const target = {};
  for (const key in source) target[key] = source[key];
  return target;
}

class Dirent {
  constructor(name, type) {
    this.name = name;
    this[kType] = type;
  }

  isDirectory() {
    return this[kType] === UV_DIRENT_DIR;
  }

  isFile() {
    return this[kType] === UV_DIRENT_FILE;
  }

  isBlockDevice() {
    return this[kType] === UV_DIRENT_BLOCK;
  }

  isCharacterDevice() {
    return this[kType] === UV_DIRENT_CHAR;
  }

  isSymbolicLink() {
    return this[kType] === UV_DIRENT_LINK;
  }

  isFIFO() {
    return this[kType] === UV_DIRENT_FIFO;
  }

  isSocket() {
    return this[kType] === UV_DIRENT_SOCKET;
  }
}

// An entry whose type the directory listing did not know: its type comes from a stat.
class DirentFromStats extends Dirent {
  constructor(name, stats) {
    super(name, null);
    this[kStats] = stats;
  }
}

for (const name of Reflect.ownKeys(Dirent.prototype)) {
  if (name === 'constructor') continue;
  DirentFromStats.prototype[name] = function() {
    return this[kStats][name]();
  };
}

// Turns the binding's [names, types] listing into Dirent objects, in the names array itself.
function getDirents(path, [names, types], callback) {
  if (typeof callback === 'function') {
    const len = names.length;
    let toFinish = 0;
    callback = once(callback);
    for (let i = 0; i < len; i++) {
      const type = types[i];
      if (type === UV_DIRENT_UNKNOWN) {
        const name = names[i];
        const idx = i;
        toFinish++;
        lazyLoadFs().stat(pathModule.resolve(path, name), (err, stats) => {
          if (err) {
            callback(err);
            return;
          }
          names[idx] = new DirentFromStats(name, stats);
          if (--toFinish === 0) callback(null, names);
        });
      } else {
        names[i] = new Dirent(names[i], type);
      }
    }
    if (toFinish === 0) callback(null, names);
    return;
  }
  const len = names.length;
  for (let i = 0; i < len; i++) {
    const type = types[i];
    if (type === UV_DIRENT_UNKNOWN) {
      const name = names[i];
      const stats = lazyLoadFs().statSync(pathModule.resolve(path, name));
      names[i] = new DirentFromStats(name, stats);
    } else {
      names[i] = new Dirent(names[i], type);
    }
  }
  return names;
}

function getOptions(options, defaultOptions) {
  if (options === null || options === undefined || typeof options === 'function') {
    return defaultOptions;
  }

  if (typeof options === 'string') {
    defaultOptions = Object.assign({}, defaultOptions);
    defaultOptions.encoding = options;
    options = defaultOptions;
  } else if (typeof options !== 'object') {
    throw hideStackFrames(new ERR_INVALID_ARG_TYPE('options', ['string', 'Object'], options),
                          getOptions);
  }

  if (options.encoding !== 'buffer') assertEncoding(options.encoding);
  return options;
}

function nullCheck(path, propName, throwError = true) {
  const pathIsString = typeof path === 'string';
  const pathIsUint8Array = isUint8Array(path);

  // Other types are rejected by the type checks that follow.
  if ((!pathIsString && !pathIsUint8Array) ||
      (pathIsString && !path.includes('\u0000')) ||
      (pathIsUint8Array && !Uint8Array.prototype.includes.call(path, 0))) {
    return;
  }

  const err = new ERR_INVALID_ARG_VALUE(propName, path,
                                        'must be a string or Uint8Array without null bytes');
  if (throwError) throw hideStackFrames(err, nullCheck);
  return err;
}

function preprocessSymlinkDestination(path, type, linkPath) {
  if (!isWindows) return path;
  if (type === 'junction') {
    // A junction stores an absolute target; a relative one is taken from the link's folder.
    return pathModule.toNamespacedPath(pathModule.resolve(linkPath, '..', path));
  }
  return pathModule.toNamespacedPath(path).replace(/\//g, '\\');
}

function Stats(dev, mode, nlink, uid, gid, rdev, blksize, ino, size, blocks,
               atimeMs, mtimeMs, ctimeMs, birthtimeMs) {
  this.dev = dev;
  this.mode = mode;
  this.nlink = nlink;
  this.uid = uid;
  this.gid = gid;
  this.rdev = rdev;
  this.blksize = blksize;
  this.ino = ino;
  this.size = size;
  this.blocks = blocks;
  this.atimeMs = atimeMs;
  this.mtimeMs = mtimeMs;
  this.ctimeMs = ctimeMs;
  this.birthtimeMs = birthtimeMs;
  // Half a millisecond up, so the Dates hold the times rounded to whole milliseconds.
  this.atime = new Date(Number(atimeMs) + 0.5);
  this.mtime = new Date(Number(mtimeMs) + 0.5);
  this.ctime = new Date(Number(ctimeMs) + 0.5);
  this.birthtime = new Date(Number(birthtimeMs) + 0.5);
}

Stats.prototype._checkModeProperty = function(property) {
  if (typeof this.mode === 'bigint') {
    return (this.mode & BigInt(S_IFMT)) === BigInt(property);
  }
  return (this.mode & S_IFMT) === property;
};

Stats.prototype.isDirectory = function() {
  return this._checkModeProperty(S_IFDIR);
};

Stats.prototype.isFile = function() {
  return this._checkModeProperty(S_IFREG);
};

Stats.prototype.isBlockDevice = function() {
  return this._checkModeProperty(S_IFBLK);
};

Stats.prototype.isCharacterDevice = function() {
  return this._checkModeProperty(S_IFCHR);
};

Stats.prototype.isSymbolicLink = function() {
  return this._checkModeProperty(S_IFLNK);
};

Stats.prototype.isFIFO = function() {
  return this._checkModeProperty(S_IFIFO);
};

Stats.prototype.isSocket = function() {
  return this._checkModeProperty(S_IFSOCK);
};

// A Stats object from the 14 numbers of a stat record (Float64Array or BigUint64Array).
function getStatsFromBinding(stats, offset = 0) {
  return new Stats(stats[0 + offset], stats[1 + offset], stats[2 + offset],
                   stats[3 + offset], stats[4 + offset], stats[5 + offset],
                   isWindows ? undefined : stats[6 + offset],
                   stats[7 + offset], stats[8 + offset],
                   isWindows ? undefined : stats[9 + offset],
                   stats[10 + offset], stats[11 + offset],
                   stats[12 + offset], stats[13 + offset]);
}

function stringToFlags(flags) {
  if (typeof flags === 'number') return flags;

  switch (flags) {
    case 'r': return O_RDONLY;
    case 'rs':
    case 'sr': return O_RDONLY | O_SYNC;
    case 'r+': return O_RDWR;
    case 'rs+':
    case 'sr+': return O_RDWR | O_SYNC;

    case 'w': return O_TRUNC | O_CREAT | O_WRONLY;
    case 'wx':
    case 'xw': return O_TRUNC | O_CREAT | O_WRONLY | O_EXCL;

    case 'w+': return O_TRUNC | O_CREAT | O_RDWR;
    case 'wx+':
    case 'xw+': return O_TRUNC | O_CREAT | O_RDWR | O_EXCL;

    case 'a': return O_APPEND | O_CREAT | O_WRONLY;
    case 'ax':
    case 'xa': return O_APPEND | O_CREAT | O_WRONLY | O_EXCL;
    case 'as':
    case 'sa': return O_APPEND | O_CREAT | O_WRONLY | O_SYNC;

    case 'a+': return O_APPEND | O_CREAT | O_RDWR;
    case 'ax+':
    case 'xa+': return O_APPEND | O_CREAT | O_RDWR | O_EXCL;
    case 'as+':
    case 'sa+': return O_APPEND | O_CREAT | O_RDWR | O_SYNC;
  }

  throw hideStackFrames(new ERR_INVALID_OPT_VALUE('flags', flags), stringToFlags);
}

function stringToSymlinkType(type) {
  let flags = 0;
  if (typeof type === 'string') {
    switch (type) {
      case 'dir':
        flags |= UV_FS_SYMLINK_DIR;
        break;
      case 'junction':
        flags |= UV_FS_SYMLINK_JUNCTION;
        break;
      case 'file':
        break;
      default:
        throw hideStackFrames(new ERR_FS_INVALID_SYMLINK_TYPE(type), stringToSymlinkType);
    }
  }
  return flags;
}

// Dates, numbers and numeric strings all reach the binding as fractional Unix seconds.
function toUnixTimestamp(time, name = 'time') {
  // Loose on purpose: it holds exactly when the string reads as a number.
  if (typeof time === 'string' && +time == time) {
    return +time;
  }
  if (Number.isFinite(time)) {
    if (time < 0) return Date.now() / 1000;
    return time;
  }
  if (isDate(time)) {
    return time.getTime() / 1000;
  }
  throw hideStackFrames(new ERR_INVALID_ARG_TYPE(name, ['Date', 'Time in seconds'], time),
                        toUnixTimestamp);
}

function validateBuffer(buffer) {
  if (!isArrayBufferView(buffer)) {
    throw hideStackFrames(
      new ERR_INVALID_ARG_TYPE('buffer', ['Buffer', 'TypedArray', 'DataView'], buffer),
      validateBuffer);
  }
}

function validateOffsetLengthRead(offset, length, bufferLength) {
  let err;
  if (offset < 0 || offset >= bufferLength) {
    err = new ERR_OUT_OF_RANGE('offset', `>= 0 && <= ${bufferLength}`, offset);
  } else if (length < 0 || offset + length > bufferLength) {
    err = new ERR_OUT_OF_RANGE('length', `>= 0 && <= ${bufferLength - offset}`, length);
  }
  if (err !== undefined) throw hideStackFrames(err, validateOffsetLengthRead);
}

function validateOffsetLengthWrite(offset, length, byteLength) {
  let err;
  if (offset < 0) {
    err = new ERR_OUT_OF_RANGE('offset', `>= 0 && <= ${byteLength}`, offset);
  } else if (offset > byteLength) {
    err = new ERR_OUT_OF_RANGE('offset', `<= ${byteLength}`, offset);
  } else {
    const max = byteLength > kMaxLength ? kMaxLength : byteLength;
    if (length < 0) {
      err = new ERR_OUT_OF_RANGE('length', `>= 0 && <= ${max - offset}`, length);
    } else if (length > max - offset) {
      err = new ERR_OUT_OF_RANGE('length', `<= ${max - offset}`, length);
    }
  }
  if (err !== undefined) throw hideStackFrames(err, validateOffsetLengthWrite);
}

function validatePath(path, propName = 'path') {
  let err;
  if (typeof path !== 'string' && !isUint8Array(path)) {
    err = new ERR_INVALID_ARG_TYPE(propName, ['string', 'Buffer', 'URL'], path);
  } else {
    err = nullCheck(path, propName, false);
  }
  if (err !== undefined) throw hideStackFrames(err, validatePath);
}

// ----- The argument checks of each operation -----
//
// One function per operation, called by its callback, synchronous and promise forms, so the
// three check the same things in the same order and throw the same first error. Each returns
// what the binding is given (paths with file URLs turned into paths, not yet namespaced);
// the forms check their callback themselves, before or after these, as each always has.

function validateFd(fd) {
  return validateInt32(fd, 'fd', 0);
}

function validatePathArg(path, name) {
  path = toPathIfFileURL(path);
  validatePath(path, name);
  return path;
}

function validateTwoPaths(first, firstName, second, secondName) {
  first = validatePathArg(first, firstName);
  second = validatePathArg(second, secondName);
  return [first, second];
}

function validateAccessArgs(path, mode) {
  path = validatePathArg(path);
  return [path, mode === undefined ? F_OK : mode | 0];
}

function validateOpenArgs(path, flags, mode) {
  path = validatePathArg(path);
  const flagsNumber = stringToFlags(flags);
  return [path, flagsNumber, validateMode(mode, 'mode', 0o666)];
}

// read: [offset, length, position]; a length of 0 reads nothing, whatever the offset.
function validateReadArgs(buffer, offset, length, position) {
  validateBuffer(buffer);
  offset |= 0;
  length |= 0;
  if (length !== 0) validateOffsetLengthRead(offset, length, buffer.byteLength);
  if (!Number.isSafeInteger(position)) position = -1;
  return [offset, length, position];
}

// write of bytes: [offset, length, position]. Offset and length that are not numbers take
// their defaults (the whole view); given ones must be whole numbers inside the view, or the
// binding would be handed a range it cannot take.
function validateWriteBufferArgs(buffer, offset, length, position) {
  const byteLength = buffer.byteLength;
  if (typeof offset !== 'number') {
    offset = 0;
  } else if (!Number.isSafeInteger(offset)) {
    throw hideStackFrames(new ERR_OUT_OF_RANGE('offset', 'an integer', offset),
                          validateWriteBufferArgs);
  }
  if (typeof length !== 'number') {
    length = byteLength - offset;
  } else if (!Number.isSafeInteger(length)) {
    throw hideStackFrames(new ERR_OUT_OF_RANGE('length', 'an integer', length),
                          validateWriteBufferArgs);
  }
  if (typeof position !== 'number') position = null;
  validateOffsetLengthWrite(offset, length, byteLength);
  return [offset, length, position];
}

function validateFtruncateLength(len) {
  validateInteger(len, 'len');
  return Math.max(0, len);
}

function validateMkdirArgs(path, mode) {
  path = validatePathArg(path);
  return [path, validateMode(mode, 'mode', 0o777)];
}

// readdir, readlink and the native realpath: [path, options].
function validatePathAndOptions(path, options, name) {
  options = getOptions(options, {});
  return [validatePathArg(path, name), options];
}

function validateSymlinkArgs(target, path, type) {
  type = typeof type === 'string' ? type : null;
  target = toPathIfFileURL(target);
  path = toPathIfFileURL(path);
  validatePath(target, 'target');
  validatePath(path);
  return [target, path, type, stringToSymlinkType(type)];
}

function validateLinkArgs(existingPath, newPath) {
  existingPath = toPathIfFileURL(existingPath);
  newPath = toPathIfFileURL(newPath);
  validatePath(existingPath, 'existingPath');
  validatePath(newPath, 'newPath');
  return [existingPath, newPath];
}

function validateChmodArgs(path, mode) {
  path = validatePathArg(path);
  return [path, validateMode(mode, 'mode')];
}

function validateOwner(uid, gid) {
  validateUint32(uid, 'uid');
  validateUint32(gid, 'gid');
}

function validateChownArgs(path, uid, gid) {
  path = validatePathArg(path);
  validateOwner(uid, gid);
  return path;
}

// utimes names both times "time"; futimes names them apart.
function validateUtimesArgs(path, atime, mtime) {
  path = validatePathArg(path);
  return [path, toUnixTimestamp(atime), toUnixTimestamp(mtime)];
}

function validateFutimesTimes(atime, mtime) {
  return [toUnixTimestamp(atime, 'atime'), toUnixTimestamp(mtime, 'mtime')];
}

// mkdtemp: [the template the binding fills in, options].
function validateMkdtempArgs(prefix, options) {
  options = getOptions(options, {});
  if (!prefix || typeof prefix !== 'string') {
    throw hideStackFrames(new ERR_INVALID_ARG_TYPE('prefix', 'string', prefix),
                          validateMkdtempArgs);
  }
  nullCheck(prefix, 'prefix');
  return [`${prefix}XXXXXX`, options];
}

function validateCopyFileArgs(src, dest, flags) {
  src = toPathIfFileURL(src);
  dest = toPathIfFileURL(dest);
  validatePath(src, 'src');
  validatePath(dest, 'dest');
  return [src, dest, flags | 0];
}

module.exports = {
  assertEncoding,
  copyObject,
  Dirent,
  getDirents,
  getOptions,
  handleErrorFromBinding,
  isFd,
  isFileType,
  makeCallback,
  maybeCallback,
  nullCheck,
  preprocessSymlinkDestination,
  realpathCacheKey,
  getStatsFromBinding,
  stringToFlags,
  stringToSymlinkType,
  Stats,
  toPathIfFileURL,
  toUnixTimestamp,
  validateAccessArgs,
  validateBuffer,
  validateChmodArgs,
  validateChownArgs,
  validateCopyFileArgs,
  validateFd,
  validateFtruncateLength,
  validateFutimesTimes,
  validateLinkArgs,
  validateMkdirArgs,
  validateMkdtempArgs,
  validateOffsetLengthRead,
  validateOffsetLengthWrite,
  validateOpenArgs,
  validateOwner,
  validatePath,
  validatePathAndOptions,
  validatePathArg,
  validateReadArgs,
  validateSymlinkArgs,
  validateTwoPaths,
  validateUtimesArgs,
  validateWriteBufferArgs,
};
