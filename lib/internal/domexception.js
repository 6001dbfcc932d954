'use strict';

// Stands in until worker threads and message ports are part of this build. Loading it, as
// start-up does with --experimental-worker, registers nothing; making a DOMException is refused.

function DOMException() {
  throw new Error('DOMException is not part of this build: worker threads and message ports ' +
                  'are not available yet');
}

module.exports = DOMException;
