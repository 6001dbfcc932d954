'use strict';
// Watchers: watchFile's polling watcher per resolved path with its change records, and watch's
// file-event watcher with its change, error and close events.
const assert = require('assert');
const { Buffer } = require('buffer');
const fs = require('fs');
const { StatWatcher, FSWatcher } = require('internal/fs/watchers');
const { memfs } = process.binding('fs');
memfs.hostFallback = false;
const run = () => harness.runLoop();

// watchFile: one watcher per resolved path; changes report the current and previous Stats.
{
  memfs.reset({ '/cwd/a': 'one' });
  const savedCwd = process.cwd;
  process.cwd = () => '/cwd';
  try {
    const seen = [];
    const first = (cur, prev) => seen.push(['first', cur.size, prev.size]);
    const second = (cur, prev) => seen.push(['second', cur.size, prev.size]);
    const w1 = fs.watchFile('a', { interval: 10 }, first);
    const w2 = fs.watchFile('./a', second);
    assert.strictEqual(w1, w2);
    assert(w1 instanceof StatWatcher);
    setTimeout(() => fs.writeFileSync('/cwd/a', 'three'), 15);
    setTimeout(() => fs.unlinkSync('/cwd/a'), 35);
    setTimeout(() => {
      // No listener given: all go, and the watcher stops.
      fs.unwatchFile('a');
    }, 60);
    let stopped = 0;
    w1.on('stop', () => stopped++);
    run();
    assert.deepStrictEqual(seen, [['first', 5, 3], ['second', 5, 3], ['first', 0, 5], ['second', 0, 5]]);
    assert.strictEqual(stopped, 1);
    assert.strictEqual(w1._handle, null);
    // A later watchFile makes a new watcher.
    const w3 = fs.watchFile('/cwd/a', { persistent: false }, () => {});
    assert.notStrictEqual(w3, w1);
    fs.unwatchFile('/cwd/a', () => {});
    assert.notStrictEqual(w3._handle, null);
    fs.unwatchFile('/cwd/a');
    assert.strictEqual(w3._handle, null);
    fs.unwatchFile('/cwd/never');
  } finally {
    process.cwd = savedCwd;
  }
}

// A deleted file reports all-zero current Stats beside the previous ones.
{
  memfs.reset({ '/w/f': 'abc' });
  const changes = [];
  const w = fs.watchFile('/w/f', { interval: 5, bigint: true }, (cur, prev) => changes.push([cur, prev]));
  setTimeout(() => fs.unlinkSync('/w/f'), 7);
  setTimeout(() => fs.unwatchFile('/w/f'), 20);
  run();
  assert.strictEqual(changes.length, 1);
  const [cur, prev] = changes[0];
  assert.strictEqual(cur.size, 0n);
  assert.strictEqual(cur.mode, 0n);
  assert.strictEqual(cur.ino, 0n);
  assert.strictEqual(prev.size, 3n);
  assert.strictEqual(prev.isFile(), true);
  assert.strictEqual(w._handle, null);
}

// Start checks: a refused start leaves the watcher able to start; a second start does nothing.
{
  memfs.reset({ '/w/f': 'x' });
  const w = new StatWatcher(false);
  assert.throws(() => w.start('/w/f', true, -1), {
    code: 'ERR_OUT_OF_RANGE',
    message: 'The value of "interval" is out of range. It must be >= 0 && < 4294967296. Received -1',
  });
  assert.throws(() => w.start(5, true, 10), { code: 'ERR_INVALID_ARG_TYPE', message: /"filename"/ });
  assert.strictEqual(w._handle, null);
  w.start('/w/f', false, 10);
  const handle = w._handle;
  assert.notStrictEqual(handle, null);
  assert.strictEqual(handle.hasRef(), false);
  w.start('/w/f', true, 10);
  assert.strictEqual(w._handle, handle);
  w.stop();
  w.stop();
  let stops = 0;
  w.on('stop', () => stops++);
  run();
  assert.strictEqual(stops, 1);
}

// watch: 'change' events with the kind and the name; close emits 'close' once.
{
  memfs.reset({ '/d/f': 'x' });
  const events = [];
  const watcher = fs.watch('/d', (type, name) => events.push([type, name]));
  assert(watcher instanceof FSWatcher);
  fs.writeFileSync('/d/f', 'more');
  fs.writeFileSync('/d/new', 'n');
  fs.renameSync('/d/new', '/d/newer');
  run();
  assert.deepStrictEqual(events, [['change', 'f'], ['rename', 'new'], ['change', 'new'],
                                  ['rename', 'new'], ['rename', 'newer']]);
  let closes = 0;
  watcher.on('close', () => closes++);
  watcher.close();
  watcher.close();
  run();
  assert.strictEqual(closes, 1);
  fs.writeFileSync('/d/f', 'after');
  run();
  assert.strictEqual(events.length, 5);

  // Names as Buffers with that encoding; a watch of a file names the file.
  const named = [];
  const onFile = fs.watch('/d/f', { encoding: 'buffer' }, (type, name) => named.push([type, name]));
  fs.writeFileSync('/d/f', 'again');
  run();
  assert.strictEqual(named.length, 1);
  assert.strictEqual(named[0][0], 'change');
  assert(Buffer.isBuffer(named[0][1]) && named[0][1].toString() === 'f');
  onFile.close();
}

// watch failures and close before start.
{
  memfs.reset({ '/d': {} });
  assert.throws(() => fs.watch('/d/none'), (err) => {
    assert.strictEqual(err.code, 'ENOENT');
    assert.strictEqual(err.syscall, 'watch');
    assert.strictEqual(err.filename, '/d/none');
    assert.strictEqual(err.message, "ENOENT: no such file or directory, watch '/d/none'");
    return true;
  });
  assert.throws(() => fs.watch('/d', { encoding: 'nope' }), { code: 'ERR_INVALID_OPT_VALUE_ENCODING' });
  const idle = new FSWatcher();
  let closes = 0;
  idle.on('close', () => closes++);
  idle.close();
  run();
  assert.strictEqual(closes, 0);
  assert.strictEqual(idle._handle.owner, idle);

  // A name the encoding cannot take: the native side reports EINVAL, which ends the watcher.
  const w = fs.watch('/d');
  const errs = [];
  w.on('error', (e) => errs.push(e));
  w.on('close', () => errs.push('close'));
  w._handle.onchange(-22, '', Buffer.from([0xff]));
  run();
  assert.strictEqual(errs.length, 1);
  assert.strictEqual(errs[0].code, 'EINVAL');
  assert.strictEqual(errs[0].syscall, 'watch');
  assert(Buffer.isBuffer(errs[0].filename));
  assert.strictEqual(w._handle, null);
  w.close();
  w.start('/d');
}
