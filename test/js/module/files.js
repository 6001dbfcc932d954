// Files for the loader tests, written under the test's own working directory: paths of the
// form "/x/y" land at <root>/x/y, and links are symbolic links to such paths.
'use strict';
const fs = require('fs');
const path = require('path');

const root = fs.realpathSync(process.cwd());
const at = (p) => path.join(root, p);

function makeFolders(dir) {
  if (fs.existsSync(dir)) return;
  makeFolders(path.dirname(dir));
  fs.mkdirSync(dir);
}

function write(files, links = {}) {
  for (const [p, text] of Object.entries(files)) {
    makeFolders(path.dirname(at(p)));
    fs.writeFileSync(at(p), text);
  }
  for (const [p, target] of Object.entries(links)) {
    makeFolders(path.dirname(at(p)));
    fs.symlinkSync(at(target), at(p));
  }
}

// A module record as a file at `p` would have, without loading it.
function parentAt(Module, p, paths = Module._zelkModulePaths(path.dirname(at(p)))) {
  return Object.assign(new Module(at(p), null), { filename: at(p), paths });
}

module.exports = { root, at, write, parentAt };
