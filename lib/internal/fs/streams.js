'use strict';

// Readable and writable streams over file descriptors. Read streams share one pool of bytes
// and hand out slices of it; write streams write several queued chunks with one vectored write.
// The callback operations are looked up on the fs module at each call, so replacements made
// there are used.

const { FSReqWrap, writeBuffers } = process.binding('fs');
const {
  ERR_INVALID_ARG_TYPE,
  ERR_OUT_OF_RANGE,
} = require('internal/errors').codes;
const { Buffer } = require('buffer');
const { copyObject, getOptions, toPathIfFileURL, validateFd } = require('internal/fs/utils');
const { Readable, Writable } = require('stream');
const util = require('util');

const kMinPoolSpace = 128;

let pool;
// Reservations that a read left largely unfilled while a later read already took the space
// after them; each serves as a pool of its own later.
const poolFragments = [];

let fs;
function lazyFs() {
  if (!fs) fs = require('fs');
  return fs;
}

function allocNewPool(poolSize) {
  if (poolFragments.length > 0) {
    pool = poolFragments.pop();
  } else {
    pool = Buffer.allocUnsafe(poolSize);
  }
  pool.used = 0;
}

function ReadStream(path, options) {
  if (!(this instanceof ReadStream)) return new ReadStream(path, options);

  // Reads of 64 KiB unless the caller chose otherwise.
  options = copyObject(getOptions(options, {}));
  if (options.highWaterMark === undefined) options.highWaterMark = 64 * 1024;

  // The stream emits 'close' itself, once the descriptor is closed.
  options.emitClose = false;

  Readable.call(this, options);

  // Only open() reads the path, and it is skipped for a given descriptor.
  this.path = toPathIfFileURL(path);
  this.fd = options.fd === undefined ? null : options.fd;
  this.flags = options.flags === undefined ? 'r' : options.flags;
  this.mode = options.mode === undefined ? 0o666 : options.mode;

  this.start = options.start;
  this.end = options.end;
  this.autoClose = options.autoClose === undefined ? true : options.autoClose;
  this.pos = undefined;
  this.bytesRead = 0;
  this.closed = false;

  if (this.start !== undefined) {
    if (typeof this.start !== 'number' || Number.isNaN(this.start)) {
      throw new ERR_INVALID_ARG_TYPE('start', 'number', this.start);
    }
    // Positions are whole bytes: a fractional one would be cut somewhere below, and reads
    // would leave the range the caller asked for.
    if (!Number.isSafeInteger(this.start)) {
      throw new ERR_OUT_OF_RANGE('start', 'an integer', this.start);
    }
    if (this.end === undefined) {
      this.end = Infinity;
    } else if (typeof this.end !== 'number' || Number.isNaN(this.end)) {
      throw new ERR_INVALID_ARG_TYPE('end', 'number', this.end);
    }

    if (this.start > this.end) {
      const errVal = `{start: ${this.start}, end: ${this.end}}`;
      throw new ERR_OUT_OF_RANGE('start', '<= "end"', errVal);
    }

    this.pos = this.start;
  }

  // `end` is a number whether or not `start` was given: Infinity or a whole byte position.
  if (typeof this.end !== 'number') {
    this.end = Infinity;
  } else if (Number.isNaN(this.end)) {
    throw new ERR_INVALID_ARG_TYPE('end', 'number', this.end);
  } else if (this.end !== Infinity && !Number.isSafeInteger(this.end)) {
    throw new ERR_OUT_OF_RANGE('end', 'an integer', this.end);
  }

  if (typeof this.fd !== 'number') this.open();

  this.on('end', function() {
    if (this.autoClose) this.destroy();
  });
}
util.inherits(ReadStream, Readable);

ReadStream.prototype.open = function() {
  lazyFs().open(this.path, this.flags, this.mode, (er, fd) => {
    if (er) {
      if (this.autoClose) this.destroy();
      this.emit('error', er);
      return;
    }

    this.fd = fd;
    this.emit('open', fd);
    this.emit('ready');
    // Kick off the first _read now that there is something to read from.
    this.read();
  });
};

ReadStream.prototype._read = function(n) {
  if (typeof this.fd !== 'number') {
    return this.once('open', function() {
      this._read(n);
    });
  }

  if (this.destroyed) return;

  if (!pool || pool.length - pool.used < kMinPoolSpace) {
    // Too little room left for a useful read: start a fresh pool.
    allocNewPool(this.readableHighWaterMark);
  }

  // Another read may replace `pool` before this one completes; the bytes land here.
  const thisPool = pool;
  let toRead = Math.min(pool.length - pool.used, n);
  const start = pool.used;

  if (this.pos !== undefined) {
    toRead = Math.min(this.end - this.pos + 1, toRead);
  } else {
    toRead = Math.min(this.end - this.bytesRead + 1, toRead);
  }

  // The range is exhausted: end of stream.
  if (toRead <= 0) return this.push(null);

  lazyFs().read(this.fd, pool, pool.used, toRead, this.pos, (er, bytesRead) => {
    if (er) {
      if (this.autoClose) this.destroy();
      this.emit('error', er);
    } else {
      let b = null;
      // An unfilled tail of the reservation goes back to the pool when nothing was reserved
      // after it, else it is kept as a fragment when it is worth one.
      if (start + toRead === thisPool.used && thisPool === pool) {
        thisPool.used += bytesRead - toRead;
      } else if (toRead - bytesRead > kMinPoolSpace) {
        poolFragments.push(thisPool.slice(start + bytesRead, start + toRead));
      }

      if (bytesRead > 0) {
        this.bytesRead += bytesRead;
        b = thisPool.slice(start, start + bytesRead);
      }

      this.push(b);
    }
  });

  // The space stays reserved, and the position advanced, while the read is in flight.
  if (this.pos !== undefined) this.pos += toRead;
  pool.used += toRead;
};

ReadStream.prototype._destroy = function(err, cb) {
  if (typeof this.fd !== 'number') {
    this.once('open', closeFsStream.bind(null, this, cb, err));
    return;
  }

  closeFsStream(this, cb, err);
  this.fd = null;
};

function closeFsStream(stream, cb, err) {
  lazyFs().close(stream.fd, (er) => {
    er = er || err;
    cb(er);
    stream.closed = true;
    if (!er) stream.emit('close');
  });
}

ReadStream.prototype.close = function(cb) {
  this.destroy(null, cb);
};

function WriteStream(path, options) {
  if (!(this instanceof WriteStream)) return new WriteStream(path, options);

  options = copyObject(getOptions(options, {}));

  // The stream emits 'close' itself, once the descriptor is closed.
  options.emitClose = false;

  Writable.call(this, options);

  // Only open() reads the path, and it is skipped for a given descriptor.
  this.path = toPathIfFileURL(path);
  this.fd = options.fd === undefined ? null : options.fd;
  this.flags = options.flags === undefined ? 'w' : options.flags;
  this.mode = options.mode === undefined ? 0o666 : options.mode;

  this.start = options.start;
  this.autoClose = options.autoClose === undefined ? true : !!options.autoClose;
  this.pos = undefined;
  this.bytesWritten = 0;
  this.closed = false;

  if (this.start !== undefined) {
    if (typeof this.start !== 'number') {
      throw new ERR_INVALID_ARG_TYPE('start', 'number', this.start);
    }
    if (this.start < 0) {
      const errVal = `{start: ${this.start}}`;
      throw new ERR_OUT_OF_RANGE('start', '>= 0', errVal);
    }

    this.pos = this.start;
  }

  if (options.encoding) this.setDefaultEncoding(options.encoding);

  if (typeof this.fd !== 'number') this.open();
}
util.inherits(WriteStream, Writable);

WriteStream.prototype._final = function(callback) {
  if (this.autoClose) this.destroy();
  callback();
};

WriteStream.prototype.open = function() {
  lazyFs().open(this.path, this.flags, this.mode, (er, fd) => {
    if (er) {
      if (this.autoClose) this.destroy();
      this.emit('error', er);
      return;
    }

    this.fd = fd;
    this.emit('open', fd);
    this.emit('ready');
  });
};

WriteStream.prototype._write = function(data, encoding, cb) {
  if (!(data instanceof Buffer)) {
    const err = new ERR_INVALID_ARG_TYPE('data', 'Buffer', data);
    return this.emit('error', err);
  }

  if (typeof this.fd !== 'number') {
    return this.once('open', function() {
      this._write(data, encoding, cb);
    });
  }

  lazyFs().write(this.fd, data, 0, data.length, this.pos, (er, bytes) => {
    if (er) {
      if (this.autoClose) this.destroy();
      return cb(er);
    }
    this.bytesWritten += bytes;
    cb();
  });

  if (this.pos !== undefined) this.pos += data.length;
};

function writev(fd, chunks, position, callback) {
  // The binding takes the descriptor as it comes; fs.write checks it for single chunks.
  validateFd(fd);
  function wrapper(err, written) {
    callback(err, written || 0, chunks);
  }

  const req = new FSReqWrap();
  req.oncomplete = wrapper;
  writeBuffers(fd, chunks, position, req);
}

WriteStream.prototype._writev = function(data, cb) {
  if (typeof this.fd !== 'number') {
    return this.once('open', function() {
      this._writev(data, cb);
    });
  }

  const self = this;
  const len = data.length;
  const chunks = new Array(len);
  let size = 0;

  for (let i = 0; i < len; i++) {
    const chunk = data[i].chunk;
    chunks[i] = chunk;
    size += chunk.length;
  }

  writev(this.fd, chunks, this.pos, function(er, bytes) {
    if (er) {
      self.destroy();
      return cb(er);
    }
    self.bytesWritten += bytes;
    cb();
  });

  if (this.pos !== undefined) this.pos += size;
};

WriteStream.prototype._destroy = ReadStream.prototype._destroy;

WriteStream.prototype.close = function(cb) {
  if (cb) {
    if (this.closed) {
      process.nextTick(cb);
      return;
    }
    this.on('close', cb);
  }

  // With autoClose off, 'finish' would otherwise leave the descriptor open.
  if (!this.autoClose) this.on('finish', this.destroy.bind(this));

  // destroy() could close the descriptor under a write still queued; end() lets it finish.
  this.end();
};

// Files have no half-close, so ending is all there is to do.
WriteStream.prototype.destroySoon = WriteStream.prototype.end;

module.exports = {
  ReadStream,
  WriteStream,
};
