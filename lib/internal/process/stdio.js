'use strict';

// process.stdout, process.stderr and process.stdin: each is built on first use from the kind of
// its descriptor (terminal, file, pipe or socket) and kept from then on.

const {
  ERR_STDERR_CLOSE,
  ERR_STDOUT_CLOSE,
  ERR_UNKNOWN_STDIN_TYPE,
  ERR_UNKNOWN_STREAM_TYPE,
} = require('internal/errors').codes;

function getMainThreadStdio() {
  let stdin;
  let stdout;
  let stderr;

  function getStdout() {
    if (stdout) return stdout;
    stdout = createWritableStdioStream(1);
    makeUnclosable(stdout, ERR_STDOUT_CLOSE);
    return stdout;
  }

  function getStderr() {
    if (stderr) return stderr;
    stderr = createWritableStdioStream(2);
    makeUnclosable(stderr, ERR_STDERR_CLOSE);
    return stderr;
  }

  function getStdin() {
    if (stdin) return stdin;
    stdin = createStdin();
    return stdin;
  }

  return { getStdout, getStderr, getStdin };
}

// destroy() and end() mark the stream destroyed and report the error; the descriptor stays
// open. A terminal keeps its size current.
function makeUnclosable(stream, CloseError) {
  stream.destroySoon = stream.destroy;
  stream._destroy = function(er, cb) {
    // The file writer's own destroy() calls this without a callback: nothing to report there,
    // and its descriptor stays open as well.
    if (typeof cb === 'function') cb(er || new CloseError());
  };
  if (stream.isTTY) process.on('SIGWINCH', () => stream._refreshSize());
}

function createWritableStdioStream(fd) {
  let stream;
  const { guessHandleType } = process.binding('tty_wrap');
  switch (guessHandleType(fd)) {
    case 'TTY': {
      const tty = require('tty');
      stream = new tty.WriteStream(fd);
      stream._type = 'tty';
      break;
    }

    case 'FILE': {
      const SyncWriteStream = require('internal/fs/sync_write_stream');
      stream = new SyncWriteStream(fd, { autoClose: false });
      stream._type = 'fs';
      break;
    }

    case 'PIPE':
    case 'TCP': {
      const net = require('net');
      if (process.channel && process.channel.fd === fd) {
        // The IPC channel already has a handle on this descriptor.
        stream = new net.Socket({
          handle: process.channel,
          readable: false,
          writable: true,
        });
      } else {
        stream = new net.Socket({
          fd,
          readable: false,
          writable: true,
        });
        // A blocking descriptor finishes every write at once, so what is written right before
        // the process exits is not lost; a socket as much as a pipe. A failure leaves the
        // writes queued as before.
        if (process.platform !== 'win32' && stream._handle.setBlocking(true) === 0) {
          stream[require('internal/net').kBlockingStdio] = true;
        }
      }
      stream._type = 'pipe';
      break;
    }

    default:
      throw new ERR_UNKNOWN_STREAM_TYPE();
  }

  stream.fd = fd;
  stream._isStdio = true;
  return stream;
}

function createStdin() {
  let stdin;
  const fd = 0;
  const { guessHandleType } = process.binding('tty_wrap');
  switch (guessHandleType(fd)) {
    case 'TTY': {
      const tty = require('tty');
      stdin = new tty.ReadStream(fd, {
        highWaterMark: 0,
        readable: true,
        writable: false,
      });
      break;
    }

    case 'FILE': {
      const fs = require('fs');
      stdin = new fs.ReadStream(null, { fd, autoClose: false });
      break;
    }

    case 'PIPE':
    case 'TCP': {
      const net = require('net');
      const options = { readable: true, writable: false, manualStart: true };
      if (process.channel && process.channel.fd === fd) {
        options.handle = process.channel;
      } else {
        options.fd = fd;
      }
      stdin = new net.Socket(options);
      // Standard input cannot be ended.
      stdin._writableState.ended = true;
      break;
    }

    default:
      throw new ERR_UNKNOWN_STDIN_TYPE();
  }

  stdin.fd = fd;

  // Standard input starts without reading, so it does not keep the process alive.
  if (stdin._handle && stdin._handle.readStop) {
    stdin._handle.reading = false;
    stdin._readableState.reading = false;
    stdin._handle.readStop();
  }

  // pause() alone leaves the handle reading and the process alive; stop it a tick later,
  // unless the stream was resumed in between.
  function onpause() {
    if (!stdin._handle) return;
    if (stdin._handle.reading && !stdin._readableState.flowing) {
      stdin._readableState.reading = false;
      stdin._handle.reading = false;
      stdin._handle.readStop();
    }
  }
  stdin.on('pause', () => process.nextTick(onpause));

  return stdin;
}

function setupProcessStdio({ getStdout, getStdin, getStderr }) {
  Object.defineProperty(process, 'stdout', {
    configurable: true,
    enumerable: true,
    get: getStdout,
  });

  Object.defineProperty(process, 'stderr', {
    configurable: true,
    enumerable: true,
    get: getStderr,
  });

  Object.defineProperty(process, 'stdin', {
    configurable: true,
    enumerable: true,
    get: getStdin,
  });

  process.openStdin = function() {
    process.stdin.resume();
    return process.stdin;
  };
}

module.exports = {
  getMainThreadStdio,
  setupProcessStdio,
};
