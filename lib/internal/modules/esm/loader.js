'use strict';

// The ES module loader: resolves specifiers (through the default resolver or a loader's
// `resolve` hook), keeps one job per module URL and imports modules by running their jobs.

const {
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_RETURN_PROPERTY,
  ERR_INVALID_RETURN_PROPERTY_VALUE,
  ERR_INVALID_RETURN_VALUE,
  ERR_MISSING_DYNAMIC_INSTANTIATE_HOOK,
  ERR_UNKNOWN_MODULE_FORMAT,
} = require('internal/errors').codes;
const { URL } = require('internal/url');
const ModuleMap = require('internal/modules/esm/module_map');
const ModuleJob = require('internal/modules/esm/module_job');
const defaultResolve = require('internal/modules/esm/default_resolve');
const createDynamicModule = require('internal/modules/esm/create_dynamic_module');
const translators = require('internal/modules/esm/translators');
const debug = require('util').debuglog('esm');

const FunctionBind = Function.call.bind(Function.prototype.bind);
const StringStartsWith = Function.call.bind(String.prototype.startsWith);

class Loader {
  constructor() {
    this.moduleMap = new ModuleMap();
    this.translators = translators;
    this._resolve = defaultResolve;
    this._dynamicInstantiate = undefined;
  }

  // { url, format } for `specifier` imported from `parentURL` (undefined: the main entry).
  async resolve(specifier, parentURL) {
    const isMain = parentURL === undefined;
    if (!isMain && typeof parentURL !== 'string') {
      throw new ERR_INVALID_ARG_TYPE('parentURL', 'string', parentURL);
    }

    const resolved = await this._resolve(specifier, parentURL, defaultResolve);
    if (typeof resolved !== 'object' || resolved === null) {
      throw new ERR_INVALID_RETURN_VALUE('object', 'loader resolve', resolved);
    }
    const { url, format } = resolved;
    if (typeof url !== 'string') {
      throw new ERR_INVALID_RETURN_PROPERTY_VALUE('string', 'loader resolve', 'url', url);
    }
    if (typeof format !== 'string') {
      throw new ERR_INVALID_RETURN_PROPERTY_VALUE('string', 'loader resolve', 'format', format);
    }

    if (format === 'builtin') return { url: `zelk:${url}`, format };

    if (this._resolve !== defaultResolve) {
      try {
        new URL(url);
      } catch (err) {
        throw new ERR_INVALID_RETURN_PROPERTY('url', 'loader resolve', 'url', url);
      }
    }
    if (format !== 'dynamic' && !StringStartsWith(url, 'file:')) {
      throw new ERR_INVALID_RETURN_PROPERTY('file: url', 'loader resolve', 'url', url);
    }
    return { url, format };
  }

  // The namespace of the module, once its graph has run.
  async import(specifier, parent) {
    const job = await this.getModuleJob(specifier, parent);
    const module = await job.run();
    return module.namespace();
  }

  hook({ resolve, dynamicInstantiate }) {
    // Called as plain functions, whatever they were taken from.
    if (resolve !== undefined) this._resolve = FunctionBind(resolve, null);
    if (dynamicInstantiate !== undefined) {
      this._dynamicInstantiate = FunctionBind(dynamicInstantiate, null);
    }
  }

  async getModuleJob(specifier, parentURL) {
    const { url, format } = await this.resolve(specifier, parentURL);
    let job = this.moduleMap.get(url);
    if (job !== undefined) return job;

    let provider;
    if (format === 'dynamic') {
      if (typeof this._dynamicInstantiate !== 'function') {
        throw new ERR_MISSING_DYNAMIC_INSTANTIATE_HOOK();
      }
      provider = async (url) => {
        debug(`Translating dynamic ${url}`);
        const { exports, execute } = await this._dynamicInstantiate(url);
        return createDynamicModule(exports, url, (reflect) => {
          debug(`Loading dynamic ${url}`);
          execute(reflect.exports);
        });
      };
    } else {
      if (!translators.has(format)) throw new ERR_UNKNOWN_MODULE_FORMAT(format);
      provider = translators.get(format);
    }

    job = new ModuleJob(this, url, provider, parentURL === undefined);
    this.moduleMap.set(url, job);
    return job;
  }
}
Object.setPrototypeOf(Loader.prototype, null);

module.exports = Loader;
