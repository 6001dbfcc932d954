'use strict';

// Terminals: isatty, and the read and write streams over a TTY handle, both net sockets.

const { inherits } = require('util');
const net = require('net');
const { TTY, isTTY } = process.binding('tty_wrap');
const { errnoException, codes: { ERR_INVALID_FD, ERR_TTY_INIT_FAILED } } =
  require('internal/errors');
const { getColorDepth } = require('internal/tty');

// Cursor control is readline's (its terminal helpers), loaded on first use.
let readline;
function lazyReadline() {
  if (!readline) readline = require('internal/readline');
  return readline;
}

function isatty(fd) {
  // Descriptors are int32 values: a larger number is no descriptor, never a wrapped one.
  return Number.isInteger(fd) && fd >= 0 && fd <= 0x7fffffff && isTTY(fd);
}

function createTTY(fd, readable) {
  if (fd >> 0 !== fd || fd < 0) throw new ERR_INVALID_FD(fd);
  const ctx = {};
  const tty = new TTY(fd, readable, ctx);
  if (ctx.code !== undefined) throw new ERR_TTY_INIT_FAILED(ctx);
  return tty;
}

function ReadStream(fd, options) {
  if (!(this instanceof ReadStream)) return new ReadStream(fd, options);
  const tty = createTTY(fd, true);

  options = Object.assign({
    highWaterMark: 0,
    readable: true,
    writable: false,
    handle: tty,
  }, options);

  net.Socket.call(this, options);

  this.isRaw = false;
  this.isTTY = true;
}
inherits(ReadStream, net.Socket);

ReadStream.prototype.setRawMode = function(flag) {
  flag = !!flag;
  this._handle.setRawMode(flag);
  this.isRaw = flag;
};

function WriteStream(fd) {
  if (!(this instanceof WriteStream)) return new WriteStream(fd);
  const tty = createTTY(fd, false);

  net.Socket.call(this, {
    handle: tty,
    readable: false,
    writable: true,
  });

  // Terminal writes complete synchronously, so nothing is lost at exit.
  this._handle.setBlocking(true);

  const winSize = new Array(2);
  const err = this._handle.getWindowSize(winSize);
  if (!err) {
    this.columns = winSize[0];
    this.rows = winSize[1];
  }
}
inherits(WriteStream, net.Socket);

WriteStream.prototype.isTTY = true;

WriteStream.prototype.getColorDepth = getColorDepth;

WriteStream.prototype._refreshSize = function() {
  const oldCols = this.columns;
  const oldRows = this.rows;
  const winSize = new Array(2);
  const err = this._handle.getWindowSize(winSize);
  if (err) {
    this.emit('error', errnoException(err, 'getWindowSize'));
    return;
  }
  const [newCols, newRows] = winSize;
  if (oldCols !== newCols || oldRows !== newRows) {
    this.columns = newCols;
    this.rows = newRows;
    this.emit('resize');
  }
};

WriteStream.prototype.cursorTo = function(x, y) {
  lazyReadline().cursorTo(this, x, y);
};

WriteStream.prototype.moveCursor = function(dx, dy) {
  lazyReadline().moveCursor(this, dx, dy);
};

WriteStream.prototype.clearLine = function(dir) {
  lazyReadline().clearLine(this, dir);
};

WriteStream.prototype.clearScreenDown = function() {
  lazyReadline().clearScreenDown(this);
};

WriteStream.prototype.getWindowSize = function() {
  return [this.columns, this.rows];
};

module.exports = { isatty, ReadStream, WriteStream };
