'use strict';

// The loader's registry: one ModuleJob per module URL.

const ModuleJob = require('internal/modules/esm/module_job');
const { SafeMap } = require('internal/safe_globals');
const { ERR_INVALID_ARG_TYPE } = require('internal/errors').codes;
const debug = require('util').debuglog('esm');

function validateUrl(url) {
  if (typeof url !== 'string') throw new ERR_INVALID_ARG_TYPE('url', 'string', url);
}

class ModuleMap extends SafeMap {
  get(url) {
    validateUrl(url);
    return super.get(url);
  }

  set(url, job) {
    validateUrl(url);
    if (!(job instanceof ModuleJob)) throw new ERR_INVALID_ARG_TYPE('job', 'ModuleJob', job);
    debug(`Storing ${url} in ModuleMap`);
    return super.set(url, job);
  }

  has(url) {
    validateUrl(url);
    return super.has(url);
  }
}

module.exports = ModuleMap;
