'use strict';

// The writable stream for standard output or standard error on a regular file: every write
// goes straight to the descriptor, synchronously, so nothing is lost at exit.

const { Writable } = require('stream');
const util = require('util');
const fs = require('fs');
const { kWriteNow } = require('internal/util');
const { hooksExist } = require('internal/async_hooks');
const binding = process.binding('fs');

function SyncWriteStream(fd, options) {
  Writable.call(this);

  options = options || {};

  this.fd = fd;
  this.readable = false;
  this.autoClose = options.autoClose === undefined ? true : options.autoClose;

  this.on('end', () => this._destroy());
}

util.inherits(SyncWriteStream, Writable);

SyncWriteStream.prototype._write = function(chunk, encoding, cb) {
  fs.writeSync(this.fd, chunk, 0, chunk.length);
  cb();
  return true;
};

// The console's short lines, one write system call each without the Writable round (a Buffer,
// the write, a tick to acknowledge it) when that round would leave nothing to see: write()
// and _write are the stream's own, nothing is queued, corked or ending, the text cannot reach
// the high-water mark (so no 'drain' is owed) and no async hook would see the tick. A failed
// write returns false for write() to fail as it would.
SyncWriteStream.prototype[kWriteNow] = function(string) {
  const state = this._writableState;
  if (this.write !== Writable.prototype.write ||
      this._write !== SyncWriteStream.prototype._write || typeof this.fd !== 'number' ||
      state.writing || state.corked || state.ending || state.destroyed ||
      state.bufferedRequest !== null || state.length !== 0 || state.objectMode ||
      string.length * 3 >= state.highWaterMark || hooksExist()) {
    return false;
  }
  const ctx = {};
  binding.writeString(this.fd, string, null, 'utf8', undefined, ctx);
  return ctx.errno === undefined;
};

SyncWriteStream.prototype._destroy = function() {
  if (this.fd === null) return;

  if (this.autoClose) fs.closeSync(this.fd);

  this.fd = null;
  return true;
};

SyncWriteStream.prototype.destroySoon =
SyncWriteStream.prototype.destroy = function() {
  this._destroy();
  this.emit('close');
  return true;
};

module.exports = SyncWriteStream;
