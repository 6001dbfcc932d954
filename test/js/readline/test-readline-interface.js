// readline's Interface on streams made here: line splitting (CR LF across chunks and its delay,
// the unterminated last line, questions), and the line editor on a fake terminal (editing and
// word keys, history, CR LF, signals, tab completion, display positions of wide characters),
// the option errors, and bytes that must neither throw nor hang.
'use strict';
const assert = require('assert');
const EventEmitter = require('events');
const readline = require('readline');
const internal = require('internal/readline');

// An input the test feeds synchronously; a terminal when `tty`.
class Input extends EventEmitter {
  constructor(tty) {
    super();
    if (tty) {
      this.isTTY = true;
      this.isRaw = false;
    }
    this.paused = false;
  }
  setRawMode(mode) {
    this.isRaw = mode;
  }
  pause() {
    this.paused = true;
  }
  resume() {
    this.paused = false;
  }
  feed(...chunks) {
    for (const c of chunks) this.emit('data', Buffer.isBuffer(c) ? c : Buffer.from(c));
  }
}

class Output extends EventEmitter {
  constructor(columns) {
    super();
    this.isTTY = true;
    this.columns = columns;
    this.text = '';
  }
  write(s) {
    this.text += s;
  }
}

// A line editor on a fake terminal; its lines collect in `lines`.
function editor(options = {}) {
  const input = new Input(true);
  const output = new Output(options.columns || 80);
  const rl = readline.createInterface(Object.assign({ input, output }, options));
  const lines = [];
  rl.on('line', (l) => lines.push(l));
  return { rl, input, output, lines };
}

// A line splitter over a plain input.
function splitter(options = {}) {
  const input = new Input(false);
  const rl = readline.createInterface(Object.assign({ input }, options));
  const lines = [];
  rl.on('line', (l) => lines.push(l));
  return { rl, input, lines };
}

{
  // The module's terminal functions are internal/readline's, the ones tty and console use.
  for (const name of ['clearLine', 'clearScreenDown', 'cursorTo', 'emitKeypressEvents',
                      'moveCursor']) {
    assert.strictEqual(readline[name], internal[name], name);
  }
  const { input } = splitter();
  assert.ok(readline.Interface(input) instanceof readline.Interface);
}

{
  // A carriage return ending one chunk and a line feed starting the next are one ending when
  // they come within the delay; later, the line feed ends an empty line.
  const near = splitter();
  near.input.feed('a\r', '\nb\n');
  assert.deepStrictEqual(near.lines, ['a', 'b']);

  const far = splitter();
  far.input.feed('a\r');
  far.rl._sawReturnAt -= 200;
  far.input.feed('\nb\n');
  assert.deepStrictEqual(far.lines, ['a', '', 'b']);

  const mixed = splitter();
  mixed.input.feed('one\r\ntwo\rthr', 'ee\n\nfo', Buffer.from([0xc3]), Buffer.from([0xa9, 0x0a]),
                   Buffer.from([0xff, 0x0a]));
  assert.deepStrictEqual(mixed.lines, ['one', 'two', 'three', '', 'fo\u00e9', '\ufffd']);

  for (const [given, used] of [[50, 100], [500, 500], [undefined, 100], [0, 100]]) {
    assert.strictEqual(splitter({ crlfDelay: given }).rl.crlfDelay, used, String(given));
  }
}

{
  // The input's end delivers the unterminated last line as a 'line' event even with a
  // question pending, then closes.
  const { rl, input, lines } = splitter();
  const events = [];
  rl.question('? ', (answer) => events.push(answer));
  input.feed('first\n');
  rl.question('? ', () => assert.fail('the question got the last line'));
  rl.on('close', () => events.push('close'));
  input.feed('last');
  assert.deepStrictEqual(lines, []);
  input.emit('end');
  assert.deepStrictEqual(lines, ['last']);
  assert.deepStrictEqual(events, ['first', 'close']);
  assert.strictEqual(input.listenerCount('data'), 0);
}

{
  // A question writes its prompt, takes the next line, and restores the prompt.
  const input = new Input(false);
  const output = new Output();
  const rl = readline.createInterface({ input, output, prompt: '$ ', terminal: false });
  const answers = [];
  rl.question('name? ', (a) => answers.push(a));
  rl.question('ignored? ', () => assert.fail('a second question while one is pending'));
  input.feed('zelk\n');
  assert.deepStrictEqual(answers, ['zelk']);
  assert.strictEqual(rl._prompt, '$ ');
  rl.prompt();
  assert.strictEqual(output.text, 'name? name? $ ');
}

{
  // Bad options.
  const input = new Input(false);
  assert.throws(() => readline.createInterface({ input, completer: 'yes' }),
                { code: 'ERR_INVALID_OPT_VALUE', name: 'TypeError [ERR_INVALID_OPT_VALUE]',
                  message: 'The value "yes" is invalid for option "completer"' });
  for (const size of [-1, NaN, '10']) {
    assert.throws(() => readline.createInterface({ input, historySize: size }),
                  { code: 'ERR_INVALID_OPT_VALUE', name: 'RangeError [ERR_INVALID_OPT_VALUE]' },
                  String(size));
  }
  const { rl } = splitter();
  assert.throws(() => rl._writeToOutput(5), { code: 'ERR_INVALID_ARG_TYPE' });
}

{
  // Editing keys, each case from an empty line: [keys, line, cursor].
  const ESC = '\x1b';
  const cases = [
    ['abc' + ESC + '[D' + ESC + '[DX', 'aXbc', 2],
    ['abc\x01Z\x05!', 'Zabc!', 5],
    ['abc\x02\x02\x06Y', 'abYc', 3],
    ['abc' + ESC + '[H<' + ESC + '[F>', '<abc>', 5],
    ['abcd\x7f\x08', 'ab', 2],
    ['abcd\x01' + ESC + '[3~\x04', 'cd', 0],
    ['abc\x04', 'abc', 3],
    ['foo bar baz' + ESC + 'b', 'foo bar baz', 8],
    ['foo bar baz' + ESC + 'b' + ESC + 'b' + ESC + '[1;5D', 'foo bar baz', 0],
    ['foo bar baz\x01' + ESC + '[1;5C' + ESC + 'f', 'foo bar baz', 8],
    ['a.b..c' + ESC + 'b' + ESC + 'b', 'a.b..c', 3],
    ['foo bar\x17', 'foo ', 4],
    ['foo bar\x17\x17', '', 0],
    ['foo bar\x01' + ESC + 'd', 'bar', 0],
    ['foo  !!bar\x01' + ESC + 'f' + ESC + 'd', 'foo  bar', 5],
    ['foo bar' + ESC + '\x7f', 'foo ', 4],
    ['hello world\x02\x02\x02\x0b', 'hello wo', 8],
    ['hello world\x15', '', 0],
    ['abc\x1b[1;5H', 'abc', 3],
    ['x' + ESC + '[z' + ESC + 'OZ' + ESC + '[99~' + ESC, 'x', 1],
    ['\u00e9\u4e2d\ud83d\ude00', '\u00e9\u4e2d\ud83d\ude00', 4],
  ];
  for (const [keys, line, cursor] of cases) {
    const { rl, input } = editor();
    input.feed(keys);
    assert.deepStrictEqual([rl.line, rl.cursor], [line, cursor], JSON.stringify(keys));
  }
}

{
  // ctrl+l clears the screen and draws the line at the top; ctrl+a moves the terminal's
  // cursor by the width of what it passed.
  const { input, output } = editor({ prompt: '> ' });
  input.feed('\u4e2dab');
  output.text = '';
  input.feed('\x01');
  assert.strictEqual(output.text, '\x1b[4D');
  output.text = '';
  input.feed('\x0c');
  assert.strictEqual(output.text, '\x1b[1;1H\x1b[0J\x1b[1G\x1b[0J> \u4e2dab\x1b[3G');
}

{
  // History: newest first, at most historySize lines, no line twice in a row, no blank lines;
  // with removeHistoryDuplicates an older copy goes.
  const small = editor({ historySize: 2 });
  small.input.feed('x\ry\rz\r');
  assert.deepStrictEqual(small.rl.history, ['z', 'y']);
  small.input.feed('z\r   \r');
  assert.deepStrictEqual(small.rl.history, ['z', 'y']);
  assert.deepStrictEqual(small.lines, ['x', 'y', 'z', 'z', '   ']);

  const dedup = editor({ removeHistoryDuplicates: true });
  dedup.input.feed('x\ry\rx\r');
  assert.deepStrictEqual(dedup.rl.history, ['x', 'y']);

  const none = editor({ historySize: 0 });
  none.input.feed('x\r');
  assert.deepStrictEqual([none.rl.history, none.lines], [[], ['x']]);

  // Up and down walk it; below the newest is an empty line again.
  const walk = editor();
  walk.input.feed('one\rtwo\r');
  const seen = [];
  for (const key of ['[A', '[A', '[A', '[B', '[B', '[B']) {
    walk.input.feed('\x1b' + key);
    seen.push(`${walk.rl.line}@${walk.rl.cursor}`);
  }
  assert.deepStrictEqual(seen, ['two@3', 'one@3', 'one@3', 'two@3', '@0', '@0']);
  walk.input.feed('\x10\x10\x0e');
  assert.strictEqual(walk.rl.line, 'two');
}

{
  // CR LF in one chunk or two is one Enter; a line feed long after its carriage return is one
  // of its own.
  const { rl, input, lines } = editor();
  input.feed('a\r\n', 'b\r', '\n');
  assert.deepStrictEqual(lines, ['a', 'b']);
  input.feed('c\r');
  rl._sawReturnAt -= 1000;
  input.feed('\n');
  assert.deepStrictEqual(lines, ['a', 'b', 'c', '']);
}

{
  // ctrl+c closes an interface nobody listens to for SIGINT; with a listener it keeps the
  // line. ctrl+d closes an empty line only.
  const quiet = editor();
  let closed = 0;
  quiet.rl.on('close', () => closed++);
  quiet.input.feed('abc\x03');
  assert.strictEqual(closed, 1);
  assert.strictEqual(quiet.input.isRaw, false);
  quiet.rl.close();
  assert.strictEqual(closed, 1);

  const heard = editor();
  let sigints = 0;
  heard.rl.on('SIGINT', () => sigints++);
  heard.input.feed('abc\x03');
  assert.deepStrictEqual([sigints, heard.rl.line, heard.rl.closed], [1, 'abc', undefined]);
  heard.input.feed('\x04');
  assert.strictEqual(heard.rl.closed, undefined);
  heard.input.feed('\x15\x04');
  assert.strictEqual(heard.rl.closed, true);

  // ctrl+z with a SIGTSTP listener is only that event.
  const stopped = editor();
  let stops = 0;
  stopped.rl.on('SIGTSTP', () => stops++);
  stopped.input.feed('\x1a');
  assert.strictEqual(stops, 1);
}

{
  // Tab completion: one tab inserts what all completions share; two in a row list them, padded
  // to the longest plus two; a pasted tab is text. A completer's error abandons that
  // completion only.
  const calls = [];
  const words = ['alpha', 'alpine', 'beta'];
  const { rl, input, output } = editor({
    columns: 40,
    completer(line) {
      calls.push(line);
      return [words.filter((w) => w.startsWith(line)), line];
    },
  });
  input.feed('al\t');
  assert.strictEqual(rl.line, 'alp');
  output.text = '';
  input.feed('\t');
  assert.ok(output.text.startsWith('\r\nalpha   alpine  \r\n\r\n'), JSON.stringify(output.text));
  assert.strictEqual(rl.line, 'alp');
  rl.line = '';
  rl.cursor = 0;
  input.feed('ab\tcd');
  assert.strictEqual(rl.line, 'ab\tcd');
  assert.deepStrictEqual(calls, ['al', 'alp']);

  const failing = editor({ completer: (line, cb) => cb(new Error('no completions today')) });
  failing.input.feed('x', '\t', '\t', 'y\r');
  assert.deepStrictEqual(failing.lines, ['xy']);
  assert.strictEqual(failing.rl.paused, false);

  // Groups separated by empty entries, one column when the output has no width.
  const grouped = editor({ completer: () => [['a1', 'a2', '', 'b1'], 'z'] });
  grouped.output.columns = undefined;
  grouped.input.feed('\t');
  grouped.output.text = '';
  grouped.input.feed('\t');
  assert.ok(grouped.output.text.startsWith('\r\na1\r\na2\r\n\r\nb1\r\n\r\n'),
            JSON.stringify(grouped.output.text));
}

{
  // Display positions on a 10-column terminal: a full-width character that would straddle the
  // edge starts the next row, and so does the cursor standing on it.
  const { rl, input } = editor({ columns: 10, prompt: '> ' });
  assert.deepStrictEqual(rl._getDisplayPos('> abcdefg\u4e2d'), { cols: 2, rows: 1 });
  assert.deepStrictEqual(rl._getDisplayPos('abcdefghij'), { cols: 0, rows: 1 });
  assert.deepStrictEqual(rl._getDisplayPos('ab\ncd\x1b[31m\u4e2d'), { cols: 4, rows: 1 });
  input.feed('abcdefg\u4e2d');
  assert.deepStrictEqual(rl._getCursorPos(), { cols: 2, rows: 1 });
  input.feed('\x1b[D');
  assert.deepStrictEqual(rl._getCursorPos(), { cols: 0, rows: 1 });
  input.feed('\x1b[D');
  assert.deepStrictEqual(rl._getCursorPos(), { cols: 8, rows: 0 });
  assert.strictEqual(rl.columns, 10);
  assert.strictEqual(splitter().rl.columns, Infinity);
}

{
  // Pause and resume reach the input once each; close pauses and leaves raw mode.
  const { rl, input } = editor();
  assert.strictEqual(input.isRaw, true);
  const events = [];
  for (const e of ['pause', 'resume', 'close']) rl.on(e, () => events.push(e));
  rl.pause();
  rl.pause();
  assert.strictEqual(input.paused, true);
  rl.write('typed');
  assert.strictEqual(rl.line, 'typed');
  rl.close();
  assert.deepStrictEqual(events, ['pause', 'resume', 'pause', 'close']);
  assert.strictEqual(input.isRaw, false);
  assert.strictEqual(input.listenerCount('keypress'), 0);
}

{
  // Without an output the editor still reads and delivers lines.
  const input = new Input(true);
  const rl = readline.createInterface({ input, terminal: true });
  const lines = [];
  rl.on('line', (l) => lines.push(l));
  input.feed('no output\r');
  assert.deepStrictEqual(lines, ['no output']);
}

{
  // Any bytes, in any chunks, are decoded or ignored: nothing throws, and a long line is
  // neither lost nor slow.
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const { rl, input } = editor({ columns: 13, completer: (line) => [[line + 'x'], line] });
  rl.on('SIGINT', () => {});
  rl.on('SIGTSTP', () => {});
  for (let i = 0; i < 300; i++) {
    const chunk = Buffer.alloc(1 + Math.floor(random() * 12));
    for (let j = 0; j < chunk.length; j++) {
      chunk[j] = random() < 0.2 ? 0x1b : random() < 0.1 ? 0xd8 + j : Math.floor(random() * 256);
    }
    input.feed(chunk);
  }
  rl.write('\ud800\udfff\udbff end');

  const long = editor();
  const start = Date.now();
  long.input.feed('x'.repeat(10000) + '\r');
  assert.strictEqual(long.lines[0].length, 10000);
  assert.ok(Date.now() - start < 10000, 'a long line takes no quadratic walk of widths');
  const words = editor();
  words.input.feed('ab '.repeat(5000) + '\x17\x1bb\x1bb');
  assert.strictEqual(words.rl.line.length, 14997);
  assert.strictEqual(words.rl.cursor, 14991);
}
