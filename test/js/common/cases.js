// Runs a test's asynchronous cases one after another.
'use strict';

// Runs the cases in order, each an async function given a name; one that takes longer than
// `limit` ms (six times that under the collector's stress mode, which slows everything, and
// four times in an AddressSanitizer build) fails the test, and so does an exit before every
// case has finished.
function run(cases, limit = 10000) {
  if (process.env.ZELK_GC_STRESS) limit *= 6;
  if (process.config.variables.asan) limit *= 4;
  let finished = 0;
  process.on('exit', () => {
    if (finished !== cases.length) {
      process.exitCode = 1;
      process._rawDebug(`only ${finished} of ${cases.length} cases finished`);
    }
  });
  (async () => {
    for (const [name, fn] of cases) {
      const deadline = setTimeout(() => {
        throw new Error(`${name}: timed out`);
      }, limit);
      try {
        await fn();
      } catch (err) {
        err.message = `${name}: ${err.message}`;
        throw err;
      } finally {
        clearTimeout(deadline);
      }
      finished++;
    }
  })().catch((err) => process.nextTick(() => { throw err; }));
}

module.exports = { run };
