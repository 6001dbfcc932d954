// The main bootstrap script over stand-in natives and modules: the process object it
// completes, the globals, the patch table, the allowed environment flags, the fatal-exception
// handler and the start of the payload.
'use strict';
const { check, throws } = require('../common/check');
const EventEmitter = require('events');

globalThis.global = globalThis;
const engineConsole = { log() {}, error() {}, engineOnly() {} };
globalThis.console = engineConsole;

// ---- stand-in bindings ----
const fsBinding = {
  internalModuleReadJSON: (p) => `json:${p}`,
  internalModuleStat: function(p) { return `stat:${p}:${this === fsBinding}`; },
};
harness.addBinding('fs', fsBinding);
const milestones = [];
harness.addBinding('performance', {
  constants: { ZELK_PERFORMANCE_MILESTONE_BOOTSTRAP_COMPLETE: 5 },
  markMilestone: (m) => milestones.push(m),
});
harness.addBinding('trace_events', { categoryGroupEnabled: () => false });
const commandLine = {};
harness.addBinding('inspector', {
  addCommandLineAPI: (name, value) => { commandLine[name] = value; },
  consoleCall(engineMethod, ownMethod, config, ...args) {
    return ['both', engineMethod === engineConsole.log, typeof config, ...args];
  },
});
harness.addBinding('worker', { threadId: 0, getEnvMessagePort: () => undefined });
const kAllowed = 0;
const kDisallowed = 1;
const option = (type, envVarSettings) => ({ type, envVarSettings });
harness.addBinding('options', {
  envSettings: { kAllowedInEnvironment: kAllowed, kDisallowedInEnvironment: kDisallowed },
  types: { kNoOp: 0, kV8Option: 1, kBoolean: 2, kInteger: 3, kString: 4, kHostPort: 5,
           kStringList: 6 },
  getOptions(name) {
    if (name === '--help') return false;
    return {
      options: new Map([
        ['--inspect-brk', option(5, kAllowed)],
        ['--require', option(6, kAllowed)],
        ['--stack_trace_limit', option(1, kAllowed)],
        ['--help', option(2, kDisallowed)],
        ['--eval', option(4, kDisallowed)],
      ]),
      aliases: new Map([
        ['-r', ['--require']],
        ['--loader <arg>', ['-r']],
        ['-e', ['--eval']],
        ['--inspect-brk=', ['--inspect-brk']],
      ]),
    };
  },
});

// ---- stand-in modules, served before the harness's own loader ----
let payloadRuns = 0;
const immediates = [];
const standIns = {
  'internal/buffer': {},
  'internal/inspector_async_hook': { setup() {} },
  buffer: { Buffer: function Buffer() {} },
  timers: {
    setImmediate: (fn) => immediates.push(fn), clearImmediate() {}, setTimeout() {},
    clearTimeout() {}, setInterval() {}, clearInterval() {},
  },
  console: { log() {}, error() {}, ownOnly() {} },
  'internal/url': { URL: function URL() {}, URLSearchParams: function URLSearchParams() {} },
  path: { dirname: (p) => p.replace(/\/[^/]*$/, ''), resolve: (p) => p },
  'internal/modules/cjs/loader': Object.assign(function Module(id) { this.id = id; }, {
    _zelkModulePaths: (from) => [`${from}/zelk_modules`],
    globalPaths: ['/global'],
  }),
  'internal/modules/cjs/helpers': { makeRequireFunction: (mod) => Object.assign(() => {}, { mod }) },
  _third_party_main: { get run() { return ++payloadRuns; } },
};
harness.replaceModule('internal/process/stdio', {
  getMainThreadStdio: () => ({}),
  setupProcessStdio() {},
});
const NativeModule = {
  _source: { config: '{"variables":{"v8_enable_inspector":"true"}}', _third_party_main: '' },
  require(id) {
    if (id === '_third_party_main') return standIns[id].run;
    return id in standIns ? standIns[id] : harness.requireBuiltin(id);
  },
  exists: (id) => id in NativeModule._source || id in standIns,
};

// ---- the process object as the native side hands it over ----
for (const key of ['on', 'once', 'emit', 'nextTick', 'emitWarning']) delete process[key];
Object.setPrototypeOf(process, {});
Object.assign(process, { execPath: '/opt/zelk', argv: ['zelk-given', 'app'], release: { name: 'zelk' },
                         pid: 9, versions: {}, reallyExit() {}, _rawDebug() {} });
let pushValues;
const bootstrapObject = {
  _setupProcessObject: (fn) => { pushValues = fn; },
  _setupNextTick: () => [new Uint8Array(3), drainJobQueue],
  _setupPromises() {},
  _chdir: () => 'chdir', _cpuUsage() {}, _hrtime() {}, _hrtimeBigInt() {}, _memoryUsage() {},
  _rawDebug() {}, _umask: () => 'umask', _initgroups() {}, _setegid() {}, _seteuid() {},
  _setgid() {}, _setuid() {}, _setgroups() {},
  _shouldAbortOnUncaughtToggle: new Uint32Array([1]),
};
const source = os.file.readFile(`${scriptArgs[0]}/internal/bootstrap/zelk.js`);
const bootstrap = evaluate(source, { fileName: 'internal/bootstrap/zelk.js', lineNumber: 1 });
const warnings = [];
bootstrap(process, bootstrapObject, { internalBinding: process.binding, NativeModule });
process.on('warning', (w) => warnings.push(w));

{
  check(process instanceof EventEmitter, true, 'the process object is an emitter');
  check(typeof process._events, 'object', 'with its own listener map');
  const list = [];
  pushValues.call(list, 1, 2, 3);
  check(list.join(), '1,2,3', 'the push function for native code');
  check(process.argv0 + ' ' + process.argv[0], 'zelk-given /opt/zelk', 'argv0 and argv[0]');
  check(Object.getOwnPropertyDescriptor(process, 'argv0').writable, false, 'argv0 read-only');
  check(process.domain === null && process._exiting === false, true, 'domain and _exiting');
  check(global.process, process, 'global.process');
  check(Object.prototype.toString.call(global), '[object global]', 'toStringTag');
  check(process.config.variables.v8_enable_inspector, true, 'process.config');
  check('config' in NativeModule._source, false, 'config source consumed');
  check(process.chdir(), 'chdir', 'main-thread methods');
  check(milestones.join(), '5', 'bootstrap milestone');
  check(typeof process.setUncaughtExceptionCaptureCallback, 'function', 'capture API');
}

{
  // Patch table over the fs binding.
  check(Object.keys(process.ovix.patches).join(), 'internalModuleReadJSON,internalModuleStat',
        'only present methods are wrapped');
  check(fsBinding.internalModuleStat('a'), 'stat:a:true', 'the no-op patch passes through');
  process.ovix.patches.internalModuleStat = (original, p) => `patched:${original.call(fsBinding, p)}`;
  check(fsBinding.internalModuleStat('b'), 'patched:stat:b:true', 'a replaced entry takes effect');
}

{
  // Globals: timers, console, URL, and the deprecated aliases of global.
  check(global.setImmediate, standIns.timers.setImmediate, 'timer globals');
  check(global.console, standIns.console, 'the runtime console');
  check(Object.getOwnPropertyDescriptor(global, 'console').enumerable, false, 'console hidden');
  check(global.console.log('x')[0], 'both', 'shared methods go to both consoles');
  check(global.console.engineOnly, engineConsole.engineOnly, "the engine's own methods copied");
  check(commandLine.require.mod.paths.join(), `${process.cwd()}/zelk_modules,/global`,
        'inspector require paths');
  check(Object.getOwnPropertyDescriptor(global, 'URL').enumerable, false, 'URL global');
  check(global.GLOBAL, global, 'GLOBAL');
  check(global.root, global, 'root');
  global.root = 5;
  check(Object.getOwnPropertyDescriptor(global, 'root').value, 5, 'assigning root defines it');
  process._tickCallback();
  const dep = warnings.filter((w) => w.code === 'DEP0016');
  check(dep.length, 1, 'DEP0016 once');
  check(dep[0].message, "'GLOBAL' is deprecated, use 'global'", 'DEP0016 text');
}

{
  const flags = process.allowedZelkEnvironmentFlags;
  for (const [flag, expected] of [
    ['inspect-brk', true], ['--inspect-brk', true], ['--inspect-brk=9230', true],
    ['--stack-trace-limit', true], ['--stack_trace_limit', true], ['stack-trace-limit', true],
    ['-r', true], ['--loader', true], ['--require', true], ['--help', false], ['-e', false],
    ['--eval', false], [5, false],
  ]) {
    check(flags.has(flag), expected, `has(${flag})`);
  }
  const size = flags.size;
  check(flags.add('--x'), flags, 'add returns the set');
  check(flags.size, size, 'add adds nothing');
  check(flags.delete('--require'), false, 'delete');
  flags.clear();
  check(flags.size, size, 'clear');
  check(Object.isFrozen(flags), true, 'frozen');
  check(process.allowedZelkEnvironmentFlags, flags, 'computed once');
  process.allowedZelkEnvironmentFlags = 1;
  check(process.allowedZelkEnvironmentFlags, 1, 'the setter replaces the accessor');
}

{
  // The payload starts when the tick queue is first drained.
  check(payloadRuns, 1, 'the payload ran on the first drain above');
}

{
  // The fatal-exception handler.
  const seen = [];
  const onUncaught = (e) => seen.push(e.message);
  process.on('uncaughtException', onUncaught);
  check(process._fatalException(new Error('handled')), true, 'handled by a listener');
  check(seen.join() + ':' + immediates.length, 'handled:1', 'an immediate is scheduled');
  process.removeListener('uncaughtException', onUncaught);

  process.setUncaughtExceptionCaptureCallback((e) => seen.push(`captured:${e}`));
  check(process._fatalException('x'), true, 'the capture callback takes it');
  check(seen[1], 'captured:x', 'capture callback called');
  process.setUncaughtExceptionCaptureCallback(null);

  const exits = [];
  process.on('exit', (code) => exits.push(code));
  const er = new Error('fatal');
  const { kExpandStackSymbol } = require('internal/util');
  let expanded = 0;
  er[kExpandStackSymbol] = () => expanded++;
  check(process._fatalException(er), false, 'not handled');
  check(exits.join() + ':' + process.exitCode + ':' + expanded, '1:1:1', 'exit 1, stack expanded');
  check(process._fatalException(null), false, 'any value');
  check(exits.length, 1, 'exit emitted once');
}

// The handler set the exit code for the process it thinks is ending; this one passes.
process.exitCode = 0;
