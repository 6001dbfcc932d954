'use strict';
// Watchers on real files: watchFile's polling watcher per resolved path with its change
// records, and watch's file-event watcher with its change, error and close events. Watchers
// that are not persistent are left running at the end: the process must still exit.
const assert = require('assert');
const path = require('path');
const fs = require('fs');
const { StatWatcher, FSWatcher } = require('internal/fs/watchers');
const { populate, series } = require('./fixture');

// Calls `done` once `ready()` holds, polling every few milliseconds.
function waitFor(ready, done) {
  const deadline = Date.now() + 10000;
  (function poll() {
    if (ready()) return done();
    assert(Date.now() < deadline, 'timed out');
    setTimeout(poll, 5);
  })();
}

// watchFile: one watcher per resolved path; changes report the current and previous Stats.
function watchFile(next) {
  const cwd = populate('cwd', { a: 'one' });
  process.chdir(cwd);
  const seen = [];
  const first = (cur, prev) => seen.push(['first', cur.size, prev.size]);
  const second = (cur, prev) => seen.push(['second', cur.size, prev.size]);
  const w1 = fs.watchFile('a', { interval: 10 }, first);
  const w2 = fs.watchFile('./a', second);
  assert.strictEqual(w1, w2);
  assert(w1 instanceof StatWatcher);
  let stopped = 0;
  w1.on('stop', () => stopped++);
  // Time for the watcher's first stat, its baseline.
  setTimeout(() => fs.writeFileSync('a', 'three'), 100);
  waitFor(() => seen.length === 2, () => {
    fs.unlinkSync('a');
    waitFor(() => seen.length === 4, () => {
      assert.deepStrictEqual(seen, [['first', 5, 3], ['second', 5, 3], ['first', 0, 5],
                                    ['second', 0, 5]]);
      // No listener given: all go, and the watcher stops.
      fs.unwatchFile('a');
      assert.strictEqual(w1._handle, null);
      // A later watchFile makes a new watcher.
      const w3 = fs.watchFile(path.join(cwd, 'a'), { persistent: false }, () => {});
      assert.notStrictEqual(w3, w1);
      fs.unwatchFile('a', () => {});
      assert.notStrictEqual(w3._handle, null);
      fs.unwatchFile('a');
      assert.strictEqual(w3._handle, null);
      fs.unwatchFile('never');
      setImmediate(() => {
        assert.strictEqual(stopped, 1);
        next();
      });
    });
  });
}

// A deleted file reports all-zero current Stats beside the previous ones.
function deleted(next) {
  const file = path.join(populate('w', { f: 'abc' }), 'f');
  const changes = [];
  const w = fs.watchFile(file, { interval: 5, bigint: true }, (cur, prev) => changes.push([cur, prev]));
  setTimeout(() => fs.unlinkSync(file), 100);
  waitFor(() => changes.length > 0, () => {
    fs.unwatchFile(file);
    assert.strictEqual(changes.length, 1);
    const [cur, prev] = changes[0];
    assert.strictEqual(cur.size, 0n);
    assert.strictEqual(cur.mode, 0n);
    assert.strictEqual(cur.ino, 0n);
    assert.strictEqual(prev.size, 3n);
    assert.strictEqual(prev.isFile(), true);
    assert.strictEqual(w._handle, null);
    next();
  });
}

// Start checks: a refused start leaves the watcher able to start; a second start does nothing.
function startChecks(next) {
  const file = path.join(populate('s', { f: 'x' }), 'f');
  const w = new StatWatcher(false);
  assert.throws(() => w.start(file, true, -1), {
    code: 'ERR_OUT_OF_RANGE',
    message: 'The value of "interval" is out of range. It must be >= 0 && < 4294967296. Received -1',
  });
  assert.throws(() => w.start(5, true, 10), { code: 'ERR_INVALID_ARG_TYPE', message: /"filename"/ });
  assert.strictEqual(w._handle, null);
  w.start(file, false, 10);
  const handle = w._handle;
  assert.notStrictEqual(handle, null);
  assert.strictEqual(handle.hasRef(), false);
  w.start(file, true, 10);
  assert.strictEqual(w._handle, handle);
  let stops = 0;
  w.on('stop', () => stops++);
  w.stop();
  w.stop();
  setImmediate(() => {
    assert.strictEqual(stops, 1);
    next();
  });
}

// watch: 'change' events with the kind and the name; close emits 'close' once.
const d = populate('d', { f: 'x' });
const has = (events, event) => events.some((e) => e[0] === event[0] && e[1] === event[1]);
function watch(next) {
  const events = [];
  const watcher = fs.watch(d, (type, name) => events.push([type, name]));
  assert(watcher instanceof FSWatcher);
  fs.writeFileSync(path.join(d, 'f'), 'more');
  fs.writeFileSync(path.join(d, 'new'), 'n');
  fs.renameSync(path.join(d, 'new'), path.join(d, 'newer'));
  const expected = [['change', 'f'], ['rename', 'new'], ['change', 'new'], ['rename', 'newer']];
  waitFor(() => expected.every((e) => has(events, e)), () => {
    let closes = 0;
    watcher.on('close', () => closes++);
    watcher.close();
    watcher.close();
    const count = events.length;
    fs.writeFileSync(path.join(d, 'f'), 'after');
    setTimeout(() => {
      assert.strictEqual(closes, 1);
      assert.strictEqual(events.length, count);
      next();
    }, 50);
  });
}

// Names as Buffers with that encoding; a watch of a file names the file.
function watchFileWithBufferNames(next) {
  const named = [];
  const onFile = fs.watch(path.join(d, 'f'), { encoding: 'buffer' },
                          (type, name) => named.push([type, name]));
  fs.writeFileSync(path.join(d, 'f'), 'again');
  waitFor(() => named.length > 0, () => {
    assert.strictEqual(named[0][0], 'change');
    assert(Buffer.isBuffer(named[0][1]) && named[0][1].toString() === 'f');
    onFile.close();
    next();
  });
}

// watch failures and close before start.
function failures(next) {
  const missing = path.join(d, 'none');
  assert.throws(() => fs.watch(missing), (err) => {
    assert.strictEqual(err.code, 'ENOENT');
    assert.strictEqual(err.syscall, 'watch');
    assert.strictEqual(err.filename, missing);
    assert.strictEqual(err.message, `ENOENT: no such file or directory, watch '${missing}'`);
    return true;
  });
  assert.throws(() => fs.watch(d, { encoding: 'nope' }), { code: 'ERR_INVALID_OPT_VALUE_ENCODING' });
  const idle = new FSWatcher();
  let closes = 0;
  idle.on('close', () => closes++);
  idle.close();
  assert.strictEqual(idle._handle.owner, idle);

  // An error from the native side (here a name the encoding could not take) ends the watcher
  // with 'error' and no 'close'.
  const w = fs.watch(d);
  const errs = [];
  w.on('error', (e) => errs.push(e));
  w.on('close', () => errs.push('close'));
  w._handle.onchange(-22, '', Buffer.from([0xff]));
  setTimeout(() => {
    assert.strictEqual(closes, 0);
    assert.strictEqual(errs.length, 1);
    assert.strictEqual(errs[0].code, 'EINVAL');
    assert.strictEqual(errs[0].syscall, 'watch');
    assert(Buffer.isBuffer(errs[0].filename));
    assert.strictEqual(w._handle, null);
    w.close();
    w.start(d);
    next();
  }, 20);
}

// recursive: this platform watches the named directory itself.
function recursive(next) {
  const named = [];
  const w = fs.watch(d, { recursive: true }, (type, name) => named.push(name));
  fs.writeFileSync(path.join(d, 'r'), 'x');
  waitFor(() => named.includes('r'), () => {
    w.close();
    next();
  });
}

// Left running: neither keeps the process alive.
function notPersistent(next) {
  fs.watch(d, { persistent: false }, () => {});
  fs.watchFile(path.join(d, 'f'), { persistent: false, interval: 10 }, () => {});
  next();
}

series(watchFile, deleted, startChecks, watch, watchFileWithBufferNames, failures, recursive,
       notPersistent);
