// Signal events on the process object, the main-thread methods and the IPC channel set-up.
'use strict';
const { check, throws } = require('../common/check');
const main = require('internal/process/main_thread_only');

{
  // Both listeners hear the signal, with its name; a failed start adds no listener.
  const got = [];
  const a = (s) => got.push(`a:${s}`);
  const b = () => {
    got.push('b');
    process.removeListener('SIGUSR2', a);
    process.removeListener('SIGUSR2', b);
    check(got.join(), 'a:SIGUSR2,b', 'the event carries the signal name');
    // With the last listener gone the signal is no longer caught: nothing else keeps the
    // process alive, so it ends here with status 0.
  };
  process.on('SIGUSR2', a);
  process.on('SIGUSR2', b);
  process.on('notASignal', () => {});
  process.on('toString', () => {});
  process.kill(process.pid, 'SIGUSR2');
  process.on('exit', () => check(got.length, 2, 'the signal was delivered'));

  const e = throws(() => process.on('SIGKILL', () => {}), 'start fails');
  check(e.syscall, 'uv_signal_start', 'errno exception');
  check(e.code, 'EINVAL', 'error code');
  check(process.listenerCount('SIGKILL'), 0, 'the listener is not added');
}

for (const name of ['chdir', 'umask', 'initgroups', 'setegid', 'seteuid', 'setgid', 'setuid',
                    'setgroups']) {
  check(process[name].name, name, `${name} name`);
}

{
  main.setupChildProcessIpcChannel();
  process.env.ZELK_CHANNEL_FD = '-1';
  check(throws(() => main.setupChildProcessIpcChannel(), 'bad fd').code, 'ERR_INVALID_ARG_VALUE',
        'negative descriptor');
  delete process.env.ZELK_CHANNEL_FD;
}
check(require('process'), process, "require('process')");
