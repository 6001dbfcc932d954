// Rejection tracking with the engine's real reports: warnings and their ids, the deprecation
// once, events when listeners exist, and rejections handled later.
'use strict';
const { check } = require('../common/check');

const warnings = [];
process.on('warning', (w) => warnings.push(w));
const later = (fn) => setImmediate(() => setImmediate(fn));

// Handled within the same tick: nothing at all.
Promise.reject(new Error('quick')).catch(() => {});

const err = new Error('lost');
const lost = Promise.reject(err);
Promise.reject('plain');

later(() => {
  const names = warnings.map((w) => w.name);
  check(names.join(), 'UnhandledPromiseRejectionWarning,UnhandledPromiseRejectionWarning,' +
        'DeprecationWarning,UnhandledPromiseRejectionWarning,UnhandledPromiseRejectionWarning',
        'two warnings each, the deprecation once');
  check(warnings[0].message, err.stack, 'first warning: the reason stack');
  check(/\(rejection id: 2\)$/.test(warnings[1].message), true, 'ids count from 1, one used');
  check(warnings[2].message, 'Unhandled promise rejections are deprecated. In the future, ' +
        'promise rejections that are not handled will terminate the Zelk.js process with a ' +
        'non-zero exit code.', 'deprecation text');
  check(warnings[3].message, 'plain', 'a non-error reason as text');
  warnings.length = 0;

  // A handler added later: a warning, since nothing listens for rejectionHandled.
  lost.catch(() => {});
  later(() => {
    check(warnings.length, 1, 'one warning');
    check(warnings[0].name, 'PromiseRejectionHandledWarning', 'handled warning');
    check(warnings[0].message, 'Promise rejection was handled asynchronously (rejection id: 2)',
          'handled warning text');
    warnings.length = 0;
    withListeners();
  });
});

function withListeners() {
  const seen = [];
  let rejected;
  process.on('unhandledRejection', (reason, promise) => {
    seen.push(`unhandled:${reason}`);
    process.nextTick(() => seen.push('tick from listener'));
    rejected = promise;
  });
  process.on('rejectionHandled', (promise) => seen.push(`handled:${promise === rejected}`));
  Promise.reject('r1');
  later(() => {
    check(seen.join(), 'unhandled:r1,tick from listener', 'listener ticks run in the same drain');
    rejected.catch(() => {});
    later(() => {
      check(seen[seen.length - 1], 'handled:true', 'rejectionHandled event');
      check(warnings.length, 0, 'no warnings with listeners');
    });
  });
}
