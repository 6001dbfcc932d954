// A stand-in, for the engine shell, of the native `fs` binding (with `fs_event_wrap` and the
// file-system constants) over an in-memory file tree. It keeps the binding's calling
// conventions: a request object with `oncomplete`, the `kUsePromises` symbol or undefined and
// a context object in the request position; completions on a later loop turn; stat records in
// the shared arrays; libuv-style errors. Paths that are not in the tree fall back to the host's
// files, read-only, so that modules reading their own sources keep working.
//
// Tests reach the tree through `process.binding('fs').memfs`.
'use strict';

const C = {
  O_RDONLY: 0, O_WRONLY: 1, O_RDWR: 2, O_CREAT: 64, O_EXCL: 128, O_NOCTTY: 256, O_TRUNC: 512,
  O_APPEND: 1024, O_NONBLOCK: 2048, O_DSYNC: 4096, O_DIRECT: 16384, O_DIRECTORY: 65536,
  O_NOFOLLOW: 131072, O_NOATIME: 262144, O_SYNC: 1052672,
  S_IFMT: 61440, S_IFREG: 32768, S_IFDIR: 16384, S_IFCHR: 8192, S_IFBLK: 24576, S_IFIFO: 4096,
  S_IFLNK: 40960, S_IFSOCK: 49152,
  S_IRWXU: 448, S_IRUSR: 256, S_IWUSR: 128, S_IXUSR: 64,
  F_OK: 0, R_OK: 4, W_OK: 2, X_OK: 1,
  UV_FS_SYMLINK_DIR: 1, UV_FS_SYMLINK_JUNCTION: 2, UV_FS_COPYFILE_EXCL: 1, COPYFILE_EXCL: 1,
  UV_DIRENT_UNKNOWN: 0, UV_DIRENT_FILE: 1, UV_DIRENT_DIR: 2, UV_DIRENT_LINK: 3,
  UV_DIRENT_FIFO: 4, UV_DIRENT_SOCKET: 5, UV_DIRENT_CHAR: 6, UV_DIRENT_BLOCK: 7,
};
process.binding('constants').fs = C;

const errors = {
  EPERM: [-1, 'operation not permitted'],
  ENOENT: [-2, 'no such file or directory'],
  EBADF: [-9, 'bad file descriptor'],
  EACCES: [-13, 'permission denied'],
  EEXIST: [-17, 'file already exists'],
  EXDEV: [-18, 'cross-device link not permitted'],
  ENOTDIR: [-20, 'not a directory'],
  EISDIR: [-21, 'illegal operation on a directory'],
  EINVAL: [-22, 'invalid argument'],
  ENOTEMPTY: [-39, 'directory not empty'],
  ELOOP: [-40, 'too many symbolic links encountered'],
};
const errmap = process.binding('uv').errmap;
for (const name of Object.keys(errors)) errmap.set(errors[name][0], [name, errors[name][1]]);

class UvFailure {
  constructor(name) {
    this.errno = errors[name][0];
  }
}
const fail = (name) => { throw new UvFailure(name); };

// The native side's preconditions: a failure here is a fault of the calling script.
function assertion(ok, what) {
  if (!ok) throw new Error(`fs binding assertion failed: ${what}`);
}

let BufferClass;
const Buf = () => BufferClass || (BufferClass = harness.requireBuiltin('buffer').Buffer);

function pathText(p) {
  if (typeof p === 'string') return p;
  assertion(ArrayBuffer.isView(p), 'path is a string or a Buffer');
  return Buf().from(p.buffer, p.byteOffset, p.byteLength).toString('utf8');
}

// ---- the tree ----
let nextIno = 1000;
const clock = () => 1.5e12 + harness.now;
function makeNode(type, perm) {
  const t = clock();
  const bits = { file: C.S_IFREG, dir: C.S_IFDIR, link: C.S_IFLNK, fifo: C.S_IFIFO,
                 socket: C.S_IFSOCK }[type];
  return { type, mode: bits | perm, ino: nextIno++, nlink: type === 'dir' ? 2 : 1, uid: 1000,
           gid: 1000, data: new Uint8Array(0), entries: type === 'dir' ? new Map() : null,
           target: null, atimeMs: t, mtimeMs: t, ctimeMs: t, birthtimeMs: t,
           direntUnknown: false };
}
let root = makeNode('dir', 0o755);
const memfs = { hostFallback: true, calls: [], C };

function touch(node) {
  node.mtimeMs = node.ctimeMs = clock();
}

function absolute(p) {
  if (p.startsWith('/')) return p;
  const cwd = process.cwd();
  return `${cwd === '/' ? '' : cwd}/${p}`;
}

// Walks a path; `follow` says whether a link in the last component is followed. Returns the
// node (null when only the last component is missing), its parent and its real path.
function lookup(path, follow = true) {
  let parts = absolute(pathText(path)).split('/').filter((s) => s !== '');
  let dirs = [root];
  let names = [];
  let links = 0;
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    if (part === '.') continue;
    if (part === '..') {
      if (dirs.length > 1) { dirs.pop(); names.pop(); }
      continue;
    }
    const dir = dirs[dirs.length - 1];
    if (dir.type !== 'dir') fail('ENOTDIR');
    const child = dir.entries.get(part);
    const last = i === parts.length - 1;
    if (!child) {
      if (last) return { node: null, parent: dir, name: part, real: realOf(names.concat(part)) };
      fail('ENOENT');
    }
    if (child.type === 'link' && (!last || follow)) {
      if (++links > 40) fail('ELOOP');
      if (child.target.startsWith('/')) { dirs = [root]; names = []; }
      parts = child.target.split('/').filter((s) => s !== '').concat(parts.slice(i + 1));
      i = -1;
      continue;
    }
    if (last) return { node: child, parent: dir, name: part, real: realOf(names.concat(part)) };
    dirs.push(child);
    names.push(part);
  }
  return { node: dirs[dirs.length - 1], parent: dirs[dirs.length - 2] || null,
           name: names[names.length - 1] || '', real: realOf(names) };
}
const realOf = (names) => `/${names.join('/')}`;

// An existing node, or a read-only copy of a host file for a path the tree lacks.
function existing(path, follow = true) {
  let r;
  try {
    r = lookup(path, follow);
  } catch (e) {
    if (!(e instanceof UvFailure) || !memfs.hostFallback) throw e;
    r = { node: null };
  }
  if (r.node) return r;
  if (memfs.hostFallback) {
    const p = absolute(pathText(path));
    try {
      const node = makeNode('file', 0o444);
      node.data = os.file.readFile(p, 'binary');
      node.host = true;
      return { node, parent: null, name: p.replace(/.*\//, ''), real: p };
    } catch (e) {
      // Not a host file either.
    }
  }
  return fail('ENOENT');
}

function parentFor(path) {
  const r = lookup(path, false);
  if (r.parent === null && r.node === root) fail('EEXIST');
  return r;
}

function resize(node, size) {
  const data = new Uint8Array(size);
  data.set(node.data.subarray(0, Math.min(size, node.data.length)));
  node.data = data;
}

// ---- watchers of file events, told about every change ----
const fsEventWatchers = new Set();
function notify(real, eventType) {
  const dir = real.replace(/\/[^/]*$/, '') || '/';
  const base = real.replace(/.*\//, '');
  for (const w of fsEventWatchers) {
    if (w.real !== real && w.real !== dir) continue;
    setImmediate(() => {
      if (!fsEventWatchers.has(w) || typeof w.object.onchange !== 'function') return;
      const name = w.encoding === 'buffer' ? Buf().from(base) : base;
      w.object.onchange(0, eventType, name);
    });
  }
}

// ---- descriptors ----
const fds = new Map();
function newFd(entry) {
  let fd = 3;
  while (fds.has(fd)) fd++;
  fds.set(fd, entry);
  return fd;
}
function fdEntry(fd) {
  const f = fds.get(fd);
  if (!f) fail('EBADF');
  return f;
}

// ---- stat records ----
const statValues = new Float64Array(28);
const bigintStatValues = new BigUint64Array(28);
function recordOf(node) {
  return [2049, node.mode, node.nlink, node.uid, node.gid, 0, 4096, node.ino,
          node.type === 'link' ? node.target.length : node.data.length,
          Math.ceil(node.data.length / 512) * 8, node.atimeMs, node.mtimeMs, node.ctimeMs,
          node.birthtimeMs];
}
function fillStats(array, values, offset = 0) {
  const big = array instanceof BigUint64Array;
  for (let i = 0; i < 14; i++) array[offset + i] = big ? BigInt(Math.trunc(values[i])) : values[i];
  return array;
}

function encodeResult(text, encoding) {
  if (encoding === 'buffer') return Buf().from(text);
  return text;
}

// ---- the operations, run when a request completes (or at once in the synchronous mode) ----
const direntType = (node) => (node.direntUnknown ? C.UV_DIRENT_UNKNOWN :
  { file: 1, dir: 2, link: 3, fifo: 4, socket: 5 }[node.type]);

function writeAt(f, bytes, position) {
  if (!f.writable) fail('EBADF');
  const node = f.node;
  let at = position;
  if (f.append || at < 0) at = f.append ? node.data.length : f.pos;
  if (at + bytes.length > node.data.length) resize(node, at + bytes.length);
  node.data.set(bytes, at);
  if (position < 0 || f.append) f.pos = at + bytes.length;
  touch(node);
  notify(f.real, 'change');
  return bytes.length;
}

const bytesOf = (v) => new Uint8Array(v.buffer, v.byteOffset, v.byteLength);

const ops = {
  access(path, mode) {
    const { node } = existing(path);
    if ((mode & C.W_OK) && !(node.mode & 0o222)) fail('EACCES');
  },
  close(fd) {
    fdEntry(fd);
    fds.delete(fd);
  },
  open(path, flags, mode) {
    let r = flags & C.O_CREAT ? lookup(path, !(flags & C.O_NOFOLLOW)) : null;
    if (r && !r.node) {
      const node = makeNode('file', mode & 0o777 & ~0o022);
      r.parent.entries.set(r.name, node);
      touch(r.parent);
      r.node = node;
      notify(r.real, 'rename');
    } else {
      if (r && (flags & C.O_EXCL)) fail('EEXIST');
      r = existing(path, !(flags & C.O_NOFOLLOW));
    }
    const acc = flags & 3;
    const writable = acc !== C.O_RDONLY;
    if (r.node.type === 'dir' && writable) fail('EISDIR');
    if (r.node.host && writable) fail('EACCES');
    if ((flags & C.O_TRUNC) && writable && r.node.data.length) {
      resize(r.node, 0);
      touch(r.node);
    }
    return newFd({ node: r.node, real: r.real, pos: 0, readable: acc !== C.O_WRONLY, writable,
                   append: !!(flags & C.O_APPEND) });
  },
  read(fd, buffer, offset, length, position) {
    const f = fdEntry(fd);
    if (!f.readable) fail('EBADF');
    if (f.node.type === 'dir') fail('EISDIR');
    const from = position < 0 ? f.pos : position;
    const data = f.node.data;
    const n = Math.max(0, Math.min(length, data.length - from));
    bytesOf(buffer).set(data.subarray(from, from + n), offset);
    if (position < 0) f.pos += n;
    return n;
  },
  fdatasync(fd) { fdEntry(fd); },
  fsync(fd) { fdEntry(fd); },
  rename(from, to) {
    const a = lookup(from, false);
    if (!a.node) fail('ENOENT');
    const b = parentFor(to);
    if (b.node === a.node) return;
    if (b.node) {
      if (b.node.type === 'dir' && a.node.type !== 'dir') fail('EISDIR');
      if (b.node.type !== 'dir' && a.node.type === 'dir') fail('ENOTDIR');
      if (b.node.type === 'dir' && b.node.entries.size) fail('ENOTEMPTY');
    }
    a.parent.entries.delete(a.name);
    b.parent.entries.set(b.name, a.node);
    notify(a.real, 'rename');
    notify(b.real, 'rename');
  },
  ftruncate(fd, len) {
    const f = fdEntry(fd);
    if (!f.writable || len < 0) fail('EINVAL');
    resize(f.node, len);
    touch(f.node);
    notify(f.real, 'change');
  },
  rmdir(path) {
    const r = lookup(path, false);
    if (!r.node) fail('ENOENT');
    if (r.node.type !== 'dir') fail('ENOTDIR');
    if (r.node.entries.size) fail('ENOTEMPTY');
    r.parent.entries.delete(r.name);
    notify(r.real, 'rename');
  },
  mkdir(path, mode) {
    const r = parentFor(path);
    if (r.node) fail('EEXIST');
    r.parent.entries.set(r.name, makeNode('dir', mode & 0o777 & ~0o022));
    notify(r.real, 'rename');
  },
  readdir(path, encoding, withTypes) {
    const { node } = existing(path);
    if (node.type !== 'dir') fail('ENOTDIR');
    const keys = [...node.entries.keys()].sort();
    const names = keys.map((k) => encodeResult(k, encoding));
    if (withTypes !== true) return names;
    return [names, keys.map((k) => direntType(node.entries.get(k)))];
  },
  stat(path) { return recordOf(existing(path).node); },
  lstat(path) { return recordOf(existing(path, false).node); },
  fstat(fd) { return recordOf(fdEntry(fd).node); },
  link(from, to) {
    const a = existing(from, false);
    if (a.node.type === 'dir') fail('EPERM');
    const b = parentFor(to);
    if (b.node) fail('EEXIST');
    b.parent.entries.set(b.name, a.node);
    a.node.nlink++;
    notify(b.real, 'rename');
  },
  symlink(target, path) {
    const r = parentFor(path);
    if (r.node) fail('EEXIST');
    const node = makeNode('link', 0o777);
    node.target = pathText(target);
    r.parent.entries.set(r.name, node);
    notify(r.real, 'rename');
  },
  readlink(path, encoding) {
    const { node } = existing(path, false);
    if (node.type !== 'link') fail('EINVAL');
    return encodeResult(node.target, encoding);
  },
  unlink(path) {
    const r = lookup(path, false);
    if (!r.node) fail('ENOENT');
    if (r.node.type === 'dir') fail('EISDIR');
    r.parent.entries.delete(r.name);
    r.node.nlink--;
    notify(r.real, 'rename');
  },
  writeBuffer(fd, buffer, offset, length, position) {
    return writeAt(fdEntry(fd), bytesOf(buffer).subarray(offset, offset + length), position);
  },
  writeBuffers(fd, buffers, position) {
    const total = buffers.reduce((n, b) => n + b.byteLength, 0);
    const all = new Uint8Array(total);
    let at = 0;
    for (const b of buffers) { all.set(bytesOf(b), at); at += b.byteLength; }
    return writeAt(fdEntry(fd), all, position);
  },
  writeString(fd, string, position, encoding) {
    return writeAt(fdEntry(fd), bytesOf(Buf().from(string, encoding || 'utf8')), position);
  },
  realpath(path, encoding) {
    return encodeResult(existing(path).real, encoding);
  },
  copyFile(src, dest, flags) {
    const a = existing(src);
    if (a.node.type === 'dir') fail('EISDIR');
    const b = lookup(dest);
    if (b.node && (flags & C.UV_FS_COPYFILE_EXCL)) fail('EEXIST');
    const node = b.node || makeNode('file', a.node.mode & 0o777);
    node.data = a.node.data.slice();
    if (!b.node) b.parent.entries.set(b.name, node);
    notify(b.real, b.node ? 'change' : 'rename');
  },
  chmod(path, mode) { setMode(existing(path).node, mode); },
  fchmod(fd, mode) { setMode(fdEntry(fd).node, mode); },
  chown(path, uid, gid) { setOwner(existing(path).node, uid, gid); },
  fchown(fd, uid, gid) { setOwner(fdEntry(fd).node, uid, gid); },
  lchown(path, uid, gid) { setOwner(existing(path, false).node, uid, gid); },
  utimes(path, atime, mtime) { setTimes(existing(path).node, atime, mtime); },
  futimes(fd, atime, mtime) { setTimes(fdEntry(fd).node, atime, mtime); },
  mkdtemp(template) {
    const text = pathText(template);
    const suffix = String(memfs.tempCounter++).padStart(6, '0').replace(/\d/g,
      (d) => 'abcdefghij'[d]);
    const path = text.replace(/XXXXXX$/, suffix);
    ops.mkdir(path, 0o700);
    return path;
  },
};
memfs.tempCounter = 0;
function setMode(node, mode) {
  node.mode = (node.mode & C.S_IFMT) | (mode & 0o7777);
  node.ctimeMs = clock();
}
function setOwner(node, uid, gid) {
  node.uid = uid;
  node.gid = gid;
}
function setTimes(node, atime, mtime) {
  node.atimeMs = atime * 1000;
  node.mtimeMs = mtime * 1000;
}

// ---- requests and the three modes ----
const kUsePromises = Symbol('use promises');
const liveRequests = new WeakMap();
let nextAsyncId = 100000;

class FSReqWrap {
  constructor(bigint) {
    assertion(new.target !== undefined, 'FSReqWrap is a construct call');
    liveRequests.set(this, { bigint: bigint === true, asyncId: nextAsyncId++ });
  }

  getAsyncId() {
    const state = liveRequests.get(this);
    return state ? state.asyncId : -1;
  }
}

function uvError(errno, syscall, path, dest) {
  const [code, text] = errmap.get(errno);
  let message = `${code}: ${text}, ${syscall}`;
  if (path !== undefined) message += ` '${path}'`;
  if (dest !== undefined) message += ` -> '${dest}'`;
  const err = new Error(message);
  err.errno = errno;
  err.code = code;
  err.syscall = syscall;
  if (path !== undefined) err.path = path;
  if (dest !== undefined) err.dest = dest;
  return err;
}

// name: [own argument count, minimum count, syscall, result kind, path argument, dest argument]
const table = {
  access: [2, 2, 'access', 'none', 0],
  close: [1, 2, 'close', 'none'],
  open: [3, 3, 'open', 'int', 0],
  openFileHandle: [3, 3, 'open', 'handle', 0],
  read: [5, 5, 'read', 'int'],
  fdatasync: [1, 2, 'fdatasync', 'none'],
  fsync: [1, 2, 'fsync', 'none'],
  rename: [2, 3, 'rename', 'none', 0, 1],
  ftruncate: [2, 3, 'ftruncate', 'none'],
  rmdir: [1, 2, 'rmdir', 'none', 0],
  mkdir: [2, 3, 'mkdir', 'none', 0],
  readdir: [3, 3, 'scandir', 'value', 0],
  stat: [2, 2, 'stat', 'stat', 0],
  lstat: [2, 3, 'lstat', 'stat', 0],
  fstat: [2, 2, 'fstat', 'stat'],
  link: [2, 3, 'link', 'none', 0, 1],
  symlink: [3, 4, 'symlink', 'none', 0, 1],
  readlink: [2, 3, 'readlink', 'value', 0],
  unlink: [1, 2, 'unlink', 'none', 0],
  writeBuffer: [5, 4, 'write', 'int'],
  writeBuffers: [3, 3, 'write', 'int'],
  writeString: [4, 4, 'write', 'int'],
  realpath: [2, 3, 'realpath', 'value', 0],
  copyFile: [3, 3, 'copyfile', 'none', 0, 1],
  chmod: [2, 2, 'chmod', 'none', 0],
  fchmod: [2, 2, 'fchmod', 'none'],
  chown: [3, 3, 'chown', 'none', 0],
  fchown: [3, 3, 'fchown', 'none'],
  lchown: [3, 3, 'lchown', 'none', 0],
  utimes: [3, 3, 'utime', 'none', 0],
  futimes: [3, 3, 'futime', 'none'],
  mkdtemp: [2, 2, 'mkdtemp', 'value', 0],
};

const binding = { memfs };

function checkArgs(name, args) {
  const own = args.slice(0, table[name][0]);
  const fdFirst = table[name][4] === undefined && name !== 'mkdtemp';
  if (fdFirst) assertion(own[0] === (own[0] | 0), `${name}: fd is an int32`);
  if (name === 'read') {
    const [, buffer, offset, length, position] = own;
    assertion(ArrayBuffer.isView(buffer), 'read: a Buffer');
    assertion(offset === (offset | 0) && offset < buffer.byteLength, 'read: offset in the buffer');
    assertion(length === (length | 0) && offset + length <= buffer.byteLength,
              'read: length within the buffer');
    assertion(typeof position === 'number', 'read: position is a number');
  }
  if (name === 'writeBuffer') {
    const [, buffer, offset, length] = own;
    assertion(ArrayBuffer.isView(buffer), 'writeBuffer: a Buffer');
    assertion(offset === (offset | 0) && offset <= buffer.byteLength, 'writeBuffer: offset');
    assertion(length === (length | 0) && offset + length <= buffer.byteLength, 'writeBuffer: length');
  }
  if (name === 'writeBuffers') {
    assertion(Array.isArray(own[1]) && own[1].every((b) => ArrayBuffer.isView(b)),
              'writeBuffers: an array of Buffers');
  }
  if (['open', 'openFileHandle', 'mkdir', 'chmod', 'fchmod', 'access'].includes(name)) {
    for (const v of own.slice(1)) assertion(v === (v | 0), `${name}: int32 flags and mode`);
  }
  if (name === 'ftruncate') assertion(typeof own[1] === 'number', 'ftruncate: length is a number');
  if (name === 'utimes' || name === 'futimes') {
    assertion(typeof own[1] === 'number' && typeof own[2] === 'number', `${name}: times`);
  }
  if (['chown', 'fchown', 'lchown'].includes(name)) {
    assertion(own[1] === own[1] >>> 0 && own[2] === own[2] >>> 0, `${name}: uint32 ids`);
  }
  const pathArg = table[name][4];
  if (pathArg !== undefined) assertion(typeof own[pathArg] === 'string' || ArrayBuffer.isView(own[pathArg]), `${name}: path`);
  return own;
}

// The writes take any value as the position: a number is used, anything else means -1.
function normalize(name, own) {
  if (name === 'writeBuffer' || name === 'writeString' || name === 'writeBuffers') {
    const at = name === 'writeBuffers' ? 2 : (name === 'writeString' ? 2 : 4);
    own[at] = typeof own[at] === 'number' ? Math.trunc(own[at]) : -1;
  }
  if (name === 'read') own[4] = Math.trunc(own[4]);
  return own;
}

function makeResult(name, kind, value, statArray) {
  if (kind === 'stat') return fillStats(statArray, value);
  if (kind === 'handle') return new FileHandle(value);
  return value;
}

for (const name of Object.keys(table)) {
  const [ownCount, minCount, syscall, kind, pathAt, destAt] = table[name];
  binding[name] = function(...args) {
    assertion(args.length >= minCount, `${name}: at least ${minCount} arguments`);
    const own = normalize(name, checkArgs(name, args));
    memfs.calls.push([name, ...own]);
    const req = args[ownCount];
    const path = pathAt === undefined ? undefined : pathText(own[pathAt]);
    const dest = destAt === undefined ? undefined : pathText(own[destAt]);
    const op = name === 'openFileHandle' ? ops.open : ops[name];
    const bigint = (name === 'stat' || name === 'lstat' || name === 'fstat') && own[1] === true;

    if (req === kUsePromises || (typeof req === 'object' && req !== null && liveRequests.has(req))) {
      const promise = req === kUsePromises;
      const state = promise ? { bigint } : liveRequests.get(req);
      let settle;
      const result = promise ? new Promise((resolve, reject) => { settle = { resolve, reject }; })
                             : undefined;
      memfs.pending++;
      setImmediate(() => {
        memfs.pending--;
        let value;
        let err = null;
        try {
          value = op(...own);
        } catch (e) {
          if (!(e instanceof UvFailure)) throw e;
          err = uvError(e.errno, syscall, path, dest);
        }
        if (!promise) liveRequests.delete(req);
        if (!err) {
          const array = promise ? (state.bigint ? new BigUint64Array(14) : new Float64Array(14))
                                : (state.bigint ? bigintStatValues : statValues);
          value = makeResult(name, kind, value, array);
        }
        if (promise) {
          if (err) settle.reject(err);
          else settle.resolve(value);
          return;
        }
        const oncomplete = req.oncomplete;
        if (typeof oncomplete !== 'function') return;
        if (err) oncomplete.call(req, err);
        else if (value === undefined) oncomplete.call(req, null);
        else oncomplete.call(req, null, value);
      });
      return result;
    }

    assertion(args.length === ownCount + 2, `${name}: synchronous call with a context`);
    const ctx = args[ownCount + 1];
    try {
      return makeResult(name, kind, op(...own), bigint ? bigintStatValues : statValues);
    } catch (e) {
      if (!(e instanceof UvFailure)) throw e;
      ctx.errno = e.errno;
      ctx.syscall = syscall;
      return kind === 'int' ? e.errno : undefined;
    }
  };
}
memfs.pending = 0;

binding.internalModuleReadJSON = function(path) {
  assertion(typeof path === 'string', 'internalModuleReadJSON: a string');
  if (path.includes('\u0000')) return undefined;
  let node;
  try {
    node = existing(path).node;
  } catch (e) {
    return undefined;
  }
  if (node.type !== 'file') return undefined;
  let data = node.data;
  if (data.length >= 3 && data[0] === 0xef && data[1] === 0xbb && data[2] === 0xbf) {
    data = data.subarray(3);
  }
  const text = Buf().from(data).toString('utf8');
  return text.includes('"main"') ? text : undefined;
};

binding.internalModuleStat = function(path) {
  assertion(typeof path === 'string', 'internalModuleStat: a string');
  try {
    return existing(path).node.type === 'dir' ? 1 : 0;
  } catch (e) {
    if (e instanceof UvFailure) return e.errno;
    throw e;
  }
};

// ---- file handles ----
const handleState = new WeakMap();
class FileHandle {
  constructor(fd, offset, length) {
    assertion(fd === (fd | 0), 'FileHandle: an int32 fd');
    Object.defineProperty(this, 'fd', { value: fd, enumerable: true });
    handleState.set(this, { closing: false, closed: false, asyncId: nextAsyncId++, offset, length });
  }

  getAsyncId() {
    return handleState.get(this).asyncId;
  }

  close() {
    const state = handleState.get(this);
    return new Promise((resolve, reject) => {
      if (state.closed || state.closing) {
        reject(uvError(errors.EBADF[0], 'close'));
        return;
      }
      state.closing = true;
      setImmediate(() => {
        state.closing = false;
        state.closed = true;
        try {
          ops.close(this.fd);
          resolve();
        } catch (e) {
          reject(uvError(e.errno, 'close'));
        }
      });
    });
  }

  releaseFD() {
    handleState.get(this).closed = true;
  }
}

// ---- stat watchers: a poll at the interval, over the virtual clock ----
function statusOf(path) {
  try {
    return [0, recordOf(existing(path).node)];
  } catch (e) {
    if (!(e instanceof UvFailure)) throw e;
    return [e.errno, new Array(14).fill(0)];
  }
}
class StatWatcher {
  constructor(bigint) {
    assertion(new.target !== undefined, 'StatWatcher is a construct call');
    this._state = { bigint: bigint === true, timer: null, refed: true, closed: false,
                    asyncId: nextAsyncId++ };
  }

  start(path, interval) {
    assertion(arguments.length === 2, 'StatWatcher.start: two arguments');
    const state = this._state;
    assertion(state.timer === null, 'StatWatcher.start: not active');
    assertion(interval === interval >>> 0, 'StatWatcher.start: a uint32 interval');
    const p = pathText(path);
    let [, prev] = statusOf(p);
    let prevStatus = 0;
    state.timer = setInterval(() => {
      const [status, cur] = statusOf(p);
      if (status === prevStatus && cur.every((v, i) => v === prev[i])) return;
      const array = state.bigint ? bigintStatValues : statValues;
      fillStats(array, cur, 0);
      fillStats(array, prev, 14);
      prev = cur;
      prevStatus = status;
      if (typeof this.onchange === 'function') this.onchange(status, array);
    }, interval);
    if (!state.refed) state.timer.unref();
  }

  close() {
    const state = this._state;
    if (state.timer) clearInterval(state.timer);
    state.closed = true;
  }

  ref() {
    this._state.refed = true;
    if (this._state.timer) this._state.timer.ref();
  }

  unref() {
    this._state.refed = false;
    if (this._state.timer) this._state.timer.unref();
  }

  hasRef() {
    return this._state.refed && !this._state.closed;
  }

  getAsyncId() {
    return this._state.asyncId;
  }
}

Object.assign(binding, {
  kFsStatsFieldsLength: 14,
  statValues,
  bigintStatValues,
  StatWatcher,
  FSReqWrap,
  FileHandle,
  kUsePromises,
});
harness.addBinding('fs', binding);

// ---- file events ----
class FSEvent {
  constructor() {
    assertion(new.target !== undefined, 'FSEvent is a construct call');
    this._watch = null;
    this._asyncId = nextAsyncId++;
  }

  get initialized() {
    return this._watch !== null;
  }

  start(path, persistent, recursive, encoding) {
    assertion(this._watch === null, 'FSEvent.start: not started');
    assertion(arguments.length >= 4, 'FSEvent.start: four arguments');
    let r;
    try {
      r = existing(path);
    } catch (e) {
      if (e instanceof UvFailure) return e.errno;
      throw e;
    }
    this._watch = { object: this, real: r.real, encoding };
    fsEventWatchers.add(this._watch);
    return 0;
  }

  close() {
    if (this._watch) fsEventWatchers.delete(this._watch);
    this._watch = null;
  }

  getAsyncId() {
    return this._asyncId;
  }
}
harness.addBinding('fs_event_wrap', { FSEvent });

// ---- helpers for tests ----
// Replaces the tree: path -> text or bytes (a file), {} (a directory), { link: target },
// { fifo: true }; missing parent directories are made.
memfs.reset = function reset(entries = {}) {
  root = makeNode('dir', 0o755);
  fds.clear();
  memfs.calls.length = 0;
  for (const p of Object.keys(entries)) memfs.add(p, entries[p]);
};
memfs.add = function add(p, spec) {
  const parts = p.split('/').filter((s) => s !== '');
  let dir = root;
  for (const part of parts.slice(0, -1)) {
    if (!dir.entries.has(part)) dir.entries.set(part, makeNode('dir', 0o755));
    dir = dir.entries.get(part);
  }
  let node;
  if (typeof spec === 'string' || ArrayBuffer.isView(spec)) {
    node = makeNode('file', 0o644);
    node.data = typeof spec === 'string' ? bytesOf(Buf().from(spec)).slice() : bytesOf(spec).slice();
  } else if (spec.link !== undefined) {
    node = makeNode('link', 0o777);
    node.target = spec.link;
  } else if (spec.fifo) {
    node = makeNode('fifo', 0o644);
  } else {
    node = makeNode('dir', 0o755);
  }
  dir.entries.set(parts[parts.length - 1], node);
  return node;
};
memfs.node = (p, follow = true) => lookup(p, follow).node;
memfs.text = (p) => Buf().from(lookup(p).node.data).toString('latin1');
memfs.openFds = () => [...fds.keys()];
memfs.fdPosition = (fd) => fds.get(fd).pos;
memfs.uvError = uvError;
memfs.errors = errors;
