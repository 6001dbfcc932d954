'use strict';

// The coverage object of an instrumentation tool (the global `__coverage__`), written at exit
// into ".coverage" beside the executable.

function writeCoverage() {
  if (!global.__coverage__) return;
  const { dirname, join } = require('path');
  const { mkdirSync, writeFileSync } = require('fs');
  const directory = join(dirname(process.execPath), '.coverage');
  try {
    mkdirSync(directory);
  } catch (err) {
    if (err.code !== 'EEXIST') {
      console.error(err);
      return;
    }
  }
  const target = join(directory, `coverage-${process.pid}-${Date.now()}.json`);
  try {
    writeFileSync(target, JSON.stringify(global.__coverage__));
  } catch (err) {
    console.error(err);
  }
}

function setup() {
  const reallyExit = process.reallyExit;
  process.reallyExit = function(code) {
    writeCoverage();
    reallyExit(code);
  };
  process.on('exit', writeCoverage);
}

module.exports = { setup, writeCoverage };
