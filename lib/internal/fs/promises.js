'use strict';

// The promise interface of the file system (fs.promises). Every function is asynchronous, so
// argument errors reject the returned promise; each calls the binding with `kUsePromises` in
// the request position and awaits the promise it returns. Opened files are FileHandle objects
// over the binding's native file handles.

const { O_SYMLINK, O_WRONLY, S_IFMT, S_IFREG } = process.binding('constants').fs;
const binding = process.binding('fs');
const { Buffer, kMaxLength } = require('buffer');
const {
  ERR_FS_FILE_TOO_LARGE,
  ERR_INVALID_ARG_TYPE,
  ERR_METHOD_NOT_IMPLEMENTED,
} = require('internal/errors').codes;
const { isArrayBufferView, isUint8Array } = require('internal/util/types');
const {
  copyObject,
  getDirents,
  getOptions,
  getStatsFromBinding,
  preprocessSymlinkDestination,
  validateAccessArgs,
  validateChmodArgs,
  validateChownArgs,
  validateCopyFileArgs,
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
const { validateMode } = require('internal/validators');
const pathModule = require('path');

const kHandle = Symbol('handle');
const { kUsePromises } = binding;

// The largest single read (and write) of the whole-file operations on a handle.
const kReadFileMaxChunkSize = 16384;

const toNamespacedPath = (p) => pathModule.toNamespacedPath(p);

class FileHandle {
  constructor(filehandle) {
    this[kHandle] = filehandle;
  }

  getAsyncId() {
    return this[kHandle].getAsyncId();
  }

  get fd() {
    return this[kHandle].fd;
  }

  appendFile(data, options) {
    return appendFile(this, data, options);
  }

  chmod(mode) {
    return fchmod(this, mode);
  }

  chown(uid, gid) {
    return fchown(this, uid, gid);
  }

  datasync() {
    return fdatasync(this);
  }

  sync() {
    return fsync(this);
  }

  read(buffer, offset, length, position) {
    return read(this, buffer, offset, length, position);
  }

  readFile(options) {
    return readFile(this, options);
  }

  stat(options) {
    return fstat(this, options);
  }

  truncate(len = 0) {
    return ftruncate(this, len);
  }

  utimes(atime, mtime) {
    return futimes(this, atime, mtime);
  }

  write(buffer, offset, length, position) {
    return write(this, buffer, offset, length, position);
  }

  writeFile(data, options) {
    return writeFile(this, data, options);
  }

  close() {
    return this[kHandle].close();
  }
}

function validateFileHandle(handle) {
  if (!(handle instanceof FileHandle)) {
    throw new ERR_INVALID_ARG_TYPE('filehandle', 'FileHandle', handle);
  }
}

async function writeFileHandle(filehandle, data, options) {
  let buffer = isUint8Array(data) ? data : Buffer.from('' + data, options.encoding || 'utf8');
  let remaining = buffer.length;
  if (remaining === 0) return;
  do {
    const { bytesWritten } =
      await write(filehandle, buffer, 0, Math.min(kReadFileMaxChunkSize, buffer.length));
    remaining -= bytesWritten;
    buffer = buffer.slice(bytesWritten);
  } while (remaining > 0);
}

async function readFileHandle(filehandle, options) {
  const statFields = await binding.fstat(filehandle.fd, false, kUsePromises);

  let size;
  if ((statFields[1/* mode */] & S_IFMT) === S_IFREG) {
    size = statFields[8/* size */];
  } else {
    size = 0;
  }

  if (size > kMaxLength) throw new ERR_FS_FILE_TOO_LARGE(size);

  const chunks = [];
  const chunkSize = size === 0 ?
    kReadFileMaxChunkSize :
    Math.min(size, kReadFileMaxChunkSize);
  let endOfFile = false;
  do {
    const buf = Buffer.alloc(chunkSize);
    const { bytesRead, buffer } = await read(filehandle, buf, 0, chunkSize, -1);
    endOfFile = bytesRead === 0;
    if (bytesRead > 0) chunks.push(buffer.slice(0, bytesRead));
  } while (!endOfFile);

  const result = Buffer.concat(chunks);
  if (options.encoding) return result.toString(options.encoding);
  return result;
}

// Runs fn on a handle opened here and closes the handle whatever happens; a failing close
// rejects with its own error.
async function withHandle(handle, fn) {
  try {
    return await fn(handle);
  } finally {
    await handle.close();
  }
}

// Every function is async: a bad argument rejects the promise the caller gets.
async function access(path, mode) {
  [path, mode] = validateAccessArgs(path, mode);
  return binding.access(toNamespacedPath(path), mode, kUsePromises);
}

async function copyFile(src, dest, flags) {
  [src, dest, flags] = validateCopyFileArgs(src, dest, flags);
  return binding.copyFile(toNamespacedPath(src), toNamespacedPath(dest), flags, kUsePromises);
}

// Resolves with a FileHandle, not a bare descriptor.
async function open(path, flags, mode) {
  let flagsNumber;
  [path, flagsNumber, mode] = validateOpenArgs(path, flags, mode);
  return new FileHandle(
    await binding.openFileHandle(toNamespacedPath(path), flagsNumber, mode, kUsePromises));
}

async function read(handle, buffer, offset, length, position) {
  validateFileHandle(handle);
  [offset, length, position] = validateReadArgs(buffer, offset, length, position);
  if (length === 0) return { bytesRead: length, buffer };

  const bytesRead = (await binding.read(handle.fd, buffer, offset, length, position,
                                        kUsePromises)) || 0;

  return { bytesRead, buffer };
}

async function write(handle, buffer, offset, length, position) {
  validateFileHandle(handle);

  if (buffer.length === 0) return { bytesWritten: 0, buffer };

  if (isArrayBufferView(buffer)) {
    [offset, length, position] = validateWriteBufferArgs(buffer, offset, length, position);
    const bytesWritten = (await binding.writeBuffer(handle.fd, buffer, offset, length, position,
                                                    kUsePromises)) || 0;
    return { bytesWritten, buffer };
  }

  if (typeof buffer !== 'string') buffer += '';
  const bytesWritten = (await binding.writeString(handle.fd, buffer, offset, length,
                                                  kUsePromises)) || 0;
  return { bytesWritten, buffer };
}

async function rename(oldPath, newPath) {
  [oldPath, newPath] = validateTwoPaths(oldPath, 'oldPath', newPath, 'newPath');
  return binding.rename(toNamespacedPath(oldPath), toNamespacedPath(newPath), kUsePromises);
}

async function truncate(path, len = 0) {
  return withHandle(await open(path, 'r+'), (handle) => ftruncate(handle, len));
}

async function ftruncate(handle, len = 0) {
  validateFileHandle(handle);
  len = validateFtruncateLength(len);
  return binding.ftruncate(handle.fd, len, kUsePromises);
}

async function rmdir(path) {
  path = validatePathArg(path);
  return binding.rmdir(toNamespacedPath(path), kUsePromises);
}

async function fdatasync(handle) {
  validateFileHandle(handle);
  return binding.fdatasync(handle.fd, kUsePromises);
}

async function fsync(handle) {
  validateFileHandle(handle);
  return binding.fsync(handle.fd, kUsePromises);
}

async function mkdir(path, mode) {
  [path, mode] = validateMkdirArgs(path, mode);
  return binding.mkdir(toNamespacedPath(path), mode, kUsePromises);
}

async function readdir(path, options) {
  [path, options] = validatePathAndOptions(path, options);
  const result = await binding.readdir(toNamespacedPath(path), options.encoding,
                                       !!options.withFileTypes, kUsePromises);
  if (!options.withFileTypes) return result;
  return new Promise((resolve, reject) => {
    getDirents(path, result, (err, entries) => (err ? reject(err) : resolve(entries)));
  });
}

async function readlink(path, options) {
  [path, options] = validatePathAndOptions(path, options, 'oldPath');
  return binding.readlink(toNamespacedPath(path), options.encoding, kUsePromises);
}

async function symlink(target, path, type_) {
  let type;
  let flags;
  [target, path, type, flags] = validateSymlinkArgs(target, path, type_);
  return binding.symlink(preprocessSymlinkDestination(target, type, path),
                         toNamespacedPath(path), flags, kUsePromises);
}

async function fstat(handle, options = { bigint: false }) {
  validateFileHandle(handle);
  const result = await binding.fstat(handle.fd, options.bigint, kUsePromises);
  return getStatsFromBinding(result);
}

async function lstat(path, options = { bigint: false }) {
  path = validatePathArg(path);
  const result = await binding.lstat(toNamespacedPath(path), options.bigint, kUsePromises);
  return getStatsFromBinding(result);
}

async function stat(path, options = { bigint: false }) {
  path = validatePathArg(path);
  const result = await binding.stat(toNamespacedPath(path), options.bigint, kUsePromises);
  return getStatsFromBinding(result);
}

async function link(existingPath, newPath) {
  [existingPath, newPath] = validateLinkArgs(existingPath, newPath);
  return binding.link(toNamespacedPath(existingPath), toNamespacedPath(newPath), kUsePromises);
}

async function unlink(path) {
  path = validatePathArg(path);
  return binding.unlink(toNamespacedPath(path), kUsePromises);
}

async function fchmod(handle, mode) {
  validateFileHandle(handle);
  mode = validateMode(mode, 'mode');
  return binding.fchmod(handle.fd, mode, kUsePromises);
}

async function chmod(path, mode) {
  [path, mode] = validateChmodArgs(path, mode);
  return binding.chmod(toNamespacedPath(path), mode, kUsePromises);
}

async function lchmod(path, mode) {
  if (O_SYMLINK === undefined) throw new ERR_METHOD_NOT_IMPLEMENTED('lchmod()');

  return withHandle(await open(path, O_WRONLY | O_SYMLINK),
                    (handle) => fchmod(handle, mode));
}

async function lchown(path, uid, gid) {
  path = validateChownArgs(path, uid, gid);
  return binding.lchown(toNamespacedPath(path), uid, gid, kUsePromises);
}

async function fchown(handle, uid, gid) {
  validateFileHandle(handle);
  validateOwner(uid, gid);
  return binding.fchown(handle.fd, uid, gid, kUsePromises);
}

async function chown(path, uid, gid) {
  path = validateChownArgs(path, uid, gid);
  return binding.chown(toNamespacedPath(path), uid, gid, kUsePromises);
}

async function utimes(path, atime, mtime) {
  [path, atime, mtime] = validateUtimesArgs(path, atime, mtime);
  return binding.utimes(toNamespacedPath(path), atime, mtime, kUsePromises);
}

async function futimes(handle, atime, mtime) {
  validateFileHandle(handle);
  [atime, mtime] = validateFutimesTimes(atime, mtime);
  return binding.futimes(handle.fd, atime, mtime, kUsePromises);
}

async function realpath(path, options) {
  [path, options] = validatePathAndOptions(path, options);
  return binding.realpath(path, options.encoding, kUsePromises);
}

async function mkdtemp(prefix, options) {
  let template;
  [template, options] = validateMkdtempArgs(prefix, options);
  return binding.mkdtemp(template, options.encoding, kUsePromises);
}

async function writeFile(path, data, options) {
  options = getOptions(options, { encoding: 'utf8', mode: 0o666, flag: 'w' });
  const flag = options.flag || 'w';

  if (path instanceof FileHandle) return writeFileHandle(path, data, options);

  return withHandle(await open(path, flag, options.mode),
                    (handle) => writeFileHandle(handle, data, options));
}

async function appendFile(path, data, options) {
  options = getOptions(options, { encoding: 'utf8', mode: 0o666, flag: 'a' });
  options = copyObject(options);
  options.flag = options.flag || 'a';
  return writeFile(path, data, options);
}

async function readFile(path, options) {
  options = getOptions(options, { flag: 'r' });

  if (path instanceof FileHandle) return readFileHandle(path, options);

  // Options given as an object may leave the flag out: it is 'r' then too.
  return withHandle(await open(path, options.flag || 'r', 0o666),
                    (handle) => readFileHandle(handle, options));
}

module.exports = {
  access,
  copyFile,
  open,
  rename,
  truncate,
  rmdir,
  mkdir,
  readdir,
  readlink,
  symlink,
  lstat,
  stat,
  link,
  unlink,
  chmod,
  lchmod,
  lchown,
  chown,
  utimes,
  realpath,
  mkdtemp,
  writeFile,
  appendFile,
  readFile,
};
