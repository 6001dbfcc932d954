'use strict';

// Terminal input and output helpers of readline: the decoder that turns key sequences into
// keypress events, the control sequences that move the cursor and clear the screen, and the
// display width of text.

const { ERR_INVALID_CURSOR_POS } = require('internal/errors').codes;

// Loaded on first use.
let StringDecoder;
let icu;

const kEscape = '\x1b';
const kEscapeCodeTimeout = 500;
const KEYPRESS_DECODER = Symbol('keypress-decoder');
const ESCAPE_DECODER = Symbol('escape-decoder');

// The control-sequence introducer as a template tag: CSI`2K` is ESC [ 2 K.
function CSI(strings, ...args) {
  let ret = `${kEscape}[`;
  for (let n = 0; n < strings.length; n++) {
    ret += strings[n];
    if (n < args.length) ret += args[n];
  }
  return ret;
}

CSI.kEscape = kEscape;
CSI.kClearToBeginning = CSI`1K`;
CSI.kClearToEnd = CSI`0K`;
CSI.kClearLine = CSI`2K`;
CSI.kClearScreenDown = CSI`0J`;

// ESC or the one-character CSI, any of [ ( ) # ; ?, optional numeric parameters, a final byte.
const ansi = /[\u001b\u009b][[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]/g;

function stripVTControlCharacters(str) {
  return str.replace(ansi, '');
}

function icuBinding() {
  if (icu === undefined) icu = process.binding('icu');
  return icu;
}

// Columns the text takes on a terminal; an integer is one code point.
function getStringWidth(str, options) {
  const ambiguousAsFullWidth = Boolean(options && options.ambiguousAsFullWidth);
  const expandEmojiSequence = Boolean(options && options.expandEmojiSequence);
  if (!Number.isInteger(str)) str = stripVTControlCharacters(String(str));
  return icuBinding().getStringWidth(str, ambiguousAsFullWidth, expandEmojiSequence);
}

function isFullWidthCodePoint(code, options) {
  if (typeof code !== 'number') return false;
  return getStringWidth(code, options) === 2;
}

// Key names by the code of an escape sequence, with the modifier a code implies by itself.
const kKeyCodes = new Map();
function keys(name, codes, shiftCodes = [], ctrlCodes = []) {
  for (const code of codes) kKeyCodes.set(code, { name });
  for (const code of shiftCodes) kKeyCodes.set(code, { name, shift: true });
  for (const code of ctrlCodes) kKeyCodes.set(code, { name, ctrl: true });
}
// xterm and rxvt function keys, the Linux console's, and the Cygwin ones.
keys('f1', ['OP', '[11~', '[[A']);
keys('f2', ['OQ', '[12~', '[[B']);
keys('f3', ['OR', '[13~', '[[C']);
keys('f4', ['OS', '[14~', '[[D']);
keys('f5', ['[[E', '[15~']);
keys('f6', ['[17~']);
keys('f7', ['[18~']);
keys('f8', ['[19~']);
keys('f9', ['[20~']);
keys('f10', ['[21~']);
keys('f11', ['[23~']);
keys('f12', ['[24~']);
// Cursor keys: the normal and application forms, and rxvt's shifted and controlled ones.
keys('up', ['[A', 'OA'], ['[a'], ['Oa']);
keys('down', ['[B', 'OB'], ['[b'], ['Ob']);
keys('right', ['[C', 'OC'], ['[c'], ['Oc']);
keys('left', ['[D', 'OD'], ['[d'], ['Od']);
keys('clear', ['[E', 'OE'], ['[e'], ['Oe']);
keys('end', ['[F', 'OF', '[4~', '[8~'], ['[8$'], ['[8^']);
keys('home', ['[H', 'OH', '[1~', '[7~'], ['[7$'], ['[7^']);
keys('insert', ['[2~'], ['[2$'], ['[2^']);
keys('delete', ['[3~'], ['[3$'], ['[3^']);
keys('pageup', ['[5~', '[[5~'], ['[5$'], ['[5^']);
keys('pagedown', ['[6~', '[[6~'], ['[6$'], ['[6^']);
keys('tab', [], ['[Z']);

const isDigit = (ch) => ch >= '0' && ch <= '9';

// Decodes the characters fed to it one at a time into keypress events on the stream.
function* emitKeys(stream) {
  while (true) {
    let ch = yield;
    let s = ch;
    let escaped = false;
    const key = {
      sequence: null,
      name: undefined,
      ctrl: false,
      meta: false,
      shift: false
    };

    if (ch === kEscape) {
      escaped = true;
      s += (ch = yield);
      // Some terminals double the ESC of a sequence; the second one adds nothing.
      if (ch === kEscape) s += (ch = yield);
    }

    if (escaped && (ch === 'O' || ch === '[')) {
      let code = ch;
      let modifier = 0;

      if (ch === 'O') {
        // SS3 form: a letter, possibly after a one-digit modifier.
        s += (ch = yield);
        if (isDigit(ch)) {
          modifier = (ch >> 0) - 1;
          s += (ch = yield);
        }
        code += ch;
      } else {
        // CSI form: up to two digits of key number, an optional ';' and modifier digit, then a
        // final letter or one of ~ ^ $ (the last two from rxvt). The Linux console adds a
        // second '['.
        s += (ch = yield);
        if (ch === '[') {
          code += ch;
          s += (ch = yield);
        }

        const cmdStart = s.length - 1;
        if (isDigit(ch)) {
          s += (ch = yield);
          if (isDigit(ch)) s += (ch = yield);
        }
        if (ch === ';') {
          s += (ch = yield);
          if (isDigit(ch)) s += (ch = yield);
        }

        const cmd = s.slice(cmdStart);
        let match;
        if ((match = /^(\d\d?)(;(\d))?([~^$])$/.exec(cmd))) {
          code += match[1] + match[4];
          modifier = (match[3] || 1) - 1;
        } else if ((match = /^((\d;)?(\d))?([A-Za-z])$/.exec(cmd))) {
          code += match[4];
          modifier = (match[3] || 1) - 1;
        } else {
          code += cmd;
        }
      }

      // The modifier, less one, is a bit set: 1 shift, 2 and 8 the two alt keys, 4 ctrl.
      key.ctrl = !!(modifier & 4);
      key.meta = !!(modifier & 10);
      key.shift = !!(modifier & 1);
      key.code = code;

      const known = kKeyCodes.get(code);
      if (known) {
        key.name = known.name;
        if (known.shift) key.shift = true;
        if (known.ctrl) key.ctrl = true;
      } else {
        key.name = 'undefined';
      }
    } else if (ch === '\r') {
      key.name = 'return';
    } else if (ch === '\n') {
      key.name = 'enter';
    } else if (ch === '\t') {
      key.name = 'tab';
    } else if (ch === '\b' || ch === '\x7f') {
      key.name = 'backspace';
      key.meta = escaped;
    } else if (ch === kEscape) {
      key.name = 'escape';
      key.meta = escaped;
    } else if (ch === ' ') {
      key.name = 'space';
      key.meta = escaped;
    } else if (!escaped && ch <= '\x1a') {
      // Codes 1 to 26 are ctrl+a to ctrl+z.
      key.name = String.fromCharCode(ch.charCodeAt(0) + 'a'.charCodeAt(0) - 1);
      key.ctrl = true;
    } else if (/^[0-9A-Za-z]$/.test(ch)) {
      key.name = ch.toLowerCase();
      key.shift = /^[A-Z]$/.test(ch);
      key.meta = escaped;
    } else if (escaped) {
      // Meta and a character; the empty text is the escape time-out of a lone ESC.
      key.name = ch.length ? undefined : 'escape';
      key.meta = true;
    }

    key.sequence = s;

    if (s.length !== 0 && (key.name !== undefined || escaped)) {
      stream.emit('keypress', escaped ? undefined : s, key);
    } else if (s.length === 1) {
      // A printable character without a name of its own.
      stream.emit('keypress', s, key);
    }
    // Anything else is a broken sequence and emits nothing.
  }
}

// Makes the stream emit keypress events from its data, while it has keypress listeners.
function emitKeypressEvents(stream, iface) {
  if (stream[KEYPRESS_DECODER]) return;

  if (StringDecoder === undefined) StringDecoder = require('string_decoder').StringDecoder;
  stream[KEYPRESS_DECODER] = new StringDecoder('utf8');

  stream[ESCAPE_DECODER] = emitKeys(stream);
  stream[ESCAPE_DECODER].next();

  // A lone ESC (or an unfinished sequence) is finished after a moment of silence.
  const escapeCodeTimeout = () => stream[ESCAPE_DECODER].next('');
  let timeoutId;

  function onData(b) {
    if (stream.listenerCount('keypress') === 0) {
      // Detach until someone listens for keypresses again.
      stream.removeListener('data', onData);
      stream.on('newListener', onNewListener);
      return;
    }

    const r = stream[KEYPRESS_DECODER].write(b);
    if (!r) return;

    clearTimeout(timeoutId);
    if (iface) iface._sawKeyPress = r.length === 1;

    for (let i = 0; i < r.length; i++) {
      // A tab inside pasted text does not complete.
      if (r[i] === '\t' && typeof r[i + 1] === 'string' && iface) iface.isCompletionEnabled = false;

      try {
        stream[ESCAPE_DECODER].next(r[i]);
        if (r[i] === kEscape && i + 1 === r.length)
          timeoutId = setTimeout(escapeCodeTimeout, kEscapeCodeTimeout);
      } catch (err) {
        // An exception from a keypress listener leaves the generator finished; replace it.
        stream[ESCAPE_DECODER] = emitKeys(stream);
        stream[ESCAPE_DECODER].next();
        throw err;
      } finally {
        if (iface) iface.isCompletionEnabled = true;
      }
    }
  }

  function onNewListener(event) {
    if (event === 'keypress') {
      stream.on('data', onData);
      stream.removeListener('newListener', onNewListener);
    }
  }

  if (stream.listenerCount('keypress') > 0) stream.on('data', onData);
  else stream.on('newListener', onNewListener);
}

// Moves the cursor to column x (and row y), counted from 0.
function cursorTo(stream, x, y) {
  if (stream === null || stream === undefined) return;

  if (typeof x !== 'number' && typeof y !== 'number') return;

  if (typeof x !== 'number') throw new ERR_INVALID_CURSOR_POS();

  if (typeof y !== 'number') stream.write(CSI`${x + 1}G`);
  else stream.write(CSI`${y + 1};${x + 1}H`);
}

// Moves the cursor relative to where it is.
function moveCursor(stream, dx, dy) {
  if (stream === null || stream === undefined) return;

  if (dx < 0) stream.write(CSI`${-dx}D`);
  else if (dx > 0) stream.write(CSI`${dx}C`);

  if (dy < 0) stream.write(CSI`${-dy}A`);
  else if (dy > 0) stream.write(CSI`${dy}B`);
}

// Clears to the left of the cursor (dir < 0), to its right (dir > 0), or the whole line.
function clearLine(stream, dir) {
  if (stream === null || stream === undefined) return;

  if (dir < 0) stream.write(CSI.kClearToBeginning);
  else if (dir > 0) stream.write(CSI.kClearToEnd);
  else stream.write(CSI.kClearLine);
}

// Clears from the cursor to the end of the screen.
function clearScreenDown(stream) {
  if (stream === null || stream === undefined) return;

  stream.write(CSI.kClearScreenDown);
}

module.exports = {
  clearLine,
  clearScreenDown,
  cursorTo,
  emitKeypressEvents,
  emitKeys,
  getStringWidth,
  isFullWidthCodePoint,
  kEscapeCodeTimeout,
  moveCursor,
  stripVTControlCharacters,
  CSI
};
