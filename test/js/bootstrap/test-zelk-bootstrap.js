// What the main bootstrap leaves behind in a running process: the completed process object,
// the globals, the payload's patches of the fs binding, the allowed environment flags and the
// fatal-exception handler.
'use strict';
const { check, throws } = require('../common/check');
const EventEmitter = require('events');
const path = require('path');

const warnings = [];
process.on('warning', (w) => warnings.push(w));

{
  check(process instanceof EventEmitter, true, 'the process object is an emitter');
  check(typeof process._events, 'object', 'with its own listener map');
  check(process.argv[0], process.execPath, 'argv[0] is the executable path');
  check(path.basename(process.argv0), 'zelk-test', 'argv0 keeps the program name');
  check(Object.getOwnPropertyDescriptor(process, 'argv0').writable, false, 'argv0 read-only');
  check(process.domain === null && process._exiting === false, true, 'domain and _exiting');
  check(global.process, process, 'global.process');
  check(Object.prototype.toString.call(global), '[object global]', 'toStringTag');
  const { variables } = process.config;
  check(`${variables.v8_enable_inspector} ${variables.zelk_use_dtrace}`, '1 true',
        'process.config, "true" read as a boolean');
  check(`${variables.target_arch} ${variables.shlib_suffix}`, 'x64 so.64',
        'process.config describes this platform');
  check(typeof process.versions.icu, 'string', 'ICU versions');
  check(process.binding('performance').milestones[5] > 0, true, 'bootstrap milestone');
  check(typeof process.setUncaughtExceptionCaptureCallback, 'function', 'capture API');
  check(process.binding('util').isDate, require('util').types.isDate, 'legacy type checks');
  for (const name of ['NET_SERVER_CONNECTION', 'NET_STREAM_END', 'HTTP_SERVER_REQUEST',
                      'HTTP_SERVER_RESPONSE', 'HTTP_CLIENT_REQUEST', 'HTTP_CLIENT_RESPONSE']) {
    check(global[`DTRACE_${name}`](), undefined, `probe ${name}`);
  }
}

{
  // The bindings the bootstrap reads about the thread, tracing, timing and the inspector.
  check(process.binding('trace_events').categoryGroupEnabled('zelk,zelk.async_hooks'), false,
        'no trace category is recorded');
  const perf = process.binding('performance');
  const { ZELK_PERFORMANCE_MILESTONE_LOOP_START: loopStart } = perf.constants;
  check(perf.milestones[loopStart], -1, 'the loop has not started while the main module runs');
  perf.markMilestone(6);
  check(perf.milestones.length, 6, 'no slot past the milestones');
  const inspector = process.binding('inspector');
  check(`${typeof inspector.open} ${inspector.isEnabled()}`, 'function false', 'no debugger');
  const called = [];
  const receiver = { name: 'console' };
  inspector.consoleCall.call(receiver, () => called.push('debugger'), function(...args) {
    called.push(`${this.name}:${args.join()}`);
  }, {}, 1, 2);
  check(called.join(), 'console:1,2', 'without a debugger only the runtime method runs');
}

{
  // The payload took the patch table: its stat sees the virtual files.
  check(process.ovix, undefined, 'the table is gone from the process object');
  const entry = require.resolve('./__ovix_stdin.js', { paths: [process.cwd()] });
  check(process.binding('fs').internalModuleStat(entry), 0, 'the entry resource is a file');
  check(process.binding('fs').internalModuleStat(path.join(process.cwd(), 'none')), -2,
        'other paths go to the file system');
  check(throws(() => { process.__ovix = {}; }, 'write-once').message,
        'This property is readonly', 'the payload header is written once');
}

{
  // Globals: timers, console, URL, and the deprecated aliases of global.
  check(global.setImmediate, require('timers').setImmediate, 'timer globals');
  check(global.console, require('console'), 'the runtime console');
  check(Object.getOwnPropertyDescriptor(global, 'console').enumerable, false, 'console hidden');
  check(Object.getOwnPropertyDescriptor(global, 'URL').enumerable, false, 'URL global');
  check(global.URL, require('url').URL, 'URL');
  check(global.GLOBAL, global, 'GLOBAL');
  check(global.root, global, 'root');
  global.root = 5;
  check(Object.getOwnPropertyDescriptor(global, 'root').value, 5, 'assigning root defines it');
  setImmediate(() => {
    const dep = warnings.filter((w) => w.code === 'DEP0016');
    check(dep.length, 1, 'DEP0016 once');
    check(dep[0].message, "'GLOBAL' is deprecated, use 'global'", 'DEP0016 text');
  });
}

{
  const flags = process.allowedZelkEnvironmentFlags;
  for (const [flag, expected] of [
    ['inspect-brk', true], ['--inspect-brk', true], ['--inspect-brk=9230', true],
    ['--stack-trace-limit', true], ['--stack_trace_limit', true], ['stack-trace-limit', true],
    ['-r', true], ['--require', true], ['--help', false], ['-e', false],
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
  // The fatal-exception handler.
  const seen = [];
  const onUncaught = (e) => seen.push(e.message);
  process.on('uncaughtException', onUncaught);
  check(process._fatalException(new Error('handled')), true, 'handled by a listener');
  check(seen.join(), 'handled', 'listener called');
  process.removeListener('uncaughtException', onUncaught);

  process.setUncaughtExceptionCaptureCallback((e) => seen.push(`captured:${e}`));
  check(process._fatalException('x'), true, 'the capture callback takes it');
  check(seen[1], 'captured:x', 'capture callback called');
  process.setUncaughtExceptionCaptureCallback(null);

  const exits = [];
  const onExit = (code) => exits.push(code);
  process.on('exit', onExit);
  const er = new Error('fatal');
  const { kExpandStackSymbol } = require('internal/util');
  let expanded = 0;
  er[kExpandStackSymbol] = () => expanded++;
  check(process._fatalException(er), false, 'not handled');
  check(exits.join() + ':' + process.exitCode + ':' + expanded, '1:1:1', 'exit 1, stack expanded');
  check(process._fatalException(null), false, 'any value');
  check(exits.length, 1, 'exit emitted once');
  // The handler believes the process is ending; this one goes on.
  process.removeListener('exit', onExit);
  process._exiting = false;
  process.exitCode = 0;
}
