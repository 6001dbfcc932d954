'use strict';

// What the fs module, its promise API, the file streams and the watchers share: open flags from
// flag strings, Stats and Dirent objects from the binding's records, option parsing, path and
// buffer checks and the conversion of times to seconds.

const { Buffer, kMaxLength } = require('buffer');
const {
  ERR_FS_INVALID_SYMLINK_TYPE,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_ARG_VALUE,
  ERR_INVALID_OPT_VALUE,
  ERR_INVALID_OPT_VALUE_ENCODING,
  ERR_OUT_OF_RANGE,
} = require('internal/errors').codes;
const { isUint8Array, isArrayBufferView } = require('internal/util/types');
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
  if (offset > byteLength) {
    err = new ERR_OUT_OF_RANGE('offset', `<= ${byteLength}`, offset);
  } else {
    const max = byteLength > kMaxLength ? kMaxLength : byteLength;
    if (length > max - offset) {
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

module.exports = {
  assertEncoding,
  copyObject,
  Dirent,
  getDirents,
  getOptions,
  nullCheck,
  preprocessSymlinkDestination,
  realpathCacheKey,
  getStatsFromBinding,
  stringToFlags,
  stringToSymlinkType,
  Stats,
  toUnixTimestamp,
  validateBuffer,
  validateOffsetLengthRead,
  validateOffsetLengthWrite,
  validatePath,
};
