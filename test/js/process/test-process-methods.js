// The per-thread process methods over stand-in natives.
'use strict';
const { check, throws } = require('../common/check');
const EventEmitter = require('events');
const perThread = require('internal/process/per_thread');

{
  let native = [0, 3, 5];
  perThread.setupHrtime((values) => values.set(native), (values) => { values[0] = 42n; });
  check(process.hrtime([1, 0]).join(), '2,5', 'difference');
  native = [0, 3, 0];
  check(process.hrtime([1, 5]).join(), '1,999999995', 'one second borrowed');
  native = [1, 2, 7];
  check(process.hrtime().join(), `${2 ** 32 + 2},7`, 'high and low seconds');
  check(process.hrtime.bigint(), 42n, 'bigint');
  check(throws(() => process.hrtime([1]), 'short').code, 'ERR_INVALID_ARRAY_LENGTH', 'length');
  check(throws(() => process.hrtime(5), 'number').code, 'ERR_INVALID_ARG_TYPE', 'type');
}

{
  let failure;
  perThread.setupCpuUsage((values) => { values[0] = 100; values[1] = 50; return failure; });
  const abs = process.cpuUsage(null);
  check(abs.user + ':' + abs.system, '100:50', 'absolute values');
  const rel = process.cpuUsage({ user: 40, system: 10 });
  check(rel.user + ':' + rel.system, '60:40', 'relative values');
  for (const [prev, code, name] of [
    [5, 'ERR_INVALID_ARG_TYPE', 'The "prevValue" argument must be of type object'],
    [{ user: 'x' }, 'ERR_INVALID_ARG_TYPE', 'The "prevValue.user" property'],
    [{ user: -1 }, 'ERR_INVALID_OPT_VALUE', 'The value "-1" is invalid for option "prevValue.user"'],
    [{ user: 1, system: {} }, 'ERR_INVALID_ARG_TYPE', 'The "prevValue.system" property'],
    [{ user: 1, system: Infinity }, 'ERR_INVALID_OPT_VALUE', 'The value "Infinity" is invalid'],
  ]) {
    const e = throws(() => process.cpuUsage(prev), JSON.stringify(prev));
    check(e.code, code, `cpuUsage(${JSON.stringify(prev)}) code`);
    check(e.message.startsWith(name), true, `cpuUsage(${JSON.stringify(prev)}) message`);
    if (code === 'ERR_INVALID_OPT_VALUE') check(e instanceof RangeError, true, 'RangeError form');
  }
  failure = 'EPERM';
  check(throws(() => process.cpuUsage(), 'native failure').message,
        'Unable to obtain cpu usage EPERM', 'native error text');
}

{
  perThread.setupMemoryUsage((values) => values.set([1, 2, 3, 4]));
  const m = process.memoryUsage();
  check([m.rss, m.heapTotal, m.heapUsed, m.external].join(), '1,2,3,4', 'memoryUsage');
}

{
  const source = { config: '{"target_defaults":{"x":"true"},"variables":{"a":"false","b":"1"}}',
                   other: 'x' };
  perThread.setupConfig(source);
  check(process.config.target_defaults.x, true, 'true');
  check(process.config.variables.a, false, 'false');
  check(process.config.variables.b, '1', 'other values kept');
  check('config' in source, false, 'entry removed');
}

{
  const warnings = [];
  process.on('warning', (w) => warnings.push(w.message));
  perThread.setupAssert();
  const e = throws(() => process.assert(0), 'assert');
  check(e.message + '|' + e.code, 'assertion error|ERR_ASSERTION', 'default message');
  check(throws(() => process.assert(false, 'custom'), 'assert').message, 'custom', 'message');
  process.assert(1);
  setImmediate(() => {
    check(warnings.filter((w) => w === 'process.assert() is deprecated. ' +
          'Please use the `assert` module instead.').length, 1, 'DEP0100 once');
  });
}

{
  const state = { captureFn: null };
  const toggle = new Uint32Array([1]);
  perThread.setupUncaughtExceptionCapture(state, toggle);
  const f = () => {};
  process.setUncaughtExceptionCaptureCallback(f);
  check(state.captureFn === f && toggle[0] === 0, true, 'installed');
  check(process.hasUncaughtExceptionCaptureCallback(), true, 'has');
  check(throws(() => process.setUncaughtExceptionCaptureCallback(() => {}), 'twice').code,
        'ERR_UNCAUGHT_EXCEPTION_CAPTURE_ALREADY_SET', 'twice');
  process.setUncaughtExceptionCaptureCallback(null);
  check(state.captureFn === null && toggle[0] === 1, true, 'cleared');
  process.setUncaughtExceptionCaptureCallback(f);
  check(throws(() => process.setUncaughtExceptionCaptureCallback('x'), 'bad').message,
        'The "fn" argument must be one of type Function or null. Received type string', 'bad fn');
  process.setUncaughtExceptionCaptureCallback(null);
}

{
  const printed = [];
  perThread.setupRawDebug((s) => printed.push(s));
  process._rawDebug('a %s', 'b', 3);
  check(printed.join('|'), 'a b 3', 'one formatted string');
}

{
  const kills = [];
  let result = 0;
  process._kill = (pid, sig) => { kills.push(`${pid}:${sig}`); return result; };
  const emitter = new EventEmitter();
  const saved = { emit: process.emit, exitCode: process.exitCode, exiting: process._exiting };
  process.emit = emitter.emit.bind(emitter);
  perThread.setupKillAndExit();
  check(process.kill(10), true, 'kill returns true');
  process.kill('11', 0);
  process.kill(12, 'SIGINT');
  check(kills.join(), '10:15,11:0,12:2', 'SIGTERM default, null signal, names');
  for (const name of ['SIGNOPE', 'toString', 'constructor']) {
    check(throws(() => process.kill(1, name), name).code, 'ERR_UNKNOWN_SIGNAL', `unknown ${name}`);
  }
  check(throws(() => process.kill(1.5), 'pid').code, 'ERR_INVALID_ARG_TYPE', 'fractional pid');
  result = -3;
  const e = throws(() => process.kill(99999), 'no such process');
  check(e.syscall + ':' + e.code, 'kill:ESRCH', 'errno exception');

  const exits = [];
  const really = [];
  process.reallyExit = (code) => really.push(code);
  emitter.on('exit', (code) => {
    exits.push(code);
    process.exit(5);
  });
  process._exiting = false;
  process.exitCode = undefined;
  process.exit();
  check(exits.join(), '0', 'exit emitted once with 0');
  check(really.join(), '5,5', 'inner exit code wins; exit not emitted again');
  Object.assign(process, { emit: saved.emit, exitCode: saved.exitCode, _exiting: saved.exiting });
}
