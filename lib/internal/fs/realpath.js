'use strict';

// Real paths: fs.realpath and fs.realpathSync resolve every symbolic link of a path one
// component at a time, as the module loader's resolution needs them (with a cache shared
// between calls); their .native forms ask the system for the whole path at once.
//
// The callback form walks through the fs module's own lstat, stat and readlink, so that
// replacements an application installs there (a virtual file system) are seen.

const { S_IFIFO, S_IFLNK, S_IFSOCK } = process.binding('constants').fs;
const binding = process.binding('fs');
const { FSReqWrap, statValues } = binding;
const { Buffer } = require('buffer');
const pathModule = require('path');
const {
  getOptions,
  handleErrorFromBinding,
  isFileType,
  makeCallback,
  maybeCallback,
  realpathCacheKey,
  toPathIfFileURL,
  validatePath,
  validatePathAndOptions,
} = require('internal/fs/utils');

const isWindows = process.platform === 'win32';

let fs;
function lazyFs() {
  if (!fs) fs = require('fs');
  return fs;
}

const toNamespacedPath = (p) => pathModule.toNamespacedPath(p);

// The leading run of slashes of an absolute path.
function splitRoot(str) {
  let i = 0;
  while (i < str.length && str.charCodeAt(i) === 47 /* / */) i++;
  return str.slice(0, i);
}

function nextPart(p, i) {
  return p.indexOf('/', i);
}

function encodeRealpathResult(result, options) {
  if (!options || !options.encoding || options.encoding === 'utf8') return result;
  const asBuffer = Buffer.from(result);
  if (options.encoding === 'buffer') return asBuffer;
  return asBuffer.toString(options.encoding);
}

const emptyObj = Object.create(null);

function realpathSync(p, options) {
  if (!options) {
    options = emptyObj;
  } else {
    options = getOptions(options, emptyObj);
  }
  p = toPathIfFileURL(p);
  if (typeof p !== 'string') p += '';
  validatePath(p);
  p = pathModule.resolve(p);

  const cache = options[realpathCacheKey];
  const maybeCachedResult = cache && cache.get(p);
  if (maybeCachedResult) return maybeCachedResult;

  // seenLinks: link targets keyed by device and inode; realParts: prefixes that are no link.
  const seenLinks = Object.create(null);
  const realParts = Object.create(null);
  const original = p;

  // `current` ends with the separator after the component just added, `base` does not;
  // `previous` is `current` before that component and `pos` indexes the next one in p.
  let pos;
  let current;
  let base;
  let previous;

  current = base = splitRoot(p);
  pos = current.length;

  // Once a link is found, its target is spliced in and the scan begins again from the root.
  while (pos < p.length) {
    const result = nextPart(p, pos);
    previous = current;
    if (result === -1) {
      const last = p.slice(pos);
      current += last;
      base = previous + last;
      pos = p.length;
    } else {
      current += p.slice(pos, result + 1);
      base = previous + p.slice(pos, result);
      pos = result + 1;
    }

    // Known prefixes skip the lstat; the loop stops early once it reaches a FIFO or socket.
    if (realParts[base] || (cache && cache.get(base) === base)) {
      if (isFileType(statValues, S_IFIFO) || isFileType(statValues, S_IFSOCK)) break;
      continue;
    }

    let resolvedLink;
    const maybeCachedResolved = cache && cache.get(base);
    if (maybeCachedResolved) {
      resolvedLink = maybeCachedResolved;
    } else {
      const baseLong = toNamespacedPath(base);
      const ctx = { path: base };
      const stats = binding.lstat(baseLong, false, undefined, ctx);
      handleErrorFromBinding(ctx);

      if (!isFileType(stats, S_IFLNK)) {
        realParts[base] = true;
        if (cache) cache.set(base, base);
        continue;
      }

      // Base-32 device and inode make a compact key for a link's cached target.
      let linkTarget = null;
      let id;
      if (!isWindows) {
        const dev = stats[0].toString(32);
        const ino = stats[7].toString(32);
        id = `${dev}:${ino}`;
        if (seenLinks[id]) linkTarget = seenLinks[id];
      }
      if (linkTarget === null) {
        // stat() follows the link, so a dangling target or a loop fails here with its own code.
        const ctx = { path: base };
        binding.stat(baseLong, false, undefined, ctx);
        handleErrorFromBinding(ctx);
        linkTarget = binding.readlink(baseLong, undefined, undefined, ctx);
        handleErrorFromBinding(ctx);
      }
      resolvedLink = pathModule.resolve(previous, linkTarget);

      if (cache) cache.set(base, resolvedLink);
      if (!isWindows) seenLinks[id] = linkTarget;
    }

    p = pathModule.resolve(resolvedLink, p.slice(pos));

    current = base = splitRoot(p);
    pos = current.length;
  }

  if (cache) cache.set(original, p);
  return encodeRealpathResult(p, options);
}

realpathSync.native = function(path, options) {
  [path, options] = validatePathAndOptions(path, options);
  const ctx = { path };
  const result = binding.realpath(path, options.encoding, undefined, ctx);
  handleErrorFromBinding(ctx);
  return result;
};

function realpath(p, options, callback) {
  callback = maybeCallback(typeof options === 'function' ? options : callback);
  if (!options) {
    options = emptyObj;
  } else {
    options = getOptions(options, emptyObj);
  }
  p = toPathIfFileURL(p);
  if (typeof p !== 'string') p += '';
  validatePath(p);
  p = pathModule.resolve(p);

  const seenLinks = Object.create(null);
  const realParts = Object.create(null);

  let pos;
  let current;
  let base;
  let previous;

  current = base = splitRoot(p);
  pos = current.length;

  process.nextTick(step);

  // Once a link is found, its target is spliced in and the scan begins again from the root.
  function step() {
    if (pos >= p.length) {
      return callback(null, encodeRealpathResult(p, options));
    }

    const result = nextPart(p, pos);
    previous = current;
    if (result === -1) {
      const last = p.slice(pos);
      current += last;
      base = previous + last;
      pos = p.length;
    } else {
      current += p.slice(pos, result + 1);
      base = previous + p.slice(pos, result);
      pos = result + 1;
    }

    // Known prefixes skip the lstat; the loop stops early once it reaches a FIFO or socket.
    if (realParts[base]) {
      if (isFileType(statValues, S_IFIFO) || isFileType(statValues, S_IFSOCK)) {
        return callback(null, encodeRealpathResult(p, options));
      }
      return process.nextTick(step);
    }

    return lazyFs().lstat(base, gotStat);
  }

  function gotStat(err, stats) {
    if (err) return callback(err);

    if (!stats.isSymbolicLink()) {
      realParts[base] = true;
      return process.nextTick(step);
    }

    // Same device-and-inode key as the synchronous walk; a hit skips the readlink.
    let id;
    if (!isWindows) {
      const dev = stats.dev.toString(32);
      const ino = stats.ino.toString(32);
      id = `${dev}:${ino}`;
      if (seenLinks[id]) return gotTarget(null, seenLinks[id]);
    }
    lazyFs().stat(base, (err) => {
      if (err) return callback(err);

      lazyFs().readlink(base, (err, target) => {
        if (!isWindows) seenLinks[id] = target;
        gotTarget(err, target);
      });
    });
  }

  function gotTarget(err, target) {
    if (err) return callback(err);
    gotResolvedLink(pathModule.resolve(previous, target));
  }

  function gotResolvedLink(resolvedLink) {
    p = pathModule.resolve(resolvedLink, p.slice(pos));
    current = base = splitRoot(p);
    pos = current.length;
    process.nextTick(step);
  }
}

realpath.native = function(path, options, callback) {
  callback = makeCallback(callback || options);
  [path, options] = validatePathAndOptions(path, options);
  const req = new FSReqWrap();
  req.oncomplete = callback;
  return binding.realpath(path, options.encoding, req);
};

module.exports = { realpath, realpathSync };
