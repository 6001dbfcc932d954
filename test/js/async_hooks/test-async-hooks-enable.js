// Enabling and disabling hooks, the counters native code reads, and changes made mid-dispatch.
'use strict';
const { check, throws } = require('../common/check');
const async_hooks = require('async_hooks');
const internal = require('internal/async_hooks');
const binding = process.binding('async_wrap');
const fields = binding.async_hook_fields;
const { kInit, kBefore, kAfter, kDestroy, kTotals, kPromiseResolve } = internal.constants;
const kCheck = binding.constants.kCheck;
const counts = () => [kInit, kBefore, kAfter, kDestroy, kPromiseResolve, kTotals]
  .map((k) => fields[k]).join();

{
  const empty = async_hooks.createHook({}).enable();
  check(counts(), '0,0,0,0,0,0', 'a hook without callbacks counts nothing');
  empty.disable();

  const h = async_hooks.createHook({ init() {}, destroy() {} });
  check(h.enable(), h, 'enable returns the hook');
  h.enable();
  check(counts(), '1,0,0,1,0,2', 'enabled once');
  check(fields[kCheck], 2, 'checks on');
  const other = async_hooks.createHook({ before() {} });
  check(other.disable(), other, 'disabling a hook that is not enabled');
  other.enable();
  check(counts(), '1,1,0,1,0,3', 'second hook');
  h.disable();
  other.disable();
  check(counts(), '0,0,0,0,0,0', 'all disabled');
  check(fields[kCheck], 1, 'checks off');
}

for (const name of ['init', 'before', 'after', 'destroy', 'promiseResolve']) {
  const e = throws(() => async_hooks.createHook({ [name]: 1 }), name);
  check(e.code, 'ERR_ASYNC_CALLBACK', `${name} code`);
  check(e.message, `hook.${name} must be a function`, `${name} message`);
}
check(throws(() => async_hooks.createHook(), 'no object') instanceof TypeError, true, 'no object');

{
  // A hook enabled inside another hook's init sees the next event, not the running one; the
  // first enabled hook switches checks on even from inside a dispatch.
  const seen = [];
  const late = async_hooks.createHook({ init(id) { seen.push(`late:${id}`); } });
  const first = async_hooks.createHook({
    init(id) {
      seen.push(`first:${id}`);
      if (id === 100) {
        first.disable();
        late.enable();
      }
    },
  }).enable();
  internal.emitInit(100, 'X', 1, {});
  check(seen.join(), 'first:100', 'no event for the hook enabled mid-dispatch');
  check(counts(), '1,0,0,0,0,1', 'the change lands after the dispatch, totals included');
  internal.emitInit(101, 'X', 1, {});
  check(seen.join(), 'first:100,late:101', 'next event');
  check(fields[kCheck], 2, 'still on');
  // The last hook disabled mid-dispatch switches them off.
  const stopper = async_hooks.createHook({ before() { late.disable(); stopper.disable(); } });
  stopper.enable();
  internal.emitBefore(5, 1);
  internal.emitAfter(5);
  check(counts(), '0,0,0,0,0,0', 'all gone after dispatch');
  check(fields[kCheck], 1, 'off again');
}

{
  // A throwing hook prints its stack and ends the process with code 1.
  const printed = [];
  let exitCode;
  process._rawDebug = (s) => printed.push(s);
  process.exit = (code) => { exitCode = code; };
  const failure = new Error('hook failed');
  const bad = async_hooks.createHook({ before() { throw failure; } }).enable();
  internal.emitBefore(3, 1);
  check(exitCode, 1, 'exit code');
  check(printed[0], failure.stack, 'stack printed');
  bad.disable();
  const odd = async_hooks.createHook({ after() { throw 'plain'; } }).enable();
  internal.emitAfter(3);
  check(printed.length === 2 && typeof printed[1] === 'string', true, 'a non-error is printed');
  odd.disable();
  delete process.exit;
}
