// Scenario tables for stream tests: each case records what happens, in order, into its own log,
// and the whole sequence is compared once, when the loop has run dry.
'use strict';
const { check } = require('../common/check');

// Records the named events of an emitter as "prefix:event" (plus the first argument when
// `show` turns it into text). It watches emit() rather than adding listeners, so that watching
// `readable` or `data` does not change how a stream reads; an `error` watch also handles it.
function watch(emitter, events, log, prefix, show) {
  const emit = emitter.emit;
  emitter.emit = function(ev, arg) {
    if (events.includes(ev)) {
      const shown = show ? show(ev, arg) : undefined;
      log.push(`${prefix ? prefix + ':' : ''}${ev}${shown === undefined ? '' : '(' + shown + ')'}`);
    }
    return emit.apply(this, arguments);
  };
  if (events.includes('error')) emitter.on('error', () => {});
}

// Shows an error by its code, a chunk as text.
function showArg(ev, arg) {
  if (arg instanceof Error) return arg.code || arg.message;
  if (ev === 'data' || ev === 'error') return String(arg);
  return undefined;
}

// Runs every case of the table now and checks each case's log at exit.
function runCases(cases) {
  const logs = cases.map((c) => {
    const log = [];
    c.run(log);
    return log;
  });
  process.on('exit', () => {
    const failures = [];
    cases.forEach((c, i) => {
      try {
        check(logs[i].join(' '), c.expect, c.name);
      } catch (e) {
        failures.push(e.message);
      }
    });
    if (failures.length) throw new Error(failures.join('\n'));
  });
}

module.exports = { watch, showArg, runCases };
