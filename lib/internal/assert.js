'use strict';

// The error that failed assertions throw, with its generated messages and line diffs.

const { inspect } = require('util');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');

let blue = '';
let green = '';
let red = '';
let white = '';

const READABLE_OPERATOR = {
  deepStrictEqual: 'Input A expected to strictly deep-equal input B',
  notDeepStrictEqual: 'Input A expected to strictly not deep-equal input B',
  strictEqual: 'Input A expected to strictly equal input B',
  notStrictEqual: 'Input A expected to strictly not equal input B',
};

// A copy without the stack, so that two errors compare by their other properties.
function copyError(source) {
  const keys = Object.keys(source);
  const target = Object.create(Object.getPrototypeOf(source));
  for (const key of keys) target[key] = source[key];
  Object.defineProperty(target, 'message', { value: source.message });
  return target;
}

function inspectValue(val) {
  return inspect(val, {
    compact: false,
    customInspect: false,
    depth: 1000,
    maxArrayLength: Infinity,
    showHidden: false,
    breakLength: Infinity,
    showProxy: false,
  });
}

// Long values are cut to 27 lines, the last replaced by a marker.
function cutLines(lines) {
  if (lines.length > 30) {
    lines[26] = `${blue}...${white}`;
    lines.length = 27;
  }
  return lines;
}

function createErrDiff(actual, expected, operator) {
  let other = '';
  let res = '';
  let lastPos = 0;
  let end = '';
  let skipped = false;
  const actualLines = inspectValue(actual).split('\n');
  const expectedLines = inspectValue(expected).split('\n');
  const msg = `${READABLE_OPERATOR[operator]}:\n${green}+ expected${white} ${red}- actual${white}`;
  const skippedMsg = ` ${blue}...${white} Lines skipped`;

  // Equal trailing lines are cut down to two lines of context (and one held line before them).
  let i = 0;
  if (actualLines.length !== 0 && expectedLines.length !== 0) {
    let a = actualLines[actualLines.length - 1];
    let b = expectedLines[expectedLines.length - 1];
    while (a === b) {
      if (i++ < 2) end = `\n  ${a}${end}`;
      else other = a;
      actualLines.pop();
      expectedLines.pop();
      if (actualLines.length === 0 || expectedLines.length === 0) break;
      a = actualLines[actualLines.length - 1];
      b = expectedLines[expectedLines.length - 1];
    }
  }
  if (i > 3) {
    end = `\n${blue}...${white}${end}`;
    skipped = true;
  }
  if (other !== '') {
    end = `\n  ${other}${end}`;
    other = '';
  }

  let printedLines = 0;
  let identical = 0;
  const maxLines = Math.max(actualLines.length, expectedLines.length);
  const addContext = (lines, at, cur) => {
    if (cur > 1 && at > 2) {
      if (cur > 4) {
        res += `\n${blue}...${white}`;
        skipped = true;
      } else if (cur > 3) {
        res += `\n  ${lines[at - 2]}`;
        printedLines++;
      }
      res += `\n  ${lines[at - 1]}`;
      printedLines++;
    }
  };
  for (i = 0; i < maxLines; i++) {
    const cur = i - lastPos;
    if (actualLines.length < i + 1) {
      addContext(expectedLines, i, cur);
      lastPos = i;
      other += `\n${green}+${white} ${expectedLines[i]}`;
      printedLines++;
    } else if (expectedLines.length < i + 1) {
      addContext(actualLines, i, cur);
      lastPos = i;
      res += `\n${red}-${white} ${actualLines[i]}`;
      printedLines++;
    } else if (actualLines[i] !== expectedLines[i]) {
      addContext(actualLines, i, cur);
      lastPos = i;
      res += `\n${red}-${white} ${actualLines[i]}`;
      other += `\n${green}+${white} ${expectedLines[i]}`;
      printedLines += 2;
    } else {
      res += other;
      other = '';
      if (cur === 1 || i === 0) {
        res += `\n  ${actualLines[i]}`;
        printedLines++;
      }
      identical++;
    }
    if (printedLines > 20 && i < maxLines - 2) {
      return `${msg}${skippedMsg}\n${res}\n${blue}...${white}${other}\n${blue}...${white}`;
    }
  }

  if (identical === maxLines) {
    const base = operator === 'strictEqual'
      ? 'Input objects identical but not reference equal:' : 'Input objects not identical:';
    const lines = cutLines(inspectValue(actual).split('\n'));
    return `${base}\n\n${lines.join('\n')}\n`;
  }

  return `${msg}${skipped ? skippedMsg : ''}\n${res}${other}${end}`;
}

class AssertionError extends Error {
  constructor(options) {
    if (typeof options !== 'object' || options === null)
      throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
    const { message, operator, stackStartFn } = options;
    let { actual, expected } = options;

    if (message != null) {
      super(String(message));
    } else {
      const stdout = process.stdout;
      if (stdout && stdout.isTTY) {
        // Colours follow the terminal; without one they keep what they were.
        if (stdout.getColorDepth() !== 1) {
          blue = '\u001b[34m';
          green = '\u001b[32m';
          white = '\u001b[39m';
          red = '\u001b[31m';
        } else {
          blue = '';
          green = '';
          white = '';
          red = '';
        }
      }
      if (typeof actual === 'object' && actual !== null &&
          typeof expected === 'object' && expected !== null &&
          'stack' in actual && actual instanceof Error &&
          'stack' in expected && expected instanceof Error) {
        actual = copyError(actual);
        expected = copyError(expected);
      }

      if (operator === 'deepStrictEqual' || operator === 'strictEqual') {
        super(createErrDiff(actual, expected, operator));
      } else if (operator === 'notDeepStrictEqual' || operator === 'notStrictEqual') {
        const base = `Identical input passed to ${operator}:`;
        const lines = cutLines(inspectValue(actual).split('\n'));
        if (lines.length === 1) super(`${base} ${lines[0]}`);
        else super(`${base}\n\n${lines.join('\n')}\n`);
      } else {
        let res = inspect(actual);
        let other = inspect(expected);
        if (res.length > 128) res = `${res.slice(0, 125)}...`;
        if (other.length > 128) other = `${other.slice(0, 125)}...`;
        super(`${res} ${operator} ${other}`);
      }
    }

    this.generatedMessage = !message;
    this.name = 'AssertionError [ERR_ASSERTION]';
    this.code = 'ERR_ASSERTION';
    this.actual = actual;
    this.expected = expected;
    this.operator = operator;
    Error.captureStackTrace(this, stackStartFn);
  }
}

module.exports = {
  AssertionError,
  errorCache: new Map(),
};
