'use strict';

// The process object itself, for code that requires it.
module.exports = process;
