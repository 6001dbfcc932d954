// The end of a Readable in each way of reading it, data put back after the end among them:
// 'end' comes once, behind the ticks queued before it, and the async ids drawn meanwhile are as
// many whether or not a hook watches (an end check left out while none does still takes its id).
'use strict';
const { AsyncResource, createHook } = require('async_hooks');
const { Readable } = require('stream');
const { check } = require('../common/check');

const modes = {
  resume: [(r, log) => r.resume(), 'tick,end'],
  data: [(r, log) => r.on('data', (d) => log.push(`data:${d}`)), 'data:ab,tick,end'],
  readable: [(r, log) => r.on('readable', () => {
    let d;
    while ((d = r.read()) !== null) log.push(`read:${d}`);
  }), 'read:ab,tick,end'],
  unshift: [(r, log) => r.on('readable', function first() {
    r.removeListener('readable', first);
    log.push(`read:${r.read()}`);
    r.unshift('b');
    setImmediate(() => log.push(`read:${r.read()}`));
  }), 'read:ab,tick,read:b,end'],
};

// Calls back with the log and the count of async ids drawn from the start to after the end.
function scenario(mode, done) {
  const log = [];
  const first = new AsyncResource('first').asyncId();
  const r = new Readable({ encoding: 'latin1', read() {} });
  modes[mode][0](r, log);
  r.on('end', () => {
    log.push('end');
    setImmediate(() => done(log.join(), new AsyncResource('last').asyncId() - first));
  });
  r.push('ab');
  r.push(null);
  process.nextTick(() => log.push('tick'));
}

const names = Object.keys(modes);
const ran = [];
(function next() {
  const mode = names[ran.length];
  if (mode === undefined) return;
  scenario(mode, (log, ids) => {
    const hook = createHook({ init() {} }).enable();
    scenario(mode, (watchedLog, watchedIds) => {
      hook.disable();
      check(log, modes[mode][1], `${mode}: events`);
      check(watchedLog, modes[mode][1], `${mode}: events with a hook`);
      check(ids, watchedIds, `${mode}: async ids drawn`);
      ran.push(mode);
      next();
    });
  });
})();
process.on('exit', () => check(ran.join(), names.join(), 'cases that ran'));
