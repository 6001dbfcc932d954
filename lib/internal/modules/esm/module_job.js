'use strict';

// One module of the loader's graph: its module (made by the job's provider), the jobs of the
// modules it imports once it is linked, and the one instantiation of the graph below it.

const { internalBinding } = require('internal/bootstrap/loaders');
const { ModuleWrap } = internalBinding('module_wrap');
const { SafeSet, SafePromise } = require('internal/safe_globals');
const { decorateErrorStack } = require('internal/util');
const assert = require('assert');

const resolvedPromise = SafePromise.resolve();
const noop = () => {};

class ModuleJob {
  // `moduleProvider(url, isMain)` is a promise of { module, reflect }.
  constructor(loader, url, moduleProvider, isMain) {
    this.loader = loader;
    this.isMain = isMain;
    this.modulePromise = moduleProvider(url, isMain);
    this.module = undefined;
    this.reflect = undefined;

    const link = async () => {
      ({ module: this.module, reflect: this.reflect } = await this.modulePromise);
      assert(this.module instanceof ModuleWrap);

      const dependencyJobs = [];
      const promises = this.module.link(async (specifier) => {
        const jobPromise = this.loader.getModuleJob(specifier, url);
        dependencyJobs.push(jobPromise);
        return (await (await jobPromise).modulePromise).module;
      });
      if (promises !== undefined) await SafePromise.all(promises);
      return SafePromise.all(dependencyJobs);
    };
    // The jobs of the modules this one imports, once all of them are linked.
    this.linked = link();
    // Whoever runs the graph waits for it; a failure is not unhandled meanwhile.
    this.linked.catch(noop);
    this.instantiated = undefined;
  }

  async instantiate() {
    if (this.instantiated === undefined) {
      this.instantiated = this._instantiate();
      return this.instantiated;
    }
    await this.instantiated;
    return this.module;
  }

  // Instantiates the graph below this job once, from here.
  async _instantiate() {
    const jobsInGraph = new SafeSet();
    const addJobsToGraph = async (job) => {
      if (jobsInGraph.has(job)) return;
      jobsInGraph.add(job);
      const dependencyJobs = await job.linked;
      return SafePromise.all(dependencyJobs.map(addJobsToGraph));
    };
    await addJobsToGraph(this);
    try {
      if (this.isMain && process._breakFirstLine) {
        delete process._breakFirstLine;
        const { callAndPauseOnStart } = process.binding('inspector');
        callAndPauseOnStart(this.module.instantiate, this.module);
      } else {
        this.module.instantiate();
      }
    } catch (err) {
      decorateErrorStack(err);
      throw err;
    }
    for (const job of jobsInGraph) job.instantiated = resolvedPromise;
    return this.module;
  }

  async run() {
    const module = await this.instantiate();
    module.evaluate(-1, false);
    return module;
  }
}
Object.setPrototypeOf(ModuleJob.prototype, null);

module.exports = ModuleJob;
