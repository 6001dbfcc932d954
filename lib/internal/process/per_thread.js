'use strict';

// Set-up functions that every thread runs: they wrap the bootstrap natives into the public
// methods of the process object. None of them runs at load.

const {
  errnoException,
  codes: {
    ERR_ASSERTION,
    ERR_CPU_USAGE,
    ERR_INVALID_ARG_TYPE,
    ERR_INVALID_ARRAY_LENGTH,
    ERR_INVALID_OPT_VALUE,
    ERR_UNCAUGHT_EXCEPTION_CAPTURE_ALREADY_SET,
    ERR_UNKNOWN_SIGNAL,
  },
} = require('internal/errors');
const util = require('util');
const constants = process.binding('constants').os.signals;
const { deprecate } = require('internal/util');

function setupAssert() {
  process.assert = deprecate(
    function assert(x, msg) {
      if (!x) throw new ERR_ASSERTION(msg || 'assertion error');
    },
    'process.assert() is deprecated. Please use the `assert` module instead.',
    'DEP0100');
}

function setupCpuUsage(_cpuUsage) {
  // Filled by the native on each call.
  const cpuValues = new Float64Array(2);

  process.cpuUsage = function cpuUsage(prevValue) {
    if (prevValue) {
      if (!previousValueIsValid(prevValue.user)) {
        if (typeof prevValue !== 'object') {
          throw new ERR_INVALID_ARG_TYPE('prevValue', 'object', prevValue);
        }
        if (typeof prevValue.user !== 'number') {
          throw new ERR_INVALID_ARG_TYPE('prevValue.user', 'number', prevValue.user);
        }
        throw new ERR_INVALID_OPT_VALUE.RangeError('prevValue.user', prevValue.user);
      }
      if (!previousValueIsValid(prevValue.system)) {
        if (typeof prevValue.system !== 'number') {
          throw new ERR_INVALID_ARG_TYPE('prevValue.system', 'number', prevValue.system);
        }
        throw new ERR_INVALID_OPT_VALUE.RangeError('prevValue.system', prevValue.system);
      }
    }

    const errmsg = _cpuUsage(cpuValues);
    if (errmsg) throw new ERR_CPU_USAGE(errmsg);

    if (prevValue) {
      return {
        user: cpuValues[0] - prevValue.user,
        system: cpuValues[1] - prevValue.system,
      };
    }
    return { user: cpuValues[0], system: cpuValues[1] };
  };

  function previousValueIsValid(num) {
    return Number.isFinite(num) && num <= Number.MAX_SAFE_INTEGER && num >= 0;
  }
}

function setupHrtime(_hrtime, _hrtimeBigInt) {
  // Seconds as two 32-bit halves, then nanoseconds.
  const hrValues = new Uint32Array(3);
  const hrBigintValues = new BigUint64Array(1);

  process.hrtime = function hrtime(time) {
    _hrtime(hrValues);

    if (time !== undefined) {
      if (!Array.isArray(time)) throw new ERR_INVALID_ARG_TYPE('time', 'Array', time);
      if (time.length !== 2) throw new ERR_INVALID_ARRAY_LENGTH('time', 2, time.length);

      const sec = (hrValues[0] * 0x100000000 + hrValues[1]) - time[0];
      const nsec = hrValues[2] - time[1];
      const needsBorrow = nsec < 0;
      return [needsBorrow ? sec - 1 : sec, needsBorrow ? nsec + 1e9 : nsec];
    }

    return [hrValues[0] * 0x100000000 + hrValues[1], hrValues[2]];
  };

  process.hrtime.bigint = function() {
    _hrtimeBigInt(hrBigintValues);
    return hrBigintValues[0];
  };
}

function setupMemoryUsage(_memoryUsage) {
  const memValues = new Float64Array(4);

  process.memoryUsage = function memoryUsage() {
    _memoryUsage(memValues);
    return {
      rss: memValues[0],
      heapTotal: memValues[1],
      heapUsed: memValues[2],
      external: memValues[3],
    };
  };
}

function setupConfig(_source) {
  // The build configuration, as JSON text in the source table.
  const config = _source.config;
  delete _source.config;

  process.config = JSON.parse(config, function(key, value) {
    if (value === 'true') return true;
    if (value === 'false') return false;
    return value;
  });
}

function setupKillAndExit() {
  process.exit = function(code) {
    if (code || code === 0) process.exitCode = code;

    if (!process._exiting) {
      process._exiting = true;
      process.emit('exit', process.exitCode || 0);
    }
    process.reallyExit(process.exitCode || 0);
  };

  process.kill = function(pid, sig) {
    let err;
    if (process.env.ZELK_V8_COVERAGE) {
      const { writeCoverage } = require('internal/process/coverage');
      writeCoverage();
    }

    // Loose on purpose: a numeric string names a process too.
    if (pid != (pid | 0)) {
      throw new ERR_INVALID_ARG_TYPE('pid', 'number', pid);
    }

    // Keeps the null signal 0, which tests whether the process exists.
    if (sig === (sig | 0)) {
      err = process._kill(pid, sig);
    } else {
      sig = sig || 'SIGTERM';
      if (isSignalName(sig)) {
        err = process._kill(pid, constants[sig]);
      } else {
        throw new ERR_UNKNOWN_SIGNAL(sig);
      }
    }

    if (err) throw errnoException(err, 'kill');

    return true;
  };
}

// An entry of the table itself, not a property the table inherits.
function isSignalName(sig) {
  return Object.prototype.hasOwnProperty.call(constants, sig) &&
         typeof constants[sig] === 'number' && constants[sig] !== 0;
}

function setupRawDebug(_rawDebug) {
  process._rawDebug = function() {
    _rawDebug(Reflect.apply(util.format, null, arguments));
  };
}

function setupUncaughtExceptionCapture(exceptionHandlerState, shouldAbortOnUncaughtToggle) {
  // shouldAbortOnUncaughtToggle is a typed array so native code reads it without a call.
  process.setUncaughtExceptionCaptureCallback = function(fn) {
    if (fn === null) {
      exceptionHandlerState.captureFn = fn;
      shouldAbortOnUncaughtToggle[0] = 1;
      return;
    }
    if (typeof fn !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('fn', ['Function', 'null'], fn);
    }
    if (exceptionHandlerState.captureFn !== null) {
      throw new ERR_UNCAUGHT_EXCEPTION_CAPTURE_ALREADY_SET();
    }
    exceptionHandlerState.captureFn = fn;
    shouldAbortOnUncaughtToggle[0] = 0;
  };

  process.hasUncaughtExceptionCaptureCallback = function() {
    return exceptionHandlerState.captureFn !== null;
  };
}

module.exports = {
  setupAssert,
  setupCpuUsage,
  setupHrtime,
  setupMemoryUsage,
  setupConfig,
  setupKillAndExit,
  setupRawDebug,
  setupUncaughtExceptionCapture,
};
