'use strict';

// Reads a text stream line by line. On a plain stream the Interface splits the text into
// lines; on a terminal it is a line editor: raw mode, keys decoded into keypress events, an
// edit line with a cursor redrawn with control sequences, a history, tab completion, and
// control keys turned into signals. The terminal helpers are internal/readline's.

const EventEmitter = require('events');
const { Buffer } = require('buffer');
const { debuglog, inherits } = require('util');
const {
  codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_OPT_VALUE },
} = require('internal/errors');
const {
  clearLine,
  clearScreenDown,
  cursorTo,
  emitKeypressEvents,
  getStringWidth,
  isFullWidthCodePoint,
  moveCursor,
  stripVTControlCharacters,
} = require('internal/readline');

const debug = debuglog('readline');

const kHistorySize = 30;
const kMincrlfDelay = 100;
// "\r\n", "\n", or a "\r" that no "\n" follows.
const lineEnding = /\r?\n|\r(?!\n)/;

// Loaded on first use, by plain streams.
let StringDecoder;

function Interface(input, output, completer, terminal) {
  if (!(this instanceof Interface)) return new Interface(input, output, completer, terminal);

  this._sawReturnAt = 0;
  this.isCompletionEnabled = true;
  this._sawKeyPress = false;
  this._previousKey = null;

  EventEmitter.call(this);
  let historySize;
  let removeHistoryDuplicates = false;
  let crlfDelay;
  let prompt = '> ';

  if (input && input.input) {
    // An options object.
    output = input.output;
    completer = input.completer;
    terminal = input.terminal;
    historySize = input.historySize;
    removeHistoryDuplicates = input.removeHistoryDuplicates;
    if (input.prompt !== undefined) prompt = input.prompt;
    crlfDelay = input.crlfDelay;
    input = input.input;
  }

  if (completer && typeof completer !== 'function') {
    throw new ERR_INVALID_OPT_VALUE('completer', completer);
  }

  if (historySize === undefined) historySize = kHistorySize;
  if (typeof historySize !== 'number' || Number.isNaN(historySize) || historySize < 0) {
    throw new ERR_INVALID_OPT_VALUE.RangeError('historySize', historySize);
  }

  if (terminal === undefined && !(output === null || output === undefined)) {
    terminal = !!output.isTTY;
  }

  this.output = output;
  this.input = input;
  this.historySize = historySize;
  this.removeHistoryDuplicates = !!removeHistoryDuplicates;
  this.crlfDelay = crlfDelay ? Math.max(kMincrlfDelay, crlfDelay) : kMincrlfDelay;

  // A completer declaring two parameters calls back; any other one answers at once.
  if (typeof completer === 'function') {
    this.completer = completer.length === 2 ? completer : function completerWrapper(v, cb) {
      cb(null, completer(v));
    };
  }

  this.setPrompt(prompt);
  this.terminal = !!terminal;

  const self = this;

  function ondata(data) {
    self._normalWrite(data);
  }

  function onend() {
    if (typeof self._line_buffer === 'string' && self._line_buffer.length > 0) {
      self.emit('line', self._line_buffer);
    }
    self.close();
  }

  function ontermend() {
    if (typeof self.line === 'string' && self.line.length > 0) self.emit('line', self.line);
    self.close();
  }

  function onkeypress(s, key) {
    self._ttyWrite(s, key);
    // Half of a surrogate pair shows properly once the other half is there.
    if (key && key.sequence) {
      const ch = key.sequence.charCodeAt(0);
      if (ch >= 0xd800 && ch <= 0xdfff) self._refreshLine();
    }
  }

  function onresize() {
    self._refreshLine();
  }

  if (!this.terminal) {
    if (StringDecoder === undefined) StringDecoder = require('string_decoder').StringDecoder;
    this._decoder = new StringDecoder('utf8');
    this._line_buffer = null;
    input.on('data', ondata);
    input.on('end', onend);
    this.once('close', () => {
      input.removeListener('data', ondata);
      input.removeListener('end', onend);
    });
  } else {
    emitKeypressEvents(input, this);
    input.on('keypress', onkeypress);
    input.on('end', ontermend);

    this.line = '';
    this._setRawMode(true);
    this.cursor = 0;
    this.history = [];
    this.historyIndex = -1;
    this.prevRows = 0;

    if (output !== null && output !== undefined) output.on('resize', onresize);

    this.once('close', () => {
      input.removeListener('keypress', onkeypress);
      input.removeListener('end', ontermend);
      if (output !== null && output !== undefined) output.removeListener('resize', onresize);
    });
  }

  input.resume();
}
inherits(Interface, EventEmitter);

Object.defineProperty(Interface.prototype, 'columns', {
  configurable: true,
  enumerable: true,
  get() {
    if (this.output && this.output.columns) return this.output.columns;
    return Infinity;
  },
});

Interface.prototype.setPrompt = function(prompt) {
  this._prompt = prompt;
};

// Returns the input's raw mode before the change.
Interface.prototype._setRawMode = function(mode) {
  const wasInRawMode = this.input.isRaw;
  if (typeof this.input.setRawMode === 'function') this.input.setRawMode(mode);
  return wasInRawMode;
};

Interface.prototype.prompt = function(preserveCursor) {
  if (this.paused) this.resume();
  if (this.terminal) {
    if (!preserveCursor) this.cursor = 0;
    this._refreshLine();
  } else {
    this._writeToOutput(this._prompt);
  }
};

Interface.prototype.question = function(query, cb) {
  if (typeof cb !== 'function') return;
  if (this._questionCallback) {
    this.prompt();
    return;
  }
  this._oldPrompt = this._prompt;
  this.setPrompt(query);
  this._questionCallback = cb;
  this.prompt();
};

Interface.prototype._onLine = function(line) {
  if (this._questionCallback) {
    const cb = this._questionCallback;
    this._questionCallback = null;
    this.setPrompt(this._oldPrompt);
    cb(line);
  } else {
    this.emit('line', line);
  }
};

Interface.prototype._writeToOutput = function _writeToOutput(stringToWrite) {
  if (typeof stringToWrite !== 'string') {
    throw new ERR_INVALID_ARG_TYPE('stringToWrite', 'string', stringToWrite);
  }
  if (this.output !== null && this.output !== undefined) this.output.write(stringToWrite);
};

// The text to deliver for the line just entered, after adding it to the history.
Interface.prototype._addHistory = function() {
  if (this.line.length === 0) return '';
  if (this.historySize === 0) return this.line;
  // A line of white space only is not worth recalling.
  if (this.line.trim().length === 0) return this.line;

  if (this.history.length === 0 || this.history[0] !== this.line) {
    if (this.removeHistoryDuplicates) {
      const dupIndex = this.history.indexOf(this.line);
      if (dupIndex !== -1) this.history.splice(dupIndex, 1);
    }
    this.history.unshift(this.line);
    if (this.history.length > this.historySize) this.history.pop();
  }

  this.historyIndex = -1;
  return this.history[0];
};

Interface.prototype._refreshLine = function() {
  const line = this._prompt + this.line;
  const dispPos = this._getDisplayPos(line);
  const lineCols = dispPos.cols;
  const lineRows = dispPos.rows;
  const cursorPos = this._getCursorPos();

  // Up to the first row of what was drawn, then draw it afresh.
  const prevRows = this.prevRows || 0;
  if (prevRows > 0) moveCursor(this.output, 0, -prevRows);
  cursorTo(this.output, 0);
  clearScreenDown(this.output);
  this._writeToOutput(line);
  // Text that ends exactly at the edge leaves the terminal on the last column: a space makes
  // it start the new row.
  if (lineCols === 0) this._writeToOutput(' ');

  cursorTo(this.output, cursorPos.cols);
  const diff = lineRows - cursorPos.rows;
  if (diff > 0) moveCursor(this.output, 0, -diff);
  this.prevRows = cursorPos.rows;
};

Interface.prototype.close = function() {
  if (this.closed) return;
  this.pause();
  if (this.terminal) this._setRawMode(false);
  this.closed = true;
  this.emit('close');
};

Interface.prototype.pause = function() {
  if (this.paused) return this;
  this.input.pause();
  this.paused = true;
  this.emit('pause');
  return this;
};

Interface.prototype.resume = function() {
  if (!this.paused) return this;
  this.input.resume();
  this.paused = false;
  this.emit('resume');
  return this;
};

Interface.prototype.write = function(d, key) {
  if (this.paused) this.resume();
  if (this.terminal) {
    this._ttyWrite(d, key);
  } else {
    this._normalWrite(d);
  }
};

Interface.prototype._normalWrite = function(b) {
  if (b === undefined) return;
  let string = this._decoder.write(b);
  // The "\n" of a "\r\n" split over two chunks ends no line of its own.
  if (this._sawReturnAt && Date.now() - this._sawReturnAt <= this.crlfDelay) {
    string = string.replace(/^\n/, '');
    this._sawReturnAt = 0;
  }

  // Tested on the new text only: the buffered part has no ending.
  const newPartContainsEnding = lineEnding.test(string);

  if (this._line_buffer) {
    string = this._line_buffer + string;
    this._line_buffer = null;
  }
  if (newPartContainsEnding) {
    this._sawReturnAt = string.endsWith('\r') ? Date.now() : 0;
    const lines = string.split(lineEnding);
    // The unfinished start of the next line, or the empty text.
    this._line_buffer = lines.pop();
    for (let n = 0; n < lines.length; n++) this._onLine(lines[n]);
  } else if (string) {
    this._line_buffer = string;
  }
};

Interface.prototype._insertString = function(c) {
  if (this.cursor < this.line.length) {
    const beg = this.line.slice(0, this.cursor);
    const end = this.line.slice(this.cursor, this.line.length);
    this.line = beg + c + end;
    this.cursor += c.length;
    this._refreshLine();
  } else {
    this.line += c;
    this.cursor += c.length;
    const pos = this._getCursorPos();
    // At column 0 the text just ended a row, where the terminal's cursor waits at the edge.
    if (pos.cols === 0) {
      this._refreshLine();
    } else {
      this._writeToOutput(c);
      this.prevRows = pos.rows;
    }
  }
};

Interface.prototype._tabComplete = function(lastKeypressWasTab) {
  this.pause();
  this.completer(this.line.slice(0, this.cursor), (err, rv) => {
    this.resume();
    if (err) {
      debug('tab completion error %j', err);
      return;
    }
    const [completions, completeOn] = rv;
    if (completions && completions.length) {
      // A second tab in a row lists the completions, in groups that empty entries separate.
      if (lastKeypressWasTab) {
        this._writeToOutput('\r\n');
        const width = completions.reduce((a, b) => (a.length > b.length ? a : b)).length + 2;
        let maxColumns = Math.floor(this.columns / width);
        if (!maxColumns || maxColumns === Infinity) maxColumns = 1;
        let group = [];
        for (const c of completions) {
          if (c === '') {
            handleGroup(this, group, width, maxColumns);
            group = [];
          } else {
            group.push(c);
          }
        }
        handleGroup(this, group, width, maxColumns);
      }

      // What every completion begins with goes into the line.
      const prefix = commonPrefix(completions.filter((e) => e));
      if (prefix.length > completeOn.length) this._insertString(prefix.slice(completeOn.length));
    }
    this._refreshLine();
  });
};

// Writes one group of completions in rows of `maxColumns` columns `width` wide.
function handleGroup(self, group, width, maxColumns) {
  if (group.length === 0) return;
  const minRows = Math.ceil(group.length / maxColumns);
  for (let row = 0; row < minRows; row++) {
    let text = '';
    for (let col = 0; col < maxColumns; col++) {
      const idx = row * maxColumns + col;
      if (idx >= group.length) break;
      const item = group[idx];
      text += item;
      if (col < maxColumns - 1) text += ' '.repeat(width - item.length);
    }
    self._writeToOutput(`${text}\r\n`);
  }
  self._writeToOutput('\r\n');
}

// The common start of the texts: that of the first and the last in sort order.
function commonPrefix(strings) {
  if (strings.length === 0) return '';
  if (strings.length === 1) return strings[0];
  const sorted = strings.slice().sort();
  const min = sorted[0];
  const max = sorted[sorted.length - 1];
  for (let i = 0; i < min.length; i++) {
    if (min[i] !== max[i]) return min.slice(0, i);
  }
  return min;
}

const isWordChar = (ch) => (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
  (ch >= '0' && ch <= '9') || ch === '_';
const isSpace = (ch) => /\s/.test(ch);

// The length of the word left of the cursor: a run of punctuation or of word characters, with
// the white space after it (what /(?:[^\w\s]+|\w+|)\s*$/ matches). Scanned, not matched: the
// pattern takes quadratic time on a long line.
function wordLeftLength(text) {
  let at = text.length;
  while (at > 0 && isSpace(text[at - 1])) at--;
  if (at > 0) {
    const word = isWordChar(text[at - 1]);
    while (at > 0 && !isSpace(text[at - 1]) && isWordChar(text[at - 1]) === word) at--;
  }
  return text.length - at;
}

// The length of the word right of the cursor: white space, or a run of other characters
// (white space included) that are not word characters, or word characters and the white space
// after them (what /^(?:\s+|\W+|\w+)\s*/ matches).
function wordRightLength(text) {
  if (text.length === 0) return 0;
  let at = 0;
  if (isSpace(text[0])) {
    while (at < text.length && isSpace(text[at])) at++;
  } else if (!isWordChar(text[0])) {
    while (at < text.length && !isWordChar(text[at])) at++;
  } else {
    while (at < text.length && isWordChar(text[at])) at++;
    while (at < text.length && isSpace(text[at])) at++;
  }
  return at;
}

Interface.prototype._wordLeft = function() {
  if (this.cursor > 0) this._moveCursor(-wordLeftLength(this.line.slice(0, this.cursor)));
};

Interface.prototype._wordRight = function() {
  if (this.cursor < this.line.length) {
    this._moveCursor(wordRightLength(this.line.slice(this.cursor)));
  }
};

Interface.prototype._deleteLeft = function() {
  if (this.cursor > 0 && this.line.length > 0) {
    this.line = this.line.slice(0, this.cursor - 1) + this.line.slice(this.cursor);
    this.cursor--;
    this._refreshLine();
  }
};

Interface.prototype._deleteRight = function() {
  this.line = this.line.slice(0, this.cursor) + this.line.slice(this.cursor + 1);
  this._refreshLine();
};

Interface.prototype._deleteWordLeft = function() {
  if (this.cursor > 0) {
    const leading = this.line.slice(0, this.cursor);
    const kept = leading.slice(0, leading.length - wordLeftLength(leading));
    this.line = kept + this.line.slice(this.cursor);
    this.cursor = kept.length;
    this._refreshLine();
  }
};

Interface.prototype._deleteWordRight = function() {
  if (this.cursor < this.line.length) {
    const trailing = this.line.slice(this.cursor);
    this.line = this.line.slice(0, this.cursor) + trailing.slice(wordRightLength(trailing));
    this._refreshLine();
  }
};

Interface.prototype._deleteLineLeft = function() {
  this.line = this.line.slice(this.cursor);
  this.cursor = 0;
  this._refreshLine();
};

Interface.prototype._deleteLineRight = function() {
  this.line = this.line.slice(0, this.cursor);
  this._refreshLine();
};

Interface.prototype.clearLine = function() {
  this._moveCursor(+Infinity);
  this._writeToOutput('\r\n');
  this.line = '';
  this.cursor = 0;
  this.prevRows = 0;
};

Interface.prototype._line = function() {
  const line = this._addHistory();
  this.clearLine();
  this._onLine(line);
};

Interface.prototype._historyNext = function() {
  if (this.historyIndex > 0) {
    this.historyIndex--;
    this.line = this.history[this.historyIndex];
    this.cursor = this.line.length;
    this._refreshLine();
  } else if (this.historyIndex === 0) {
    this.historyIndex = -1;
    this.cursor = 0;
    this.line = '';
    this._refreshLine();
  }
};

Interface.prototype._historyPrev = function() {
  if (this.historyIndex + 1 < this.history.length) {
    this.historyIndex++;
    this.line = this.history[this.historyIndex];
    this.cursor = this.line.length;
    this._refreshLine();
  }
};

// Printable ASCII takes one column a character: no walk needed.
const kPrintableAscii = /^[\x20-\x7e]*$/;

// Where text drawn from column 0 ends: {cols, rows} on the output's width.
Interface.prototype._getDisplayPos = function(str) {
  const col = this.columns;
  str = stripVTControlCharacters(str);
  if (kPrintableAscii.test(str)) {
    const cols = str.length % col;
    return { cols, rows: (str.length - cols) / col };
  }
  let offset = 0;
  let rows = 0;
  for (const char of str) {
    if (char === '\n') {
      rows += Math.floor(offset / col) + 1;
      offset = 0;
      continue;
    }
    const width = getStringWidth(char);
    if (width === 0 || width === 1) {
      offset += width;
    } else {
      // A full-width character never straddles the edge: with one column left it goes on.
      if ((offset + 1) % col === 0) offset++;
      offset += 2;
    }
  }
  const cols = offset % col;
  rows += (offset - cols) / col;
  return { cols, rows };
};

Interface.prototype._getCursorPos = function() {
  const columns = this.columns;
  const strBeforeCursor = this._prompt + this.line.substring(0, this.cursor);
  const dispPos = this._getDisplayPos(strBeforeCursor);
  let cols = dispPos.cols;
  let rows = dispPos.rows;
  // Under the cursor a full-width character that would straddle the edge: it starts the next
  // row, and so does the cursor.
  if (cols + 1 === columns && this.cursor < this.line.length &&
      isFullWidthCodePoint(this.line.codePointAt(this.cursor))) {
    rows++;
    cols = 0;
  }
  return { cols, rows };
};

// Moves the cursor by dx code units, within the line.
Interface.prototype._moveCursor = function(dx) {
  const oldcursor = this.cursor;
  const oldPos = this._getCursorPos();
  this.cursor += dx;
  if (this.cursor < 0) {
    this.cursor = 0;
  } else if (this.cursor > this.line.length) {
    this.cursor = this.line.length;
  }
  const newPos = this._getCursorPos();

  if (oldPos.rows === newPos.rows) {
    // On the same row the terminal's cursor moves by the width of what it passed over.
    const diffWidth = this.cursor < oldcursor ?
      -getStringWidth(this.line.substring(this.cursor, oldcursor)) :
      getStringWidth(this.line.substring(oldcursor, this.cursor));
    moveCursor(this.output, diffWidth, 0);
    this.prevRows = newPos.rows;
  } else {
    this._refreshLine();
  }
};

// ctrl+z: stop the process the way a shell expects, and take up again when it continues.
Interface.prototype._suspend = function() {
  if (process.platform === 'win32') return;
  if (this.listenerCount('SIGTSTP') > 0) {
    this.emit('SIGTSTP');
    return;
  }
  process.once('SIGCONT', () => {
    if (!this.paused) {
      // Paused, so that the application decides when to read again.
      this.pause();
      this.emit('SIGCONT');
    }
    this._setRawMode(true);
    this._refreshLine();
  });
  this._setRawMode(false);
  process.kill(process.pid, 'SIGTSTP');
};

// Handles one key of a terminal.
Interface.prototype._ttyWrite = function(s, key) {
  const previousKey = this._previousKey;
  key = key || {};
  this._previousKey = key;

  if (key.name === 'escape') return;

  if (key.ctrl && key.shift) {
    switch (key.name) {
      case 'backspace':
        this._deleteLineLeft();
        break;
      case 'delete':
        this._deleteLineRight();
        break;
    }
  } else if (key.ctrl) {
    switch (key.name) {
      case 'c':
        if (this.listenerCount('SIGINT') > 0) {
          this.emit('SIGINT');
        } else {
          this.close();
        }
        break;
      case 'h':
        this._deleteLeft();
        break;
      case 'd':
        if (this.cursor === 0 && this.line.length === 0) {
          this.close();
        } else if (this.cursor < this.line.length) {
          this._deleteRight();
        }
        break;
      case 'u':
        this.cursor = 0;
        this.line = '';
        this._refreshLine();
        break;
      case 'k':
        this._deleteLineRight();
        break;
      case 'a':
        this._moveCursor(-Infinity);
        break;
      case 'e':
        this._moveCursor(+Infinity);
        break;
      case 'b':
        this._moveCursor(-1);
        break;
      case 'f':
        this._moveCursor(+1);
        break;
      case 'l':
        cursorTo(this.output, 0, 0);
        clearScreenDown(this.output);
        this._refreshLine();
        break;
      case 'n':
        this._historyNext();
        break;
      case 'p':
        this._historyPrev();
        break;
      case 'z':
        this._suspend();
        break;
      case 'w':
      case 'backspace':
        this._deleteWordLeft();
        break;
      case 'delete':
        this._deleteWordRight();
        break;
      case 'left':
        this._wordLeft();
        break;
      case 'right':
        this._wordRight();
        break;
    }
  } else if (key.meta) {
    switch (key.name) {
      case 'b':
        this._wordLeft();
        break;
      case 'f':
        this._wordRight();
        break;
      case 'd':
      case 'delete':
        this._deleteWordRight();
        break;
      case 'backspace':
        this._deleteWordLeft();
        break;
    }
  } else {
    // A carriage return waits for the line feed of its pair only up to the next key.
    if (this._sawReturnAt && key.name !== 'enter') this._sawReturnAt = 0;

    switch (key.name) {
      case 'return':
        this._sawReturnAt = Date.now();
        this._line();
        break;
      case 'enter':
        if (this._sawReturnAt === 0 || Date.now() - this._sawReturnAt > this.crlfDelay) {
          this._line();
        }
        this._sawReturnAt = 0;
        break;
      case 'backspace':
        this._deleteLeft();
        break;
      case 'delete':
        this._deleteRight();
        break;
      case 'left':
        this._moveCursor(-1);
        break;
      case 'right':
        this._moveCursor(+1);
        break;
      case 'home':
        this._moveCursor(-Infinity);
        break;
      case 'end':
        this._moveCursor(+Infinity);
        break;
      case 'up':
        this._historyPrev();
        break;
      case 'down':
        this._historyNext();
        break;
      case 'tab':
        if (typeof this.completer === 'function' && this.isCompletionEnabled) {
          this._tabComplete(!!previousKey && previousKey.name === 'tab');
          break;
        }
      // Falls through: a tab inserts itself.
      default:
        if (s instanceof Buffer) s = s.toString('utf-8');
        if (typeof s === 'string' && s) {
          const lines = s.split(/\r\n|\n|\r/);
          for (let i = 0; i < lines.length; i++) {
            if (i > 0) this._line();
            this._insertString(lines[i]);
          }
        }
    }
  }
};

function createInterface(input, output, completer, terminal) {
  return new Interface(input, output, completer, terminal);
}

module.exports = {
  Interface,
  clearLine,
  clearScreenDown,
  createInterface,
  cursorTo,
  emitKeypressEvents,
  moveCursor,
};
