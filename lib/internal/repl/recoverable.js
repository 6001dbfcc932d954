'use strict';

// Whether a syntax error in REPL input only means that the input stops before its syntax is
// complete, so that more lines may finish it. The engine's parser gives up at the very end of
// input exactly then: inside a template, a block comment, a string continued by a backslash at
// the line end, or with a bracket still open.

const { syntaxErrorOffset } = require('internal/deps/acorn/dist/acorn');

// True when parsing `code` fails at its end. Input that parses was refused by the engine for
// another reason: more input will not help.
function endsTooEarly(code) {
  try {
    return syntaxErrorOffset(code) === code.length;
  } catch (err) {
    return false;
  }
}

// Each check stands alone: an unfinished object literal is recoverable, and so is an unfinished
// block that begins with "{" (`{ let a = 1;`).
function isRecoverableError(e, code) {
  if (/^\s*\{/.test(code) && endsTooEarly(`(${code}`)) return true;
  return endsTooEarly(code);
}

module.exports = {
  isRecoverableError,
};
