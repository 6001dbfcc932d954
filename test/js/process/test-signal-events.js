// Signal events and the main-thread method set-up, over stand-in natives.
'use strict';
const { check, throws } = require('../common/check');
const EventEmitter = require('events');

let stdioSetUp = 0;
harness.replaceModule('internal/process/stdio', {
  getMainThreadStdio: () => 'stdio',
  setupProcessStdio: (s) => { stdioSetUp += s === 'stdio'; },
});
const handles = [];
let startResult = 0;
harness.addBinding('signal_wrap', {
  Signal: class Signal {
    constructor() { this.refed = true; this.closed = false; handles.push(this); }
    unref() { this.refed = false; }
    start(signum) { this.signum = signum; return startResult; }
    close() { this.closed = true; }
  },
});

const main = require('internal/process/main_thread_only');

// The process object becomes an emitter for this test, as the bootstrap makes it.
const saved = { on: process.on, emit: process.emit, once: process.once };
delete process.on;
delete process.emit;
delete process.once;
Object.setPrototypeOf(process, EventEmitter.prototype);
EventEmitter.call(process);

try {
  main.setupSignalHandlers();
  const got = [];
  const a = (s) => got.push(`a:${s}`);
  const b = () => got.push('b');
  process.on('SIGINT', a);
  process.on('SIGINT', b);
  check(handles.length, 1, 'one handle per signal');
  check(handles[0].signum + ':' + handles[0].refed, '2:false', 'started, unreferenced');
  handles[0].onsignal();
  check(got.join(), 'a:SIGINT,b', 'the event carries the signal name');
  process.removeListener('SIGINT', a);
  check(handles[0].closed, false, 'open while listeners remain');
  process.removeListener('SIGINT', b);
  check(handles[0].closed, true, 'closed with the last listener');
  process.on('notASignal', () => {});
  process.on('toString', () => {});
  check(handles.length, 1, 'other events make no handle');

  startResult = -13;
  const e = throws(() => process.on('SIGUSR1', () => {}), 'start fails');
  check(e.syscall, 'uv_signal_start', 'errno exception');
  check(handles[1].closed, true, 'a failed handle is closed');
  check(process.listenerCount('SIGUSR1'), 0, 'the listener is not added');
} finally {
  Object.setPrototypeOf(process, Object.prototype);
  Object.assign(process, saved);
}

{
  const calls = [];
  const native = (name) => (...args) => { calls.push(`${name}(${args})`); return name; };
  main.setupProcessMethods(native('chdir'), native('umask'), native('initgroups'),
                           native('setegid'), native('seteuid'), native('setgid'),
                           native('setuid'), native('setgroups'));
  for (const name of ['chdir', 'umask', 'initgroups', 'setegid', 'seteuid', 'setgid', 'setuid',
                      'setgroups']) {
    check(process[name](1, 2), name, `${name} result`);
    check(process[name].name, name, `${name} name`);
  }
  check(calls[0], 'chdir(1,2)', 'arguments passed through');
  delete process.setuid;
  main.setupProcessMethods(native('chdir'), native('umask'));
  check(process.setuid, undefined, 'no credential methods without the natives');
  main.setupStdio();
  check(stdioSetUp, 1, 'stdio set up');
}

{
  main.setupChildProcessIpcChannel();
  process.env.ZELK_CHANNEL_FD = '-1';
  check(throws(() => main.setupChildProcessIpcChannel(), 'bad fd').code, 'ERR_ASSERTION',
        'negative descriptor');
  delete process.env.ZELK_CHANNEL_FD;
}
check(require('process'), process, "require('process')");
