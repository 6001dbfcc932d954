// Runs a script test of the built-in modules in the engine's own shell (js102), before the runtime
// can run them itself: a small module loader over lib/, a stand-in process object, stand-ins for
// the native bindings the pure script modules read, and a loop with virtual time for timers.
//
//   js102 test/shell/harness.js <lib dir> <test file>
//
// Tests use require() for built-in module ids and for paths relative to the test file.
// Bindings are stand-ins: a test or test/shell/bindings.js may add more with
// `harness.addBinding(name, object)`.
(function (global) {
  'use strict';
  const [libDir, testFile] = scriptArgs;
  if (!libDir || !testFile) {
    printErr('usage: js102 harness.js <lib dir> <test file>');
    quit(2);
  }
  const readFile = (p) => os.file.readFile(p);
  const exists = (p) => {
    try { os.file.readFile(p); return true; } catch (e) { return false; }
  };
  const dirname = (p) => p.replace(/\/[^/]*$/, '') || '/';
  const joinPath = (a, b) => {
    const parts = (a + '/' + b).split('/');
    const out = [];
    for (const part of parts) {
      if (part === '..') out.pop();
      else if (part !== '.' && part !== '') out.push(part);
    }
    return (a.startsWith('/') ? '/' : '') + out.join('/');
  };

  // ---- the loop: next ticks and microtasks first, then timers by virtual time ----
  const tickQueue = [];
  let timers = [];
  let immediates = [];
  let now = 0;
  let timerSeq = 0;
  function runTicks() {
    do {
      while (tickQueue.length) {
        const { fn, args } = tickQueue.shift();
        fn(...args);
      }
      drainJobQueue();
    } while (tickQueue.length);
  }
  function addTimer(fn, ms, args, repeat) {
    const t = { fn, args, ms: Math.max(1, ms | 0), when: now + Math.max(1, ms | 0), seq: timerSeq++,
                repeat, active: true, refed: true };
    t.unref = () => { t.refed = false; return t; };
    t.ref = () => { t.refed = true; return t; };
    t.hasRef = () => t.refed;
    timers.push(t);
    return t;
  }
  // Check phases of stand-in bindings: check(alive) is told whether timers keep the loop alive
  // and returns true when it ran something.
  const checks = [];
  function runLoop() {
    runTicks();
    for (;;) {
      if (immediates.length) {
        const batch = immediates;
        immediates = [];
        for (const im of batch) {
          if (im.active) { im.fn(...im.args); runTicks(); }
        }
        continue;
      }
      timers = timers.filter((t) => t.active);
      timers.sort((a, b) => a.when - b.when || a.seq - b.seq);
      const alive = timers.some((t) => t.refed);
      // A check phase runs once no timer is due at the current time.
      const due = timers.length > 0 && timers[0].when <= now;
      if (!due && checks.some((check) => check(alive))) {
        runTicks();
        continue;
      }
      if (!alive) break;
      const t = timers.shift();
      now = Math.max(now, t.when);
      if (t.repeat) { t.when = now + t.ms; t.seq = timerSeq++; timers.push(t); } else t.active = false;
      t.fn(...t.args);
      runTicks();
    }
  }
  global.setTimeout = (fn, ms, ...args) => addTimer(fn, ms, args, false);
  global.setInterval = (fn, ms, ...args) => addTimer(fn, ms, args, true);
  global.clearTimeout = global.clearInterval = (t) => { if (t) t.active = false; };
  global.setImmediate = (fn, ...args) => {
    const im = { fn, args, active: true };
    immediates.push(im);
    return im;
  };
  global.clearImmediate = (im) => { if (im) im.active = false; };

  // ---- stand-in bindings ----
  const bindings = Object.create(null);
  function getBinding(name) {
    if (!(name in bindings)) {
      const err = new Error('No such module: ' + name);
      throw err;
    }
    return bindings[name];
  }

  // ---- stand-in process object (an EventEmitter once `events` loads) ----
  const exitHandlers = [];
  const process = {
    argv: ['zelk', testFile],
    execArgv: [],
    env: {},
    platform: 'linux',
    arch: 'x64',
    pid: 1,
    version: 'v10.11.0',
    versions: { zelk: '10.11.0', v8: '6.8.275.32-zelk.28' },
    exitCode: undefined,
    noDeprecation: false,
    throwDeprecation: false,
    traceDeprecation: false,
    cwd: () => dirname(testFile),
    nextTick(fn, ...args) {
      if (typeof fn !== 'function') throw new TypeError('callback must be a function');
      tickQueue.push({ fn, args });
    },
    binding: getBinding,
    _linkedBinding: getBinding,
    emitWarning(warning, type) {
      const text = typeof warning === 'string' ? warning : warning.message;
      const name = typeof warning === 'string' ? (typeof type === 'string' ? type : 'Warning')
                                               : warning.name;
      harness.warnings.push({ name, message: text, warning });
    },
    on(name, fn) { if (name === 'exit') exitHandlers.push(fn); return process; },
    once(name, fn) { return process.on(name, fn); },
    emit() { return false; },
    hrtime() { return [Math.floor(now / 1000), (now % 1000) * 1e6]; },
    stdout: { write(s) { putstr(String(s)); return true; }, isTTY: false },
    stderr: { write(s) { printErr(String(s).replace(/\n$/, '')); return true; }, isTTY: false },
  };
  global.process = process;

  // ---- module loader ----
  const cache = Object.create(null);
  const wrapper = ['(function (exports, require, module, process) {', '\n});'];
  const loaderExports = {
    internalBinding: getBinding,
    NativeModule: {
      require: requireBuiltin,
      exists: (id) => exists(joinPath(libDir, id + '.js')),
      nonInternalExists: (id) => !id.startsWith('internal/') && exists(joinPath(libDir, id + '.js')),
      isInternal: (id) => id.startsWith('internal/'),
    },
  };
  function compile(file, source) {
    return evaluate(wrapper[0] + source + wrapper[1], { fileName: file, lineNumber: 1 });
  }
  function requireBuiltin(id) {
    if (id === 'internal/bootstrap/loaders') return loaderExports;
    if (id in replacedModules) return replacedModules[id];
    if (cache[id]) return cache[id].exports;
    const file = joinPath(libDir, id + '.js');
    if (!exists(file)) {
      if (id in standInModules) return standInModules[id];
      const err = new Error('No such built-in module: ' + id);
      err.code = 'ERR_UNKNOWN_BUILTIN_MODULE';
      throw err;
    }
    const module = { id, exports: {}, loaded: false };
    cache[id] = module;
    try {
      compile(file, readFile(file)).call(module.exports, module.exports, requireBuiltin, module, process);
    } catch (e) {
      delete cache[id];
      throw e;
    }
    module.loaded = true;
    return module.exports;
  }
  // Stand-ins for built-in modules that lib/ does not hold yet (the real file wins).
  const standInModules = Object.create(null);
  // Stand-ins a test puts in place of modules that exist, to keep out what they would load.
  const replacedModules = Object.create(null);
  const fileCache = Object.create(null);
  function makeRequire(fromDir) {
    return function require(id) {
      if (id.startsWith('./') || id.startsWith('../') || id.startsWith('/')) {
        let file = id.startsWith('/') ? id : joinPath(fromDir, id);
        if (!exists(file) && exists(file + '.js')) file += '.js';
        if (fileCache[file]) return fileCache[file].exports;
        const module = { id: file, filename: file, exports: {}, loaded: false };
        fileCache[file] = module;
        if (file.endsWith('.json')) {
          module.exports = JSON.parse(readFile(file));
        } else {
          compile(file, readFile(file)).call(module.exports, module.exports, makeRequire(dirname(file)),
                                             module, process);
        }
        module.loaded = true;
        return module.exports;
      }
      return requireBuiltin(id);
    };
  }

  const harness = {
    warnings: [],
    addBinding(name, object) { bindings[name] = object; },
    addModule(id, exports) { standInModules[id] = exports; },
    addCheck(check) { checks.push(check); },
    replaceModule(id, exports) { replacedModules[id] = exports; },
    restoreModule(id) { delete replacedModules[id]; },
    runLoop,
    get now() { return now; },
    requireBuiltin,
  };
  global.harness = harness;

  const shared = joinPath(dirname(testFile), '../../shell/bindings.js');
  if (exists(shared)) makeRequire(dirname(shared))(shared);

  let failed = false;
  try {
    makeRequire(dirname(testFile))(testFile);
    runLoop();
    for (const fn of exitHandlers) fn(process.exitCode | 0);
  } catch (e) {
    failed = true;
    printErr((e && e.stack) ? `${e}\n${e.stack}` : String(e));
  }
  quit(failed ? 1 : (process.exitCode | 0));
})(globalThis);
