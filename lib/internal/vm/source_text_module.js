'use strict';

// vm.SourceTextModule: ES module graphs a program builds itself, optionally in a vm context,
// over the module_wrap binding's ModuleWrap. The program's linker maps each import specifier
// to another SourceTextModule.

const { internalBinding } = require('internal/bootstrap/loaders');
const { URL } = require('internal/url');
const { isContext } = process.binding('contextify');
const {
  ERR_INVALID_ARG_TYPE,
  ERR_OUT_OF_RANGE,
  ERR_VM_MODULE_ALREADY_LINKED,
  ERR_VM_MODULE_DIFFERENT_CONTEXT,
  ERR_VM_MODULE_LINKING_ERRORED,
  ERR_VM_MODULE_NOT_LINKED,
  ERR_VM_MODULE_NOT_MODULE,
  ERR_VM_MODULE_STATUS,
} = require('internal/errors').codes;
const {
  getConstructorOf,
  customInspectSymbol,
  emitExperimentalWarning,
} = require('internal/util');
const { SafePromise } = require('internal/safe_globals');

const {
  ModuleWrap,
  kUninstantiated,
  kInstantiating,
  kInstantiated,
  kEvaluating,
  kEvaluated,
  kErrored,
} = internalBinding('module_wrap');

const STATUS_MAP = {
  [kUninstantiated]: 'uninstantiated',
  [kInstantiating]: 'instantiating',
  [kInstantiated]: 'instantiated',
  [kEvaluating]: 'evaluating',
  [kEvaluated]: 'evaluated',
  [kErrored]: 'errored',
};

// Keyed by object, so that none of these keeps a module alive.
const wrapMap = new WeakMap();
const linkingStatusMap = new WeakMap();
const dependencyCacheMap = new WeakMap();
const initImportMetaMap = new WeakMap();
const wrapToModuleMap = new WeakMap();

// Modules without a url are numbered, those without a context together, the others per
// context.
const defaultModuleName = 'vm:module';
let globalModuleId = 0;
const perContextModuleId = new WeakMap();

function defaultUrl(context) {
  if (context === undefined) return `${defaultModuleName}(${globalModuleId++})`;
  const id = perContextModuleId.get(context) || 0;
  perContextModuleId.set(context, id + 1);
  return `${defaultModuleName}(${id})`;
}

function validateOffset(value, name) {
  if (!Number.isInteger(value)) throw new ERR_INVALID_ARG_TYPE(name, 'integer', value);
  if ((value | 0) !== value) throw new ERR_OUT_OF_RANGE(name, '32-bit integer', value);
}

class SourceTextModule {
  constructor(src, options = {}) {
    emitExperimentalWarning('vm.SourceTextModule');

    if (typeof src !== 'string') throw new ERR_INVALID_ARG_TYPE('src', 'string', src);
    if (typeof options !== 'object' || options === null) {
      throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
    }

    const { context, lineOffset = 0, columnOffset = 0, initializeImportMeta } = options;
    if (context !== undefined) {
      if (typeof context !== 'object' || context === null) {
        throw new ERR_INVALID_ARG_TYPE('options.context', 'Object', context);
      }
      if (!isContext(context)) throw new ERR_INVALID_ARG_TYPE('options.context', 'vm.Context', context);
    }

    let { url } = options;
    if (url !== undefined) {
      if (typeof url !== 'string') throw new ERR_INVALID_ARG_TYPE('options.url', 'string', url);
      url = new URL(url).href;
    } else {
      url = defaultUrl(context);
    }

    validateOffset(lineOffset, 'options.lineOffset');
    validateOffset(columnOffset, 'options.columnOffset');

    if (initializeImportMeta !== undefined) {
      if (typeof initializeImportMeta !== 'function') {
        throw new ERR_INVALID_ARG_TYPE('options.initializeImportMeta', 'function',
                                       initializeImportMeta);
      }
      initImportMetaMap.set(this, initializeImportMeta);
    }

    const wrap = new ModuleWrap(src, url, context, lineOffset, columnOffset);
    wrapMap.set(this, wrap);
    linkingStatusMap.set(this, 'unlinked');
    wrapToModuleMap.set(wrap, this);

    Object.defineProperties(this, {
      url: { value: url, enumerable: true },
      context: { value: context, enumerable: true },
    });
  }

  get linkingStatus() {
    return linkingStatusMap.get(this);
  }

  get status() {
    return STATUS_MAP[wrapMap.get(this).getStatus()];
  }

  get namespace() {
    const wrap = wrapMap.get(this);
    if (wrap.getStatus() < kInstantiated) {
      throw new ERR_VM_MODULE_STATUS('must not be uninstantiated or instantiating');
    }
    return wrap.namespace();
  }

  get dependencySpecifiers() {
    let deps = dependencyCacheMap.get(this);
    if (deps !== undefined) return deps;
    deps = Object.freeze(wrapMap.get(this).getStaticDependencySpecifiers());
    dependencyCacheMap.set(this, deps);
    return deps;
  }

  get error() {
    const wrap = wrapMap.get(this);
    if (wrap.getStatus() !== kErrored) throw new ERR_VM_MODULE_STATUS('must be errored');
    return wrap.getError();
  }

  async link(linker) {
    if (typeof linker !== 'function') throw new ERR_INVALID_ARG_TYPE('linker', 'function', linker);
    if (linkingStatusMap.get(this) !== 'unlinked') throw new ERR_VM_MODULE_ALREADY_LINKED();
    const wrap = wrapMap.get(this);
    if (wrap.getStatus() !== kUninstantiated) {
      throw new ERR_VM_MODULE_STATUS('must be uninstantiated');
    }

    linkingStatusMap.set(this, 'linking');
    const promises = wrap.link(async (specifier) => {
      const dep = await linker(specifier, this);
      if (!wrapMap.has(dep)) throw new ERR_VM_MODULE_NOT_MODULE();
      if (dep.context !== this.context) throw new ERR_VM_MODULE_DIFFERENT_CONTEXT();
      const depStatus = linkingStatusMap.get(dep);
      if (depStatus === 'errored') throw new ERR_VM_MODULE_LINKING_ERRORED();
      if (depStatus === 'unlinked') await dep.link(linker);
      return wrapMap.get(dep);
    });

    try {
      if (promises !== undefined) await SafePromise.all(promises);
      linkingStatusMap.set(this, 'linked');
    } catch (err) {
      linkingStatusMap.set(this, 'errored');
      throw err;
    }
  }

  instantiate() {
    const wrap = wrapMap.get(this);
    const status = wrap.getStatus();
    if (status === kInstantiating || status === kEvaluating) {
      throw new ERR_VM_MODULE_STATUS('must not be instantiating or evaluating');
    }
    if (linkingStatusMap.get(this) !== 'linked') throw new ERR_VM_MODULE_NOT_LINKED();
    wrap.instantiate();
  }

  async evaluate(options = {}) {
    if (typeof options !== 'object' || options === null) {
      throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
    }
    let { timeout } = options;
    if (timeout === undefined) {
      timeout = -1;
    } else if (!Number.isInteger(timeout) || timeout <= 0) {
      throw new ERR_INVALID_ARG_TYPE('options.timeout', 'a positive integer', timeout);
    }
    const { breakOnSigint = false } = options;
    if (typeof breakOnSigint !== 'boolean') {
      throw new ERR_INVALID_ARG_TYPE('options.breakOnSigint', 'boolean', breakOnSigint);
    }

    const wrap = wrapMap.get(this);
    const status = wrap.getStatus();
    if (status !== kInstantiated && status !== kEvaluated && status !== kErrored) {
      throw new ERR_VM_MODULE_STATUS('must be one of instantiated, evaluated, and errored');
    }
    const result = wrap.evaluate(timeout, breakOnSigint);
    return { __proto__: null, result };
  }

  [customInspectSymbol](depth, options) {
    const ctor = getConstructorOf(this) || SourceTextModule;
    if (typeof depth === 'number' && depth < 0) return options.stylize(`[${ctor.name}]`, 'special');
    const shown = Object.create({ constructor: ctor });
    shown.status = this.status;
    shown.linkingStatus = this.linkingStatus;
    shown.url = this.url;
    shown.context = this.context;
    return require('util').inspect(shown, options);
  }
}

module.exports = { SourceTextModule, initImportMetaMap, wrapToModuleMap };
