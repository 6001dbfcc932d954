// Collects the process's warnings synchronously, as { name, message, warning }, for tests that
// check them right after the call that warns.
'use strict';

function captureWarnings() {
  const warnings = [];
  process.emitWarning = function emitWarning(warning, type) {
    const message = typeof warning === 'string' ? warning : warning.message;
    const name = typeof warning === 'string' ? (typeof type === 'string' ? type : 'Warning')
                                             : warning.name;
    warnings.push({ name, message, warning });
  };
  return warnings;
}

module.exports = { captureWarnings };
