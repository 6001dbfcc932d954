'use strict';

// File-path strings in two dialects: posix ("/") and win32 (backslash or "/", drive letters and
// UNC shares). Nothing here touches the file system.

const {
  CHAR_UPPERCASE_A,
  CHAR_LOWERCASE_A,
  CHAR_UPPERCASE_Z,
  CHAR_LOWERCASE_Z,
  CHAR_DOT,
  CHAR_FORWARD_SLASH,
  CHAR_BACKWARD_SLASH,
  CHAR_COLON,
  CHAR_QUESTION_MARK,
} = require('internal/constants');
const { ERR_INVALID_ARG_TYPE } = require('internal/errors').codes;

function assertPath(path) {
  if (typeof path !== 'string') throw new ERR_INVALID_ARG_TYPE('path', 'string', path);
}

function isPosixPathSeparator(code) {
  return code === CHAR_FORWARD_SLASH;
}

function isPathSeparator(code) {
  return code === CHAR_FORWARD_SLASH || code === CHAR_BACKWARD_SLASH;
}

function isWindowsDeviceRoot(code) {
  return (code >= CHAR_UPPERCASE_A && code <= CHAR_UPPERCASE_Z) ||
         (code >= CHAR_LOWERCASE_A && code <= CHAR_LOWERCASE_Z);
}

// Resolves "." and ".." segments and drops empty ones; the result has no leading or trailing
// separator.
function normalizeString(path, allowAboveRoot, separator, isSeparator) {
  let res = '';
  let lastSegmentLength = 0;
  let lastSlash = -1;
  let dots = 0;
  let code = 0;
  for (let i = 0; i <= path.length; i++) {
    if (i < path.length) code = path.charCodeAt(i);
    else if (isSeparator(code)) break;
    else code = CHAR_FORWARD_SLASH;

    if (isSeparator(code)) {
      if (lastSlash === i - 1 || dots === 1) {
        // An empty segment or ".".
      } else if (dots === 2) {
        if (res.length < 2 || lastSegmentLength !== 2 ||
            res.charCodeAt(res.length - 1) !== CHAR_DOT ||
            res.charCodeAt(res.length - 2) !== CHAR_DOT) {
          if (res.length > 2) {
            const lastSlashIndex = res.lastIndexOf(separator);
            if (lastSlashIndex === -1) {
              res = '';
              lastSegmentLength = 0;
            } else {
              res = res.slice(0, lastSlashIndex);
              lastSegmentLength = res.length - 1 - res.lastIndexOf(separator);
            }
            lastSlash = i;
            dots = 0;
            continue;
          } else if (res.length !== 0) {
            res = '';
            lastSegmentLength = 0;
            lastSlash = i;
            dots = 0;
            continue;
          }
        }
        if (allowAboveRoot) {
          res += res.length > 0 ? `${separator}..` : '..';
          lastSegmentLength = 2;
        }
      } else {
        const segment = path.slice(lastSlash + 1, i);
        res += res.length > 0 ? `${separator}${segment}` : segment;
        lastSegmentLength = i - lastSlash - 1;
      }
      lastSlash = i;
      dots = 0;
    } else if (code === CHAR_DOT && dots !== -1) {
      ++dots;
    } else {
      dots = -1;
    }
  }
  return res;
}

function format(sep, pathObject) {
  if (pathObject === null || typeof pathObject !== 'object')
    throw new ERR_INVALID_ARG_TYPE('pathObject', 'Object', pathObject);
  const dir = pathObject.dir || pathObject.root;
  const base = pathObject.base || `${pathObject.name || ''}${pathObject.ext || ''}`;
  if (!dir) return base;
  if (dir === pathObject.root) return `${dir}${base}`;
  return `${dir}${sep}${base}`;
}

// Where the extension of the segment path[segStart..end) begins, or -1: at its last dot,
// unless that dot starts the segment or the segment is "..".
function extensionStart(path, segStart, end) {
  const dot = path.lastIndexOf('.', end - 1);
  if (dot <= segStart) return -1;
  if (end - segStart === 2 && dot === segStart + 1 && path.charCodeAt(segStart) === CHAR_DOT) return -1;
  return dot;
}

// The bounds [start, end) of the last segment, trailing separators ignored, scanning no lower
// than `floor`.
function lastSegment(path, floor, isSeparator) {
  let end = path.length;
  while (end > floor && isSeparator(path.charCodeAt(end - 1))) end--;
  let start = end;
  while (start > floor && !isSeparator(path.charCodeAt(start - 1))) start--;
  return [start, end];
}

function extname(path, floor, isSeparator) {
  const [start, end] = lastSegment(path, floor, isSeparator);
  if (start === end) return '';
  const dot = extensionStart(path, start, end);
  return dot === -1 ? '' : path.slice(dot, end);
}

function basename(path, ext, floor, isSeparator) {
  if (ext !== undefined && typeof ext !== 'string') throw new ERR_INVALID_ARG_TYPE('ext', 'string', ext);
  const [start, end] = lastSegment(path, floor, isSeparator);
  const base = path.slice(start, end);
  if (ext !== undefined && ext.length > 0 && ext.length <= path.length) {
    if (ext === path) return '';
    if (base.length > ext.length && base.endsWith(ext)) return base.slice(0, base.length - ext.length);
  }
  return base;
}

// The relative path once both paths are resolved: `from` and `to` are compared from their
// start offsets to their ends and the result is cut from `toOrig` (`to` before any case
// folding). A shorter path ending at `rootIndex` is a root, and then the last common separator
// is `rootCommon`. With `drives`, paths that differ before any common separator share nothing.
function relativeResolved(from, fromStart, fromEnd, to, toStart, toEnd, toOrig, sepCode, sep,
                          rootIndex, rootCommon, drives) {
  const fromLen = fromEnd - fromStart;
  const toLen = toEnd - toStart;
  const length = fromLen < toLen ? fromLen : toLen;
  let lastCommonSep = -1;
  let i = 0;
  for (; i <= length; ++i) {
    if (i === length) {
      if (toLen > length) {
        // `from` is an ancestor of `to`, or the root: the rest of `to`, as it ends.
        if (to.charCodeAt(toStart + i) === sepCode) return toOrig.slice(toStart + i + 1);
        if (i === rootIndex) return toOrig.slice(toStart + i);
      } else if (fromLen > length) {
        if (from.charCodeAt(fromStart + i) === sepCode) lastCommonSep = i;
        else if (i === rootIndex) lastCommonSep = rootCommon;
      }
      break;
    }
    const fromCode = from.charCodeAt(fromStart + i);
    if (fromCode !== to.charCodeAt(toStart + i)) break;
    if (fromCode === sepCode) lastCommonSep = i;
  }

  if (drives) {
    if (i !== length && lastCommonSep === -1) return toOrig;
    if (lastCommonSep === -1) lastCommonSep = 0;
  }

  let out = '';
  for (i = fromStart + lastCommonSep + 1; i <= fromEnd; ++i) {
    if (i === fromEnd || from.charCodeAt(i) === sepCode) out += out.length === 0 ? '..' : `${sep}..`;
  }
  if (out.length > 0) return out + toOrig.slice(toStart + lastCommonSep, toEnd);
  toStart += lastCommonSep;
  if (toOrig.charCodeAt(toStart) === sepCode) ++toStart;
  return toOrig.slice(toStart, toEnd);
}

// The root of a win32 path: its length, the device text and whether the path is absolute.
function win32Root(path) {
  const len = path.length;
  if (len === 0) return { rootEnd: 0, device: '', isAbsolute: false, uncOnly: false };
  const code = path.charCodeAt(0);
  if (len === 1) {
    return isPathSeparator(code)
      ? { rootEnd: 1, device: '', isAbsolute: true, uncOnly: false }
      : { rootEnd: 0, device: '', isAbsolute: false, uncOnly: false };
  }
  if (isPathSeparator(code)) {
    if (isPathSeparator(path.charCodeAt(1))) {
      // A UNC root: two separators, a server, separators, a share.
      let j = 2;
      let last = j;
      while (j < len && !isPathSeparator(path.charCodeAt(j))) j++;
      if (j < len && j !== last) {
        const firstPart = path.slice(last, j);
        last = j;
        while (j < len && isPathSeparator(path.charCodeAt(j))) j++;
        if (j < len && j !== last) {
          last = j;
          while (j < len && !isPathSeparator(path.charCodeAt(j))) j++;
          if (j === len) {
            return { rootEnd: j, device: `\\\\${firstPart}\\${path.slice(last)}`, isAbsolute: true,
                     uncOnly: true };
          }
          if (j !== last) {
            return { rootEnd: j, device: `\\\\${firstPart}\\${path.slice(last, j)}`,
                     isAbsolute: true, uncOnly: false };
          }
        }
      }
    }
    return { rootEnd: 1, device: '', isAbsolute: true, uncOnly: false };
  }
  if (isWindowsDeviceRoot(code) && path.charCodeAt(1) === CHAR_COLON) {
    const device = path.slice(0, 2);
    if (len > 2 && isPathSeparator(path.charCodeAt(2)))
      return { rootEnd: 3, device, isAbsolute: true, uncOnly: false };
    return { rootEnd: 2, device, isAbsolute: false, uncOnly: false };
  }
  return { rootEnd: 0, device: '', isAbsolute: false, uncOnly: false };
}

const win32 = {
  resolve(...args) {
    let resolvedDevice = '';
    let resolvedTail = '';
    let resolvedAbsolute = false;

    for (let i = args.length - 1; i >= -1; i--) {
      let path;
      if (i >= 0) {
        path = args[i];
      } else if (!resolvedDevice) {
        path = process.cwd();
      } else {
        // A drive's own current directory, kept by the shell in "=C:"-style variables.
        path = process.env[`=${resolvedDevice}`] || process.cwd();
        if (path === undefined ||
            path.slice(0, 3).toLowerCase() !== `${resolvedDevice.toLowerCase()}\\`) {
          path = `${resolvedDevice}\\`;
        }
      }

      assertPath(path);
      if (path.length === 0) continue;

      const { rootEnd, device, isAbsolute } = win32Root(path);

      if (device.length > 0 && resolvedDevice.length > 0 &&
          device.toLowerCase() !== resolvedDevice.toLowerCase()) {
        // A later argument on a different drive cannot extend what is already resolved.
        continue;
      }

      if (resolvedDevice.length === 0 && device.length > 0) resolvedDevice = device;
      if (!resolvedAbsolute) {
        resolvedTail = `${path.slice(rootEnd)}\\${resolvedTail}`;
        resolvedAbsolute = isAbsolute;
      }

      if (resolvedDevice.length > 0 && resolvedAbsolute) break;
    }

    resolvedTail = normalizeString(resolvedTail, !resolvedAbsolute, '\\', isPathSeparator);
    return (resolvedDevice + (resolvedAbsolute ? '\\' : '') + resolvedTail) || '.';
  },

  normalize(path) {
    assertPath(path);
    const len = path.length;
    if (len === 0) return '.';
    if (len === 1) return isPathSeparator(path.charCodeAt(0)) ? '\\' : path;
    const { rootEnd, device, isAbsolute, uncOnly } = win32Root(path);
    if (uncOnly) return `${device}\\`;
    let tail = rootEnd < len ? normalizeString(path.slice(rootEnd), !isAbsolute, '\\', isPathSeparator) : '';
    if (tail.length === 0 && !isAbsolute) tail = '.';
    if (tail.length > 0 && isPathSeparator(path.charCodeAt(len - 1))) tail += '\\';
    if (device === '') return isAbsolute ? `\\${tail}` : tail;
    return isAbsolute ? `${device}\\${tail}` : `${device}${tail}`;
  },

  isAbsolute(path) {
    assertPath(path);
    const len = path.length;
    if (len === 0) return false;
    const code = path.charCodeAt(0);
    if (isPathSeparator(code)) return true;
    return isWindowsDeviceRoot(code) && len > 2 && path.charCodeAt(1) === CHAR_COLON &&
           isPathSeparator(path.charCodeAt(2));
  },

  join(...args) {
    if (args.length === 0) return '.';
    let joined;
    let firstPart;
    for (let i = 0; i < args.length; ++i) {
      const arg = args[i];
      assertPath(arg);
      if (arg.length > 0) {
        if (joined === undefined) joined = firstPart = arg;
        else joined += `\\${arg}`;
      }
    }
    if (joined === undefined) return '.';

    // normalize() would read a leading double separator as a UNC root. Keep it only when the
    // first argument itself looks like one (exactly two separators, then a name).
    let needsReplace = true;
    let slashCount = 0;
    if (isPathSeparator(firstPart.charCodeAt(0))) {
      ++slashCount;
      const firstLen = firstPart.length;
      if (firstLen > 1 && isPathSeparator(firstPart.charCodeAt(1))) {
        ++slashCount;
        if (firstLen > 2) {
          if (isPathSeparator(firstPart.charCodeAt(2))) ++slashCount;
          else needsReplace = false;
        }
      }
    }
    if (needsReplace) {
      while (slashCount < joined.length && isPathSeparator(joined.charCodeAt(slashCount))) slashCount++;
      if (slashCount >= 2) joined = `\\${joined.slice(slashCount)}`;
    }
    return win32.normalize(joined);
  },

  relative(from, to) {
    assertPath(from);
    assertPath(to);
    if (from === to) return '';

    const fromOrig = win32.resolve(from);
    const toOrig = win32.resolve(to);
    if (fromOrig === toOrig) return '';

    from = fromOrig.toLowerCase();
    to = toOrig.toLowerCase();
    if (from === to) return '';

    // Leading and trailing backslashes are not compared.
    let fromStart = 0;
    while (fromStart < from.length && from.charCodeAt(fromStart) === CHAR_BACKWARD_SLASH) fromStart++;
    let fromEnd = from.length;
    while (fromEnd - 1 > fromStart && from.charCodeAt(fromEnd - 1) === CHAR_BACKWARD_SLASH) fromEnd--;
    let toStart = 0;
    while (toStart < to.length && to.charCodeAt(toStart) === CHAR_BACKWARD_SLASH) toStart++;
    let toEnd = to.length;
    while (toEnd - 1 > toStart && to.charCodeAt(toEnd - 1) === CHAR_BACKWARD_SLASH) toEnd--;
    return relativeResolved(from, fromStart, fromEnd, to, toStart, toEnd, toOrig,
                            CHAR_BACKWARD_SLASH, '\\', 2, 3, true);
  },

  toNamespacedPath(path) {
    if (typeof path !== 'string') return path;
    if (path.length === 0) return '';
    const resolvedPath = win32.resolve(path);
    if (resolvedPath.length >= 3) {
      if (resolvedPath.charCodeAt(0) === CHAR_BACKWARD_SLASH) {
        if (resolvedPath.charCodeAt(1) === CHAR_BACKWARD_SLASH) {
          const code = resolvedPath.charCodeAt(2);
          if (code !== CHAR_QUESTION_MARK && code !== CHAR_DOT)
            return `\\\\?\\UNC\\${resolvedPath.slice(2)}`;
        }
      } else if (isWindowsDeviceRoot(resolvedPath.charCodeAt(0)) &&
                 resolvedPath.charCodeAt(1) === CHAR_COLON &&
                 resolvedPath.charCodeAt(2) === CHAR_BACKWARD_SLASH) {
        return `\\\\?\\${resolvedPath}`;
      }
    }
    return path;
  },

  dirname(path) {
    assertPath(path);
    const len = path.length;
    if (len === 0) return '.';
    const { rootEnd: end0, device, uncOnly } = win32Root(path);
    if (len === 1) return isPathSeparator(path.charCodeAt(0)) ? path : '.';
    if (uncOnly) return path;
    // A UNC root keeps the separator after the share.
    const rootEnd = device.startsWith('\\\\') ? end0 + 1 : end0;
    let end = -1;
    let matchedSlash = true;
    for (let i = len - 1; i >= rootEnd; --i) {
      if (isPathSeparator(path.charCodeAt(i))) {
        if (!matchedSlash) {
          end = i;
          break;
        }
      } else {
        matchedSlash = false;
      }
    }
    if (end === -1) {
      if (rootEnd === 0) return '.';
      end = rootEnd;
    }
    return path.slice(0, end);
  },

  basename(path, ext) {
    assertPath(path);
    const floor = path.length >= 2 && isWindowsDeviceRoot(path.charCodeAt(0)) &&
                  path.charCodeAt(1) === CHAR_COLON ? 2 : 0;
    return basename(path, ext, floor, isPathSeparator);
  },

  extname(path) {
    assertPath(path);
    const floor = path.length >= 2 && isWindowsDeviceRoot(path.charCodeAt(0)) &&
                  path.charCodeAt(1) === CHAR_COLON ? 2 : 0;
    return extname(path, floor, isPathSeparator);
  },

  format: format.bind(null, '\\'),

  parse(path) {
    assertPath(path);
    const ret = { root: '', dir: '', base: '', ext: '', name: '' };
    if (path.length === 0) return ret;

    const len = path.length;
    const { rootEnd, uncOnly } = win32Root(path);
    let rootLength = rootEnd;
    if (uncOnly) {
      ret.root = ret.dir = path;
      return ret;
    }
    // A UNC root includes the separator after the share.
    if (rootEnd > 2 && isPathSeparator(path.charCodeAt(0)) && isPathSeparator(path.charCodeAt(1)) &&
        rootEnd < len && isPathSeparator(path.charCodeAt(rootEnd))) {
      rootLength = rootEnd + 1;
    }
    if (rootLength > 0) ret.root = path.slice(0, rootLength);
    if (rootLength === len) {
      ret.dir = ret.root;
      return ret;
    }

    const [start, end] = lastSegment(path, rootLength, isPathSeparator);
    if (start === end) {
      ret.dir = ret.root;
      return ret;
    }
    ret.base = path.slice(start, end);
    const dot = extensionStart(path, start, end);
    ret.name = dot === -1 ? ret.base : path.slice(start, dot);
    ret.ext = dot === -1 ? '' : path.slice(dot, end);
    ret.dir = start - 1 > rootLength ? path.slice(0, start - 1) : ret.root;
    return ret;
  },

  sep: '\\',
  delimiter: ';',
  win32: null,
  posix: null,
};

// Whether an absolute path is already what resolve makes of it: no empty, "." or ".."
// segment and no trailing separator. Most paths given to resolve (by fs and the module
// loader) are, and one pass over the characters is far cheaper than rebuilding them.
function isResolvedPosix(path) {
  if (path.charCodeAt(0) !== CHAR_FORWARD_SLASH) return false;
  const length = path.length;
  if (length === 1) return true;
  let segmentStart = 1;
  for (let i = 1; i <= length; i++) {
    if (i < length && path.charCodeAt(i) !== CHAR_FORWARD_SLASH) continue;
    const segmentLength = i - segmentStart;
    if (segmentLength === 0) return false;
    if (segmentLength <= 2 && path.charCodeAt(segmentStart) === CHAR_DOT &&
        (segmentLength === 1 || path.charCodeAt(segmentStart + 1) === CHAR_DOT)) {
      return false;
    }
    segmentStart = i + 1;
  }
  return true;
}

const posix = {
  resolve(...args) {
    if (args.length === 1) {
      assertPath(args[0]);
      if (isResolvedPosix(args[0])) return args[0];
    }
    let resolvedPath = '';
    let resolvedAbsolute = false;
    let cwd;

    for (let i = args.length - 1; i >= -1 && !resolvedAbsolute; i--) {
      let path;
      if (i >= 0) {
        path = args[i];
      } else {
        if (cwd === undefined) cwd = process.cwd();
        path = cwd;
      }
      assertPath(path);
      if (path.length === 0) continue;
      resolvedPath = `${path}/${resolvedPath}`;
      resolvedAbsolute = path.charCodeAt(0) === CHAR_FORWARD_SLASH;
    }

    resolvedPath = normalizeString(resolvedPath, !resolvedAbsolute, '/', isPosixPathSeparator);
    if (resolvedAbsolute) return `/${resolvedPath}`;
    return resolvedPath.length > 0 ? resolvedPath : '.';
  },

  normalize(path) {
    assertPath(path);
    if (path.length === 0) return '.';
    const isAbsolute = path.charCodeAt(0) === CHAR_FORWARD_SLASH;
    const trailingSeparator = path.charCodeAt(path.length - 1) === CHAR_FORWARD_SLASH;
    path = normalizeString(path, !isAbsolute, '/', isPosixPathSeparator);
    if (path.length === 0 && !isAbsolute) path = '.';
    if (path.length > 0 && trailingSeparator) path += '/';
    return isAbsolute ? `/${path}` : path;
  },

  isAbsolute(path) {
    assertPath(path);
    return path.length > 0 && path.charCodeAt(0) === CHAR_FORWARD_SLASH;
  },

  join(...args) {
    if (args.length === 0) return '.';
    let joined;
    for (let i = 0; i < args.length; ++i) {
      const arg = args[i];
      assertPath(arg);
      if (arg.length > 0) joined = joined === undefined ? arg : `${joined}/${arg}`;
    }
    if (joined === undefined) return '.';
    return posix.normalize(joined);
  },

  relative(from, to) {
    assertPath(from);
    assertPath(to);
    if (from === to) return '';

    from = posix.resolve(from);
    to = posix.resolve(to);
    if (from === to) return '';

    // Both are absolute: compare after the root.
    let fromStart = 1;
    while (fromStart < from.length && from.charCodeAt(fromStart) === CHAR_FORWARD_SLASH) fromStart++;
    let toStart = 1;
    while (toStart < to.length && to.charCodeAt(toStart) === CHAR_FORWARD_SLASH) toStart++;
    return relativeResolved(from, fromStart, from.length, to, toStart, to.length, to,
                            CHAR_FORWARD_SLASH, '/', 0, 0, false);
  },

  toNamespacedPath(path) {
    return path;
  },

  dirname(path) {
    assertPath(path);
    if (path.length === 0) return '.';
    const hasRoot = path.charCodeAt(0) === CHAR_FORWARD_SLASH;
    let end = -1;
    let matchedSlash = true;
    for (let i = path.length - 1; i >= 1; --i) {
      if (path.charCodeAt(i) === CHAR_FORWARD_SLASH) {
        if (!matchedSlash) {
          end = i;
          break;
        }
      } else {
        matchedSlash = false;
      }
    }
    if (end === -1) return hasRoot ? '/' : '.';
    if (hasRoot && end === 1) return '//';
    return path.slice(0, end);
  },

  basename(path, ext) {
    assertPath(path);
    return basename(path, ext, 0, isPosixPathSeparator);
  },

  extname(path) {
    assertPath(path);
    return extname(path, 0, isPosixPathSeparator);
  },

  format: format.bind(null, '/'),

  parse(path) {
    assertPath(path);
    const ret = { root: '', dir: '', base: '', ext: '', name: '' };
    if (path.length === 0) return ret;
    const isAbsolute = path.charCodeAt(0) === CHAR_FORWARD_SLASH;
    const floor = isAbsolute ? 1 : 0;
    if (isAbsolute) ret.root = '/';
    const [start, end] = lastSegment(path, floor, isPosixPathSeparator);
    if (start !== end) {
      ret.base = path.slice(start, end);
      const dot = extensionStart(path, start, end);
      ret.name = dot === -1 ? ret.base : path.slice(start, dot);
      ret.ext = dot === -1 ? '' : path.slice(dot, end);
    }
    if (start > floor) ret.dir = path.slice(0, start - 1);
    else if (isAbsolute) ret.dir = '/';
    return ret;
  },

  sep: '/',
  delimiter: ':',
  win32: null,
  posix: null,
};

posix.win32 = win32.win32 = win32;
posix.posix = win32.posix = posix;

// The legacy name of toNamespacedPath.
win32._makeLong = win32.toNamespacedPath;
posix._makeLong = posix.toNamespacedPath;

module.exports = process.platform === 'win32' ? win32 : posix;
