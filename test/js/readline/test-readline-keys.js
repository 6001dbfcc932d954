// Key decoding: escape sequences, control and meta keys, the escape time-out, pasted tabs,
// listener exceptions; cursor control sequences and display width.
'use strict';
const { Buffer } = require('buffer');
const EventEmitter = require('events');
const {
  emitKeypressEvents, cursorTo, moveCursor, clearLine, clearScreenDown,
  stripVTControlCharacters, getStringWidth, isFullWidthCodePoint, CSI
} = require('internal/readline');
const { check, checkThrows } = require('../common/check');

const show = (text, key) => {
  const flags = ['ctrl', 'meta', 'shift'].filter((f) => key[f]).join('+');
  return `${text === undefined ? '-' : JSON.stringify(text)}:${key.name}` +
         `${flags ? '[' + flags + ']' : ''}${key.code ? '{' + key.code + '}' : ''}`;
};

// Feeds each chunk to a fresh stream; returns its keypress events shown as text.
function decode(chunks) {
  const stream = new EventEmitter();
  const got = [];
  emitKeypressEvents(stream);
  stream.on('keypress', (text, key) => got.push(show(text, key)));
  for (const c of chunks) stream.emit('data', typeof c === 'string' ? Buffer.from(c) : c);
  return got.join(' ');
}

const cases = [
  ['cursor up', ['\x1b[A'], '-:up{[A}'],
  ['ctrl right', ['\x1b[1;5C'], '-:right[ctrl]{[C}'],
  ['shift delete', ['\x1b[3;2~'], '-:delete[shift]{[3~}'],
  ['ctrl f12', ['\x1b[24;5~'], '-:f12[ctrl]{[24~}'],
  ['double escape', ['\x1b\x1b[D'], '-:left{[D}'],
  ['application mode f1', ['\x1bOP'], '-:f1{OP}'],
  ['linux console f1', ['\x1b[[A'], '-:f1{[[A}'],
  ['rxvt shifted up', ['\x1b[a'], '-:up[shift]{[a}'],
  ['rxvt ctrl home', ['\x1b[7^'], '-:home[ctrl]{[7^}'],
  ['shift tab', ['\x1b[Z'], '-:tab[shift]{[Z}'],
  ['unknown sequence', ['\x1b[z'], '-:undefined{[z}'],
  ['ctrl-c', ['\x03'], '"\\u0003":c[ctrl]'],
  ['upper-case letter', ['A'], '"A":a[shift]'],
  ['unnamed printable', ['.'], '".":undefined'],
  ['meta letter', ['\x1bb'], '-:b[meta]'],
  ['return, enter, tab, backspace, space', ['\r\n\t\x7f '],
    '"\\r":return "\\n":enter "\\t":tab "\x7f":backspace " ":space'],
  ['meta backspace', ['\x1b\x7f'], '-:backspace[meta]'],
  ['sequence split over chunks', ['\x1b[', '1;5', 'A'], '-:up[ctrl]{[A}'],
  ['a character outside the BMP gives two events', ['😀'], '"\\ud83d":undefined "\\ude00":undefined'],
  ['a UTF-8 character split over chunks', [Buffer.from([0xc3]), Buffer.from([0xa9])], '"é":undefined'],
];
for (const [name, chunks, expect] of cases) check(decode(chunks), expect, name);

{
  const stream = new EventEmitter();
  const keys = [];
  emitKeypressEvents(stream);
  stream.on('keypress', (text, key) => keys.push(key));
  stream.emit('data', Buffer.from('\x1b\x1b[D'));
  check(keys.length, 1, 'one key');
  check(keys[0].sequence, '\x1b\x1b[D', 'the whole sequence');
  check(Object.keys(keys[0]).join(), 'sequence,name,ctrl,meta,shift,code', 'key fields in order');
}

{
  // A lone escape is a key of its own after half a second of silence.
  const stream = new EventEmitter();
  emitKeypressEvents(stream);
  const got = [];
  const start = Date.now();
  stream.on('keypress', (text, key) => got.push([show(text, key), Date.now() - start]));
  stream.emit('data', Buffer.from('\x1b'));
  setTimeout(() => check(got.length, 0, 'nothing before the time-out'), 400);
  process.on('exit', () => {
    check(got.length, 1, 'one key');
    check(got[0][0], '-:escape[meta]', 'lone escape after the time-out');
    check(got[0][1] >= 450, true, `after the time-out (${got[0][1]} ms)`);
  });
}

{
  // Decoding starts with the first keypress listener, stops while there is none.
  const stream = new EventEmitter();
  emitKeypressEvents(stream);
  emitKeypressEvents(stream);
  stream.emit('data', Buffer.from('a'));
  const got = [];
  const listener = (text) => got.push(text);
  stream.on('keypress', listener);
  stream.emit('data', Buffer.from('b'));
  stream.removeListener('keypress', listener);
  stream.emit('data', Buffer.from('c'));
  check(stream.listenerCount('data'), 0, 'data listener detached');
  stream.on('keypress', listener);
  stream.emit('data', Buffer.from('d'));
  check(got.join(''), 'bd', 'keys only while listened');
}

{
  // A tab inside a pasted chunk turns completion off while it is fed.
  const stream = new EventEmitter();
  const iface = { isCompletionEnabled: true };
  const seen = [];
  emitKeypressEvents(stream, iface);
  stream.on('keypress', (text, key) => {
    if (key.name === 'tab') seen.push(iface.isCompletionEnabled);
  });
  stream.emit('data', Buffer.from('ab\tcd'));
  check(iface._sawKeyPress, false, 'a paste is not one key press');
  stream.emit('data', Buffer.from('\t'));
  check(iface._sawKeyPress, true, 'one key press');
  check(seen.join(), 'false,true', 'completion off only for the pasted tab');
  check(iface.isCompletionEnabled, true, 'enabled again');
}

{
  // A listener exception propagates, and decoding goes on with a fresh decoder.
  const stream = new EventEmitter();
  emitKeypressEvents(stream);
  const got = [];
  let fail = true;
  stream.on('keypress', (text, key) => {
    if (fail) { fail = false; throw new Error('listener'); }
    got.push(key.name);
  });
  let thrown;
  try { stream.emit('data', Buffer.from('x')); } catch (e) { thrown = e.message; }
  check(thrown, 'listener', 'propagated');
  stream.emit('data', Buffer.from('\x1b[B'));
  check(got.join(), 'down', 'decodes after the exception');
}

// Cursor control.
{
  const out = [];
  const stream = { write: (s) => out.push(s.replace(/\x1b/g, 'ESC')) };
  const take = () => out.splice(0).join(' ');
  cursorTo(stream, 3);
  check(take(), 'ESC[4G', 'column only');
  cursorTo(stream, 3, 1);
  check(take(), 'ESC[2;4H', 'row and column');
  cursorTo(stream);
  check(take(), '', 'nothing');
  checkThrows(() => cursorTo(stream, undefined, 1), 'ERR_INVALID_CURSOR_POS', 'row without column');
  moveCursor(stream, -2, 1);
  check(take(), 'ESC[2D ESC[1B', 'left and down');
  moveCursor(stream, 5, -4);
  check(take(), 'ESC[5C ESC[4A', 'right and up');
  moveCursor(stream, 0, 0);
  check(take(), '', 'no move');
  clearLine(stream);
  clearLine(stream, -1);
  clearLine(stream, 1);
  check(take(), 'ESC[2K ESC[1K ESC[0K', 'clear line');
  clearScreenDown(stream);
  check(take(), 'ESC[0J', 'clear screen down');
  for (const fn of [cursorTo, moveCursor, clearLine, clearScreenDown]) fn(null, 1, 1);
  check(CSI`${5}D`, '\x1b[5D', 'CSI with a value');
}

// Control sequences and width.
check(stripVTControlCharacters('\x1b[31mred\x1b[39m \x9b1;2Hx'), 'red x', 'strip');
check(getStringWidth('\u4e00'), 2, 'CJK ideograph');
check(getStringWidth('\x1b[1ma'), 1, 'bold then one letter');
check(getStringWidth(0x4e00), 2, 'a code point');
check(isFullWidthCodePoint(0x4e00), true, 'full width');
check(isFullWidthCodePoint(0x41), false, 'narrow');
check(isFullWidthCodePoint('x'), false, 'not a number');
