'use strict';

// Set-up functions that only the main thread runs: standard streams, the directory, mask and
// credential methods, signal events and the IPC channel of a forked child.

const { errnoException } = require('internal/errors');
const { setupProcessStdio, getMainThreadStdio } = require('internal/process/stdio');

function setupStdio() {
  setupProcessStdio(getMainThreadStdio());
}

// The natives check their arguments themselves.
function setupProcessMethods(_chdir, _umask, _initgroups, _setegid, _seteuid, _setgid, _setuid,
                             _setgroups) {
  if (_setgid !== undefined) {
    setupPosixMethods(_initgroups, _setegid, _seteuid, _setgid, _setuid, _setgroups);
  }

  process.chdir = function chdir(...args) {
    return _chdir(...args);
  };

  process.umask = function umask(...args) {
    return _umask(...args);
  };
}

function setupPosixMethods(_initgroups, _setegid, _seteuid, _setgid, _setuid, _setgroups) {
  process.initgroups = function initgroups(...args) {
    return _initgroups(...args);
  };

  process.setegid = function setegid(...args) {
    return _setegid(...args);
  };

  process.seteuid = function seteuid(...args) {
    return _seteuid(...args);
  };

  process.setgid = function setgid(...args) {
    return _setgid(...args);
  };

  process.setuid = function setuid(...args) {
    return _setuid(...args);
  };

  process.setgroups = function setgroups(...args) {
    return _setgroups(...args);
  };
}

function setupSignalHandlers() {
  const constants = process.binding('constants').os.signals;
  const signalWraps = Object.create(null);
  let Signal;

  function isSignal(event) {
    return typeof event === 'string' && Object.prototype.hasOwnProperty.call(constants, event);
  }

  // A handle per signal with listeners, made when the first listener comes.
  process.on('newListener', function(type) {
    if (isSignal(type) && signalWraps[type] === undefined) {
      if (Signal === undefined) Signal = process.binding('signal_wrap').Signal;
      const wrap = new Signal();

      // A signal listener alone does not keep the loop alive.
      wrap.unref();

      wrap.onsignal = process.emit.bind(process, type, type);

      const signum = constants[type];
      const err = wrap.start(signum);
      if (err) {
        wrap.close();
        throw errnoException(err, 'uv_signal_start');
      }

      signalWraps[type] = wrap;
    }
  });

  process.on('removeListener', function(type) {
    if (signalWraps[type] !== undefined && this.listenerCount(type) === 0) {
      signalWraps[type].close();
      delete signalWraps[type];
    }
  });
}

function setupChildProcessIpcChannel() {
  // The parent names the descriptor of the channel.
  if (process.env.ZELK_CHANNEL_FD) {
    // Inherited from anywhere, so checked: a descriptor is a whole number from 0 to 2 ** 31 - 1.
    const value = process.env.ZELK_CHANNEL_FD;
    const fd = /^[0-9]{1,10}$/.test(value) ? Number(value) : -1;
    if (fd < 0 || fd > 0x7fffffff) {
      const { ERR_INVALID_ARG_VALUE } = require('internal/errors').codes;
      throw new ERR_INVALID_ARG_VALUE('ZELK_CHANNEL_FD', value,
                                      'must be the number of the channel\'s file descriptor');
    }

    // Our own children get channels of their own; this one is not passed on.
    delete process.env.ZELK_CHANNEL_FD;

    require('child_process')._forkChild(fd);
    // The assert module only for the failure: start-up needs it for nothing else.
    if (!process.send) require('assert').strict(process.send);
  }
}

module.exports = {
  setupStdio,
  setupProcessMethods,
  setupSignalHandlers,
  setupChildProcessIpcChannel,
};
