'use strict';

// Stands in until the inspector, through which coverage is collected, is part of this build.
// With ZELK_V8_COVERAGE set no collection starts, so there is no coverage to write.

module.exports = {
  setup() {},
  writeCoverage() {},
};
