// The first script that runs in a new Environment. It builds the three ways in which scripts
// reach native bindings (process.binding, process._linkedBinding and internalBinding) and
// NativeModule, the small module system that loads the built-in script modules from the module
// table. It returns { internalBinding, NativeModule } to the main bootstrap script.
//
// Bindings reached through internalBinding are not on the process object; they are for the
// built-in modules only.

'use strict';

(function bootstrapInternalLoaders(process, getBinding, getLinkedBinding, getInternalBinding,
                                   debugBreak) {
  if (debugBreak) {
    // Pause before any built-in code runs, for a debugger attached at start-up.
    debugger;
  }

  // Private copies, so that later changes to these globals do not reach the loader.
  const {
    apply: ReflectApply,
    deleteProperty: ReflectDeleteProperty,
    get: ReflectGet,
    getOwnPropertyDescriptor: ReflectGetOwnPropertyDescriptor,
    has: ReflectHas,
    set: ReflectSet,
  } = Reflect;
  const {
    prototype: {
      hasOwnProperty: ObjectHasOwnProperty,
    },
    create: ObjectCreate,
    defineProperty: ObjectDefineProperty,
    keys: ObjectKeys,
  } = Object;
  const StringStartsWith = String.prototype.startsWith;

  // Every binding and module loaded, in order of first loading.
  const moduleLoadList = [];
  ObjectDefineProperty(process, 'moduleLoadList', {
    value: moduleLoadList,
    configurable: true,
    enumerable: true,
    writable: false,
  });

  // One cache for process.binding and process._linkedBinding.
  {
    const bindingObj = ObjectCreate(null);

    process.binding = function binding(module) {
      module = String(module);
      let mod = bindingObj[module];
      if (typeof mod !== 'object') {
        mod = bindingObj[module] = getBinding(module);
        moduleLoadList.push(`Binding ${module}`);
      }
      return mod;
    };

    process._linkedBinding = function _linkedBinding(module) {
      module = String(module);
      let mod = bindingObj[module];
      if (typeof mod !== 'object') mod = bindingObj[module] = getLinkedBinding(module);
      return mod;
    };
  }

  // Its own cache, and no conversion of the name.
  let internalBinding;
  {
    const bindingObj = ObjectCreate(null);
    internalBinding = function internalBinding(module) {
      let mod = bindingObj[module];
      if (typeof mod !== 'object') {
        mod = bindingObj[module] = getInternalBinding(module);
        moduleLoadList.push(`Internal Binding ${module}`);
      }
      return mod;
    };
  }

  // Loaded through process.binding, so this is the first entry of moduleLoadList.
  const { ContextifyScript } = process.binding('contextify');
  // Taken from the getter directly, so that moduleLoadList does not change.
  const { callThenCleanup } = getBinding('util');

  function NativeModule(id) {
    this.filename = `${id}.js`;
    this.id = id;
    this.exports = {};
    this.reflect = undefined;
    this.exportKeys = undefined;
    this.loaded = false;
    this.loading = false;
    this.script = null;
  }

  NativeModule._source = getBinding('natives');
  NativeModule._cache = {};

  const config = getBinding('config');

  const codeCache = getInternalBinding('code_cache');
  const codeCacheHash = getInternalBinding('code_cache_hash');
  // Read only when a cache entry exists, which this build's empty caches never have.
  let sourceHash;
  const compiledWithoutCache = NativeModule.compiledWithoutCache = [];
  const compiledWithCache = NativeModule.compiledWithCache = [];

  // The exports of this script, handed out by require.
  const loaderExports = { internalBinding, NativeModule };
  const loaderId = 'internal/bootstrap/loaders';

  NativeModule.require = function(id) {
    if (id === loaderId) return loaderExports;

    const cached = NativeModule.getCached(id);
    if (cached && (cached.loaded || cached.loading)) return cached.exports;

    if (!NativeModule.exists(id)) {
      // Built directly: the error registry is itself a built-in module.
      const err = new Error(`No such built-in module: ${id}`);
      err.code = 'ERR_UNKNOWN_BUILTIN_MODULE';
      err.name = 'Error [ERR_UNKNOWN_BUILTIN_MODULE]';
      throw err;
    }

    moduleLoadList.push(`NativeModule ${id}`);

    const nativeModule = new NativeModule(id);

    nativeModule.cache();
    nativeModule.compile();

    return nativeModule.exports;
  };

  NativeModule.isDepsModule = function(id) {
    return id.startsWith('zelk-inspect/') || id.startsWith('v8/');
  };

  NativeModule.requireForDeps = function(id) {
    if (!NativeModule.exists(id) || NativeModule.isDepsModule(id)) {
      id = `internal/deps/${id}`;
    }
    return NativeModule.require(id);
  };

  NativeModule.getCached = function(id) {
    return NativeModule._cache[id];
  };

  NativeModule.exists = function(id) {
    return ReflectApply(ObjectHasOwnProperty, NativeModule._source, [id]);
  };

  if (config.exposeInternals) {
    NativeModule.nonInternalExists = function(id) {
      // This loader stays private even when the other internals are opened up.
      if (id === loaderId) return false;
      return NativeModule.exists(id);
    };

    NativeModule.isInternal = function(id) {
      return id === loaderId;
    };
  } else {
    NativeModule.nonInternalExists = function(id) {
      return NativeModule.exists(id) && !NativeModule.isInternal(id);
    };

    NativeModule.isInternal = function(id) {
      return id.startsWith('internal/') ||
          (id === 'worker_threads' && !process.binding('config').experimentalWorker);
    };
  }

  function isInternalId(id) {
    return ReflectApply(StringStartsWith, id, ['internal/']);
  }

  NativeModule.getSource = function(id) {
    return NativeModule._source[id];
  };

  NativeModule.wrap = function(script) {
    return NativeModule.wrapper[0] + script + NativeModule.wrapper[1];
  };

  NativeModule.wrapper = [
    '(function (exports, require, module, process) {',
    '\n});',
  ];

  // A mirror entry of an ES module namespace, kept up to date when it exists.
  const updateMirror = (that, key, value) => {
    if (that.reflect === undefined) return;
    if (ReflectApply(ObjectHasOwnProperty, that.reflect.exports, [key])) {
      that.reflect.exports[key].set(value);
    }
  };

  NativeModule.prototype.compile = function() {
    const id = this.id;
    let source = NativeModule.getSource(id);
    source = NativeModule.wrap(source);

    this.loading = true;
    // As a finally block would, but an exception of the module's code keeps its place.
    callThenCleanup(compileAndRun, undefined, endLoading, this, this, source);
  };

  function compileAndRun(module, source) {
    const id = module.id;
    // The caches are empty in this build, so every module compiles without one.
    if (codeCacheHash[id] && sourceHash === undefined) {
      sourceHash = getInternalBinding('natives_hash');
    }
    const cache = codeCacheHash[id] &&
      (codeCacheHash[id] === sourceHash[id]) ? codeCache[id] : undefined;

    // No offsets, the cache found above (if any), none produced, the current context.
    const script = new ContextifyScript(source, module.filename, 0, 0, cache, false, undefined);

    module.script = script;

    if (!cache || script.cachedDataRejected) {
      compiledWithoutCache.push(id);
    } else {
      compiledWithCache.push(id);
    }

    // No time limit and no SIGINT watch; a failure carries its source line.
    const fn = script.runInThisContext(-1, true, false);
    const requireFn = id.startsWith('internal/deps/') ?
      NativeModule.requireForDeps :
      NativeModule.require;
    fn(module.exports, requireFn, module, process);

    if (config.experimentalModules && !NativeModule.isInternal(id)) {
      module.exportKeys = ObjectKeys(module.exports);
      // Internal modules that --expose-internals opens to import keep their exports as they
      // are: the runtime uses them too, and a mirror proxy would break exports such as the
      // ES loader's Map of translators. Their facade is a snapshot.
      if (!isInternalId(id)) module.exports = mirrorExports(module);
    }

    module.loaded = true;
  }

  function endLoading(module) {
    module.loading = false;
  }

  // A proxy over a module's exports that keeps the ES-module mirror up to date.
  function mirrorExports(that) {
    const handler = {
      defineProperty: (target, prop, descriptor) => {
        // Not the Reflect form: a descriptor the target refuses must raise a TypeError.
        ObjectDefineProperty(target, prop, descriptor);
        if (typeof descriptor.get === 'function' && !ReflectHas(handler, 'get')) {
          handler.get = (target, prop, receiver) => {
            const value = ReflectGet(target, prop, receiver);
            if (ReflectApply(ObjectHasOwnProperty, target, [prop])) updateMirror(that, prop, value);
            return value;
          };
        }
        updateMirror(that, prop, ReflectGet(target, prop));
        return true;
      },
      deleteProperty: (target, prop) => {
        if (ReflectDeleteProperty(target, prop)) {
          updateMirror(that, prop, undefined);
          return true;
        }
        return false;
      },
      // The target is the receiver, so that the set does not go through defineProperty too.
      set: (target, prop, value) => {
        const descriptor = ReflectGetOwnPropertyDescriptor(target, prop);
        if (ReflectSet(target, prop, value)) {
          if (descriptor && typeof descriptor.set === 'function') {
            for (const key of that.exportKeys) updateMirror(that, key, ReflectGet(target, key));
          } else {
            updateMirror(that, prop, ReflectGet(target, prop));
          }
          return true;
        }
        return false;
      },
    };
    return new Proxy(that.exports, handler);
  }

  NativeModule.prototype.cache = function() {
    NativeModule._cache[this.id] = this;
  };

  return loaderExports;
});
