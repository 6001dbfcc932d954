// The second bootstrap script. It completes the process object in script, installs the
// global variables, wires the per-thread and main-thread set-up, and chooses what the process
// runs: the payload on the main thread, what the parent sends in a worker. It also carries the
// patch table through which the payload takes over methods of the fs binding.
//
// It is called once per Environment, right after the loader bootstrap, with the process
// object, the bootstrap object of native helpers and the loader's exports.

'use strict';

(function bootstrapZelkJSCore(process,
                              // The native helpers, taken apart so that no reference to the
                              // bootstrap object outlives this call.
                              { _setupProcessObject, _setupNextTick, _setupPromises, _chdir,
                                _cpuUsage, _hrtime, _hrtimeBigInt, _memoryUsage, _rawDebug,
                                _umask, _initgroups, _setegid, _seteuid, _setgid, _setuid,
                                _setgroups, _shouldAbortOnUncaughtToggle },
                              { internalBinding, NativeModule }) {
  // The packager's patch table: method name → patch function.
  process.ovix = { patches: {} };
  const __ovix_patches = process.ovix.patches;

  function __ovix_noop_patch(method, ...args) {
    return Reflect.apply(method, this, args);
  }

  // Each call looks the patch up anew, so replacing an entry changes a wrapped method.
  function __ovix_patch(obj, method, patch) {
    const original = obj[method];
    if (!original) return;
    __ovix_patches[method] = patch;
    obj[method] = function(...args) {
      return Reflect.apply(__ovix_patches[method], this, [original, ...args]);
    };
  }

  {
    // process.binding caches the object, so every later user sees the wrapped methods.
    const fs = process.binding('fs');
    __ovix_patch(fs, 'internalModuleReadFile', __ovix_noop_patch);
    __ovix_patch(fs, 'internalModuleReadJSON', __ovix_noop_patch);
    __ovix_patch(fs, 'internalModuleStat', __ovix_noop_patch);
  }

  // Shared with the uncaught-exception capture of the per-thread set-up.
  const exceptionHandlerState = { captureFn: null };
  const isMainThread = internalBinding('worker').threadId === 0;

  function startup() {
    const EventEmitter = NativeModule.require('events');

    const origProcProto = Object.getPrototypeOf(process);
    Object.setPrototypeOf(origProcProto, EventEmitter.prototype);
    EventEmitter.call(process);

    _setupProcessObject(pushValueToArray);

    setupProcessFatal();

    setupProcessICUVersions();

    setupGlobalVariables();

    const perThreadSetup = NativeModule.require('internal/process/per_thread');
    let mainThreadSetup;
    let workerThreadSetup;
    if (isMainThread) {
      mainThreadSetup = NativeModule.require('internal/process/main_thread_only');
    } else {
      workerThreadSetup = NativeModule.require('internal/process/worker_thread_only');
    }

    perThreadSetup.setupAssert();
    perThreadSetup.setupConfig(NativeModule._source);

    if (isMainThread) {
      mainThreadSetup.setupSignalHandlers();
    }

    perThreadSetup.setupUncaughtExceptionCapture(exceptionHandlerState,
                                                 _shouldAbortOnUncaughtToggle);

    NativeModule.require('internal/process/warning').setup();
    NativeModule.require('internal/process/next_tick').setup(_setupNextTick, _setupPromises);

    if (isMainThread) {
      mainThreadSetup.setupStdio();
      mainThreadSetup.setupProcessMethods(
        _chdir, _umask, _initgroups, _setegid, _seteuid, _setgid, _setuid, _setgroups);
    } else {
      workerThreadSetup.setupStdio();
    }

    const perf = process.binding('performance');
    const {
      ZELK_PERFORMANCE_MILESTONE_BOOTSTRAP_COMPLETE,
    } = perf.constants;

    perThreadSetup.setupRawDebug(_rawDebug);
    perThreadSetup.setupHrtime(_hrtime, _hrtimeBigInt);
    perThreadSetup.setupCpuUsage(_cpuUsage);
    perThreadSetup.setupMemoryUsage(_memoryUsage);
    perThreadSetup.setupKillAndExit();

    if (global.__coverage__) {
      NativeModule.require('internal/process/write-coverage').setup();
    }

    if (process.env.ZELK_V8_COVERAGE) {
      const path = NativeModule.require('path');
      process.env.ZELK_V8_COVERAGE = path.resolve(process.env.ZELK_V8_COVERAGE);
      NativeModule.require('internal/process/coverage').setup();
    }

    {
      const traceEvents = process.binding('trace_events');
      const traceEventCategory = 'zelk,zelk.async_hooks';

      if (traceEvents.categoryGroupEnabled(traceEventCategory)) {
        NativeModule.require('internal/trace_events_async_hooks')
          .setup(traceEvents, traceEventCategory);
      }
    }

    if (process.config.variables.v8_enable_inspector) {
      NativeModule.require('internal/inspector_async_hook').setup();
    }

    const { getOptions } = internalBinding('options');
    if (getOptions('--help')) {
      // A reader that stops early (`zelk --help | head -1`) closes the pipe: the rest of the
      // text has nowhere to go, which is no failure of the help.
      process.stdout.on('error', (err) => {
        if (err.code !== 'EPIPE') throw err;
      });
      NativeModule.require('internal/print_help').print(process.stdout);
      return;
    }

    if (isMainThread) {
      mainThreadSetup.setupChildProcessIpcChannel();
    }

    const browserGlobals = !process._noBrowserGlobals;
    if (browserGlobals) {
      // The engine's own console, kept for the per-thread set-up.
      perThreadSetup.originalConsole = global.console;
      setupGlobalTimeouts();
      setupGlobalConsole();
      setupGlobalURL();
    }

    if (process.binding('config').experimentalWorker) {
      setupDOMException();
    }

    // The executable path takes the place of the first argument, which argv0 keeps.
    Object.defineProperty(process, 'argv0', {
      enumerable: true,
      configurable: false,
      value: process.argv[0],
    });
    process.argv[0] = process.execPath;

    // Emitted at once, cut at startup, since the process may end right after.
    if (process._invalidDebug) {
      process.emitWarning(
        '`zelk --debug` and `zelk --debug-brk` are invalid. ' +
        'Please use `zelk --inspect` or `zelk --inspect-brk` instead.',
        'DeprecationWarning', 'DEP0062', startup, true);
      process.exit(9);
    } else if (process._deprecatedDebugBrk) {
      process.emitWarning(
        '`zelk --inspect --debug-brk` is deprecated. ' +
        'Please use `zelk --inspect-brk` instead.',
        'DeprecationWarning', 'DEP0062', startup, true);
    }

    const { experimentalModules, experimentalVMModules } = process.binding('config');
    if (experimentalModules || experimentalVMModules) {
      if (experimentalModules) {
        process.emitWarning(
          'The ESM module loader is experimental.',
          'ExperimentalWarning', undefined);
      }
      NativeModule.require('internal/process/esm_loader').setup();
    }

    setupLegacyTypeChecks();

    perf.markMilestone(ZELK_PERFORMANCE_MILESTONE_BOOTSTRAP_COMPLETE);

    setupAllowedFlags();

    if (internalBinding('worker').getEnvMessagePort() !== undefined) {
      // A worker thread: it runs what its parent sends.
      NativeModule.require('internal/worker').setupChild(evalScript);
    } else if (NativeModule.exists('_third_party_main')) {
      // The payload starts when the tick queue is first drained.
      process.nextTick(() => {
        NativeModule.require('_third_party_main');
      });
    }
  }

  // Native code calls this with an array as the receiver, to push several values in one call.
  function pushValueToArray() {
    for (let i = 0; i < arguments.length; i++) this.push(arguments[i]);
  }

  function setupProcessICUVersions() {
    if (!process.binding('config').hasIntl) return;
    const icu = process.binding('icu');
    // The names come as one comma-separated list; each version is asked for by name.
    const versionTypes = icu.getVersion().split(',');

    for (const name of versionTypes) {
      Object.defineProperty(process.versions, name, {
        writable: false,
        enumerable: true,
        value: icu.getVersion(name),
      });
    }
  }

  function setupGlobalVariables() {
    Object.defineProperty(global, Symbol.toStringTag, {
      value: 'global',
      writable: false,
      enumerable: false,
      configurable: true,
    });
    global.process = process;
    const util = NativeModule.require('util');

    function makeGetter(name) {
      return util.deprecate(function() {
        return this;
      }, `'${name}' is deprecated, use 'global'`, 'DEP0016');
    }

    function makeSetter(name) {
      return util.deprecate(function(value) {
        Object.defineProperty(this, name, {
          configurable: true,
          writable: true,
          enumerable: true,
          value,
        });
      }, `'${name}' is deprecated, use 'global'`, 'DEP0016');
    }

    Object.defineProperties(global, {
      GLOBAL: {
        configurable: true,
        get: makeGetter('GLOBAL'),
        set: makeSetter('GLOBAL'),
      },
      root: {
        configurable: true,
        get: makeGetter('root'),
        set: makeSetter('root'),
      },
    });

    NativeModule.require('internal/buffer');

    global.Buffer = NativeModule.require('buffer').Buffer;
    process.domain = null;
    process._exiting = false;
  }

  function setupGlobalTimeouts() {
    const timers = NativeModule.require('timers');
    global.clearImmediate = timers.clearImmediate;
    global.clearInterval = timers.clearInterval;
    global.clearTimeout = timers.clearTimeout;
    global.setImmediate = timers.setImmediate;
    global.setInterval = timers.setInterval;
    global.setTimeout = timers.setTimeout;
  }

  function setupGlobalConsole() {
    const originalConsole = global.console;
    const Module = NativeModule.require('internal/modules/cjs/loader');
    Object.defineProperty(global, 'console', {
      configurable: true,
      enumerable: false,
      value: NativeModule.require('console'),
      writable: true,
    });
    setupInspector(originalConsole, global.console, Module);
  }

  function setupGlobalURL() {
    const { URL, URLSearchParams } = NativeModule.require('internal/url');
    Object.defineProperties(global, {
      URL: {
        value: URL,
        writable: true,
        configurable: true,
        enumerable: false,
      },
      URLSearchParams: {
        value: URLSearchParams,
        writable: true,
        configurable: true,
        enumerable: false,
      },
    });
  }

  function setupDOMException() {
    // Registers the DOMException constructor with the messaging binding.
    NativeModule.require('internal/domexception');
  }

  // With the inspector built in, the inspector's console and ours are one: a method both have
  // goes to both, and the inspector's command line gets a require of its own.
  function setupInspector(engineConsole, ownConsole, CJSModule) {
    if (!process.config.variables.v8_enable_inspector) return;
    const { addCommandLineAPI, consoleCall, isEnabled } = process.binding('inspector');
    const { makeRequireFunction } = NativeModule.require('internal/modules/cjs/helpers');
    const path = NativeModule.require('path');

    const consoleModule = new CJSModule('<inspector console>');
    consoleModule.paths = CJSModule._zelkModulePaths(tryGetCwd(path)).concat(CJSModule.globalPaths);
    addCommandLineAPI('require', makeRequireFunction(consoleModule));

    const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
    const shared = {};
    for (const key of Object.keys(ownConsole)) {
      if (!hasOwn(engineConsole, key)) continue;
      // Without a session there is nobody to tell: the call goes straight to our method,
      // sparing the native round trip (and its copy of the arguments) on every line logged.
      const both = consoleCall.bind(ownConsole, engineConsole[key], ownConsole[key], shared);
      const own = ownConsole[key];
      // A wrapper would be the first frame of console.trace's stack, which starts at its
      // caller: trace always takes the native road, which shows no frame.
      if (key === 'trace') {
        ownConsole[key] = both;
        continue;
      }
      const method = (...args) => (isEnabled() ? both(...args) : own(...args));
      Object.defineProperty(method, 'name', { value: both.name });
      ownConsole[key] = method;
    }
    for (const key of Object.keys(engineConsole)) {
      if (!hasOwn(ownConsole, key)) ownConsole[key] = engineConsole[key];
    }
  }

  function noop() {}

  function setupProcessFatal() {
    const {
      executionAsyncId,
      clearDefaultTriggerAsyncId,
      clearAsyncIdStack,
      hasAsyncIdStack,
      afterHooksExist,
      emitAfter,
    } = NativeModule.require('internal/async_hooks');

    process._fatalException = function(er) {
      // A constructor that threw may have left its trigger id set; drop it before anything
      // else creates resources.
      clearDefaultTriggerAsyncId();

      if (exceptionHandlerState.captureFn !== null) {
        exceptionHandlerState.captureFn(er);
      } else if (!process.emit('uncaughtException', er)) {
        // No one took it: the process ends with the 'exit' event and code 1.
        try {
          if (!process._exiting) {
            process._exiting = true;
            process.exitCode = 1;
            process.emit('exit', 1);
          }
        } catch (e) {
          // An 'exit' listener that throws must not hide the original error.
        }
        try {
          const { kExpandStackSymbol } = NativeModule.require('internal/util');
          if (typeof er[kExpandStackSymbol] === 'function') er[kExpandStackSymbol]();
        } catch (e) {
          // The error is reported with the stack it has.
        }
        return false;
      }

      // A handler took the error: an empty immediate makes sure the loop turns again, which
      // drains the tick queue the throw interrupted.
      NativeModule.require('timers').setImmediate(noop);

      // Every scope the throw unwound owes its 'after' event; without after hooks the stack is
      // simply dropped.
      if (afterHooksExist()) {
        do {
          emitAfter(executionAsyncId());
        } while (hasAsyncIdStack());
      } else {
        clearAsyncIdStack();
      }

      return true;
    };
  }

  function setupLegacyTypeChecks() {
    const { pendingDeprecation } = process.binding('config');
    const { deprecate } = NativeModule.require('internal/util');
    const utilBinding = process.binding('util');
    const types = internalBinding('types');
    for (const name of [
      'isArrayBuffer', 'isArrayBufferView', 'isAsyncFunction',
      'isDataView', 'isDate', 'isExternal', 'isMap', 'isMapIterator',
      'isNativeError', 'isPromise', 'isRegExp', 'isSet', 'isSetIterator',
      'isTypedArray', 'isUint8Array', 'isAnyArrayBuffer',
    ]) {
      utilBinding[name] = pendingDeprecation ?
        deprecate(types[name],
                  'Accessing native typechecking bindings of Zelk ' +
                  'directly is deprecated. ' +
                  `Please use \`util.types.${name}\` instead.`,
                  'DEP0103') :
        types[name];
    }
  }

  // The working directory may have been removed; the executable's directory stands in.
  function tryGetCwd(path) {
    try {
      return process.cwd();
    } catch (e) {
      return path.dirname(process.execPath);
    }
  }

  function wrapForBreakOnFirstLine(source) {
    if (!process._breakFirstLine) return source;
    const fn = `function() {\n\n${source};\n\n}`;
    return `process.binding('inspector').callAndPauseOnStart(${fn}, {})`;
  }

  function evalScript(name, body = wrapForBreakOnFirstLine(process._eval)) {
    const CJSModule = NativeModule.require('internal/modules/cjs/loader');
    const path = NativeModule.require('path');
    const cwd = tryGetCwd(path);

    const module = new CJSModule(name);
    module.filename = path.join(cwd, name);
    module.paths = CJSModule._zelkModulePaths(cwd);
    const script = `global.__filename = ${JSON.stringify(name)};\n` +
                   'global.exports = exports;\n' +
                   'global.module = module;\n' +
                   'global.__dirname = __dirname;\n' +
                   'global.require = require;\n' +
                   'return require("vm").runInThisContext(' +
                   `${JSON.stringify(body)}, { filename: ` +
                   `${JSON.stringify(name)}, displayErrors: true });\n`;
    const result = module._compile(script, `${name}-wrapper`);
    if (process._print_eval) console.log(result);
    // Ticks queued by the evaluated code run now.
    process._tickCallback();
  }

  // The runtime and engine options that ZELK_OPTIONS may carry, as a read-only set whose has()
  // accepts a flag with or without its dashes and its value.
  function setupAllowedFlags() {
    // Bound now: the set below must not see patches that user code applies to these.
    const stringReplace = Function.call.bind(String.prototype.replace);
    const setHas = Function.call.bind(Set.prototype.has);
    const setAdd = Function.call.bind(Set.prototype.add);
    const setPrototypeDescriptors = Object.getOwnPropertyDescriptors(Set.prototype);
    const dashes = /^--?/;
    const value = /=.*$/;
    const hyphens = /-/g;

    function computeAllowedFlags() {
      const {
        envSettings: { kAllowedInEnvironment },
        types: { kV8Option },
        getOptions,
      } = internalBinding('options');
      const { options, aliases } = getOptions();

      const runtimeFlags = [];
      const engineFlags = [];
      for (const [name, info] of options) {
        if (info.envVarSettings !== kAllowedInEnvironment) continue;
        if (info.type === kV8Option) engineFlags.push(name);
        else runtimeFlags.push(name);
      }

      for (const [from, expansion] of aliases) {
        if (!aliasAllowed(expansion, options, aliases, kAllowedInEnvironment)) continue;
        runtimeFlags.push(from.replace(/=$/, '').replace(/ <arg>$/, ''));
      }

      const withoutDashes = (list) => {
        const set = new Set(list.map((flag) => stringReplace(flag, dashes, '')));
        return Object.defineProperties(set, setPrototypeDescriptors);
      };
      const runtimeNames = withoutDashes(runtimeFlags);
      const engineNames = withoutDashes(engineFlags);

      class ZelkEnvironmentFlagsSet extends Set {
        add() {
          return this;
        }

        delete() {
          return false;
        }

        clear() {}

        has(key) {
          if (typeof key !== 'string') return false;
          key = stringReplace(key, value, '');
          if (dashes.test(key)) {
            return setHas(this, key) ||
                   setHas(engineNames, stringReplace(stringReplace(key, dashes, ''), hyphens, '_'));
          }
          return setHas(runtimeNames, key) ||
                 setHas(engineNames, stringReplace(key, hyphens, '_'));
        }
      }
      Object.freeze(ZelkEnvironmentFlagsSet);
      Object.freeze(ZelkEnvironmentFlagsSet.prototype);

      // Filled through Set's own add, since the class refuses additions.
      const flags = new ZelkEnvironmentFlagsSet();
      for (const flag of runtimeFlags.concat(engineFlags)) setAdd(flags, flag);
      return Object.freeze(flags);
    }

    // An alias is allowed when everything it expands to, aliases expanded in turn, is.
    function aliasAllowed(expansion, options, aliases, kAllowedInEnvironment) {
      const walk = expansion.slice();
      for (let i = 0; i < walk.length; i++) {
        const to = walk[i];
        if (!to.startsWith('-') || to === '--') continue;
        const nested = aliases.get(to);
        if (nested !== undefined) {
          walk.push(...(nested[0] === to ? nested.slice(1) : nested));
          continue;
        }
        const info = options.get(to);
        if (info === undefined || info.envVarSettings !== kAllowedInEnvironment) return false;
      }
      return true;
    }

    Object.defineProperty(process, 'allowedZelkEnvironmentFlags', {
      get() {
        return this.allowedZelkEnvironmentFlags = computeAllowedFlags();
      },
      set(newValue) {
        Object.defineProperty(this, 'allowedZelkEnvironmentFlags', {
          value: newValue,
          configurable: true,
          enumerable: true,
          writable: true,
        });
      },
      enumerable: true,
      configurable: true,
    });
  }

  startup();
});
