'use strict';
// The util binding's hold on the process-wide SIGINT helper, as the REPL takes it around an
// evaluation: counted starts and stops; while it runs a SIGINT that no run takes is kept as
// pending, and the last stop reports it and gives SIGINT back to the process.
const assert = require('assert');
const { startSigintWatchdog, stopSigintWatchdog, watchdogHasPendingSigint } =
  process.binding('util');

assert.strictEqual(watchdogHasPendingSigint(), false);
assert.strictEqual(startSigintWatchdog(), true);
assert.strictEqual(startSigintWatchdog(), true);
// One stop of two leaves the helper running, so the SIGINT below is caught, not fatal.
assert.strictEqual(stopSigintWatchdog(), false);
process.kill(process.pid, 'SIGINT');

const deadline = Date.now() + 5000;
(function waitForPending() {
  if (!watchdogHasPendingSigint()) {
    assert.ok(Date.now() < deadline, 'the SIGINT was not kept as pending');
    setTimeout(waitForPending, 5);
    return;
  }
  assert.strictEqual(stopSigintWatchdog(), true);
  assert.strictEqual(watchdogHasPendingSigint(), false);
  const timer = setTimeout(() => assert.fail('SIGINT did not reach the listener'), 5000);
  process.once('SIGINT', () => clearTimeout(timer));
  process.kill(process.pid, 'SIGINT');
})();
