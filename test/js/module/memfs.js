// An in-memory file tree behind stand-ins for the fs binding's module primitives and the fs
// module's readFileSync and realpathSync, with a record of the stats asked for. Must be required
// before the loader.
'use strict';

const tree = {
  files: Object.create(null),   // absolute path -> text
  links: Object.create(null),   // absolute path -> absolute target
  stats: [],                    // every path given to internalModuleStat
  realpathOptions: [],          // every options object given to realpathSync
};

function clean(p) {
  return p.length > 1 ? p.replace(/\/+$/, '') : p;
}

// Follows symbolic links component by component, as the system's realpath does.
function realpath(p) {
  let parts = clean(p).split('/').slice(1);
  let out = '';
  for (let guard = 0; parts.length; guard++) {
    if (guard > 100) throw Object.assign(new Error('ELOOP'), { code: 'ELOOP' });
    const next = `${out}/${parts.shift()}`;
    if (next in tree.links) {
      parts = tree.links[next].split('/').slice(1).concat(parts);
      out = '';
    } else {
      out = next;
    }
  }
  return out || '/';
}

function kind(p) {
  const real = realpath(p);
  if (real in tree.files) return 0;
  const prefix = real === '/' ? '/' : `${real}/`;
  for (const f of Object.keys(tree.files)) if (f.startsWith(prefix)) return 1;
  return -2;
}

function enoent(p) {
  const err = new Error(`ENOENT: no such file or directory, open '${p}'`);
  err.code = 'ENOENT';
  return err;
}

harness.addBinding('fs', {
  internalModuleStat(p) {
    if (typeof p !== 'string') throw new Error('assertion: path must be a string');
    tree.stats.push(p);
    return kind(p);
  },
  internalModuleReadJSON(p) {
    if (typeof p !== 'string') throw new Error('assertion: path must be a string');
    if (kind(p) !== 0) return undefined;
    const text = tree.files[realpath(p)].replace(/^\uFEFF/, '');
    return text.includes('"main"') ? text : undefined;
  },
});

harness.replaceModule('fs', {
  readFileSync(p, encoding) {
    if (encoding !== 'utf8') throw new Error(`unexpected encoding ${encoding}`);
    if (kind(p) !== 0) throw enoent(p);
    return tree.files[realpath(p)];
  },
  realpathSync(p, options) {
    tree.realpathOptions.push(options);
    if (kind(p) < 0) throw enoent(p);
    return realpath(p);
  },
});

tree.realpathCacheKey = Symbol('realpathCacheKey');
harness.replaceModule('internal/fs/utils', { realpathCacheKey: tree.realpathCacheKey });

// Replaces the whole tree: an object of path -> text, with links given as { link: target }.
tree.set = function set(files, links = {}) {
  tree.files = Object.assign(Object.create(null), files);
  tree.links = Object.assign(Object.create(null), links);
};

module.exports = tree;
