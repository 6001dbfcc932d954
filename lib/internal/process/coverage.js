'use strict';

// Precise coverage for ZELK_V8_COVERAGE: collected through an inspector session from start-up,
// written as one JSON file into that directory when the process exits.

let session;

function setup() {
  const { internalBinding } = require('internal/bootstrap/loaders');
  const { Connection } = process.binding('inspector');
  if (typeof Connection !== 'function' || internalBinding('worker').threadId !== 0) {
    console.warn('coverage currently only supported in main thread');
    return;
  }
  const { Session } = require('inspector');
  session = new Session();
  session.connect();
  session.post('Profiler.enable');
  session.post('Profiler.startPreciseCoverage', { callCount: true, detailed: true });
  require('internal/process/write-coverage').writeAtExit(writeCoverage);
}

function writeCoverage() {
  if (!session) return;
  const { join } = require('path');
  const { writeFileSync } = require('fs');
  const { makeDirectory } = require('internal/process/write-coverage');
  const directory = process.env.ZELK_V8_COVERAGE;
  const target = join(directory, `coverage-${process.pid}-${Date.now()}.json`);
  try {
    if (!makeDirectory(directory)) return;
    session.post('Profiler.takePreciseCoverage', (err, coverage) => {
      if (err) return console.error(err);
      try {
        writeFileSync(target, JSON.stringify(coverage));
      } catch (err) {
        console.error(err);
      }
    });
  } catch (err) {
    console.error(err);
  } finally {
    session.disconnect();
    session = null;
  }
}

module.exports = { setup, writeCoverage };
