'use strict';

// Set-up that only worker threads run: standard streams that travel to and from the parent
// over the internal port.

const { setupProcessStdio } = require('internal/process/stdio');
const { createWorkerStdio } = require('internal/worker');

function setupStdio() {
  setupProcessStdio(createWorkerStdio());
}

module.exports = { setupStdio };
