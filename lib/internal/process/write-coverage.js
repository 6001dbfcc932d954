'use strict';

// The coverage object of an instrumentation tool (the global `__coverage__`), written at exit
// into ".coverage" beside the executable.

// Whether `directory` exists or was made; other failures are printed.
function makeDirectory(directory) {
  try {
    require('fs').mkdirSync(directory);
  } catch (err) {
    if (err.code !== 'EEXIST') {
      console.error(err);
      return false;
    }
  }
  return true;
}

// Calls `write` when the process exits, by process.exit() as well.
function writeAtExit(write) {
  const reallyExit = process.reallyExit;
  process.reallyExit = function(code) {
    write();
    reallyExit(code);
  };
  process.on('exit', write);
}

function writeCoverage() {
  if (!global.__coverage__) return;
  const { dirname, join } = require('path');
  const { writeFileSync } = require('fs');
  const directory = join(dirname(process.execPath), '.coverage');
  if (!makeDirectory(directory)) return;
  const target = join(directory, `coverage-${process.pid}-${Date.now()}.json`);
  try {
    writeFileSync(target, JSON.stringify(global.__coverage__));
  } catch (err) {
    console.error(err);
  }
}

function setup() {
  writeAtExit(writeCoverage);
}

module.exports = { setup, writeCoverage, makeDirectory, writeAtExit };
