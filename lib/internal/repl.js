'use strict';

// The interactive REPL as the command line makes it: options from the environment, and a
// history kept in a file (newest entry first, one a line) across sessions.

const { Interface } = require('readline');
const REPL = require('repl');
const path = require('path');
const fs = require('fs');
const os = require('os');
const util = require('util');
const { Buffer } = require('buffer');

const debug = util.debuglog('repl');

module.exports = Object.create(REPL);
module.exports.createInternalRepl = createRepl;

// Lines entered within this time are written to the history file together.
const kDebounceHistoryMS = 15;

function createRepl(env, opts, cb) {
  if (typeof opts === 'function') {
    cb = opts;
    opts = null;
  }
  opts = Object.assign({
    ignoreUndefined: false,
    terminal: process.stdout.isTTY,
    useGlobal: true,
    breakEvalOnSigint: true,
  }, opts);

  if (parseInt(env.ZELK_NO_READLINE)) opts.terminal = false;
  if (parseInt(env.ZELK_DISABLE_COLORS) || env.TERM === 'dumb') opts.useColors = false;

  opts.replMode = {
    strict: REPL.REPL_MODE_STRICT,
    sloppy: REPL.REPL_MODE_SLOPPY,
  }[String(env.ZELK_REPL_MODE).toLowerCase().trim()] || REPL.REPL_MODE_SLOPPY;

  const historySize = Number(env.ZELK_REPL_HISTORY_SIZE);
  opts.historySize = historySize > 0 ? historySize : 1000;

  const repl = REPL.start(opts);
  if (opts.terminal) {
    setupHistory(repl, env.ZELK_REPL_HISTORY, cb);
    return;
  }
  repl._historyPrev = _replHistoryMessage;
  cb(null, repl);
}

// Shown on the first Up key when the history is not persisted.
function disableHistory(repl, message) {
  if (message) {
    repl._writeToOutput(message);
    repl._refreshLine();
  }
  repl._historyPrev = _replHistoryMessage;
}

function setupHistory(repl, historyPath, ready) {
  if (typeof historyPath === 'string') historyPath = historyPath.trim();

  if (historyPath === '') {
    disableHistory(repl);
    ready(null, repl);
    return;
  }

  if (!historyPath) {
    try {
      historyPath = path.join(os.homedir(), '.zelk_repl_history');
    } catch (err) {
      disableHistory(repl, '\nError: Could not get the home directory.\n' +
                           'REPL session history will not be persisted.\n');
      debug(err.stack);
      ready(null, repl);
      return;
    }
  }

  let timer = null;
  let writing = false;
  let pending = false;
  // Input waits until the history is in.
  repl.pause();
  // The file is the user's own: it may hold secrets typed at the prompt.
  fs.open(historyPath, 'a+', 0o600, oninit);

  function oninit(err, hnd) {
    if (err) {
      debug(err.stack);
      disableHistory(repl, '\nError: Could not open history file.\n' +
                           'REPL session history will not be persisted.\n');
      repl.resume();
      ready(null, repl);
      return;
    }
    fs.close(hnd, onclose);
  }

  function onclose(err) {
    if (err) {
      ready(err);
      return;
    }
    fs.readFile(historyPath, 'utf8', onread);
  }

  function onread(err, data) {
    if (err) {
      ready(err);
      return;
    }
    repl.history = data ? data.split(/[\n\r]+/, repl.historySize) : [];
    fs.open(historyPath, 'r+', onhandle);
  }

  function onhandle(err, hnd) {
    if (err) {
      ready(err);
      return;
    }
    fs.ftruncate(hnd, 0, () => {
      repl._historyHandle = hnd;
      repl.on('line', online);
      // What was read is written back, capped to the history size.
      repl.once('flushHistory', () => {
        repl.resume();
        ready(null, repl);
      });
      flushHistory();
    });
  }

  function online() {
    repl._flushing = true;
    if (timer) clearTimeout(timer);
    timer = setTimeout(flushHistory, kDebounceHistoryMS);
  }

  function flushHistory() {
    timer = null;
    if (writing) {
      pending = true;
      return;
    }
    writing = true;
    const historyData = repl.history.join(os.EOL);
    fs.write(repl._historyHandle, historyData, 0, 'utf8', (err) => {
      // The file ends where the history ends, so no older text stays behind it.
      fs.ftruncate(repl._historyHandle, Buffer.byteLength(historyData), onwritten);
    });
  }

  function onwritten() {
    // Write errors are ignored: the REPL goes on without the file.
    writing = false;
    if (pending) {
      pending = false;
      online();
      return;
    }
    repl._flushing = Boolean(timer);
    if (!repl._flushing) repl.emit('flushHistory');
  }
}

function _replHistoryMessage() {
  if (this.history.length === 0) {
    this._writeToOutput('\nPersistent history support disabled. ' +
                        'Set the ZELK_REPL_HISTORY environment\nvariable to ' +
                        'a valid, user-writable path to enable.\n');
    this._refreshLine();
  }
  this._historyPrev = Interface.prototype._historyPrev;
  return this._historyPrev();
}
