'use strict';

// The version check of an engine tick log's first line. This engine writes no tick log and
// carries no tick processor, so the check is all there is of the processor's host functions.

// A message when `firstLine` is no version line of a log written by engine `expected`.
function versionCheck(firstLine, expected) {
  const fields = firstLine.split(',');
  if ((fields.length !== 6 && fields.length !== 7) || fields[0] !== 'v8-version') {
    return 'Unable to read v8-version from log file.';
  }
  const parts = expected.split(/[.-]/);
  for (let i = 0; i < 3; i++) {
    if (parts[i] !== fields[i + 1]) return 'Testing v8 version different from logging version';
  }
}

module.exports = { versionCheck };
