'use strict';

// ChildProcess, the script side of one Process handle, with the rules that turn the stdio
// option into descriptors; the synchronous run over the spawn_sync binding; and the IPC channel
// that carries newline-terminated JSON messages, and with them sockets, servers and UDP sockets,
// between two runtimes over a pipe.

const EventEmitter = require('events');
const { StringDecoder } = require('string_decoder');
const net = require('net');
// Loaded before any channel reads: a UDP handle that arrives is wrapped by the native side with
// the dgram binding's class.
const dgram = require('dgram');
const util = require('util');
const assert = require('assert');
const { convertToValidSignal } = require('internal/util');
const { isArrayBufferView } = require('internal/util/types');
const { owner_symbol } = require('internal/async_hooks').symbols;
const { SocketListSend, SocketListReceive } = require('internal/socket_list');
const {
  errnoException,
  codes: {
    ERR_INVALID_ARG_TYPE,
    ERR_INVALID_HANDLE_TYPE,
    ERR_INVALID_OPT_VALUE,
    ERR_INVALID_SYNC_FORK_INPUT,
    ERR_IPC_CHANNEL_CLOSED,
    ERR_IPC_DISCONNECTED,
    ERR_IPC_ONE_PIPE,
    ERR_IPC_SYNC_FORK,
    ERR_MISSING_ARGS,
  },
} = require('internal/errors');
const { Process } = process.binding('process_wrap');
const spawnSyncBinding = process.binding('spawn_sync');
const { WriteWrap, streamBaseState, kLastWriteWasAsync } = process.binding('stream_wrap');
const { Pipe, constants: PipeConstants } = process.binding('pipe_wrap');
const { TCP } = process.binding('tcp_wrap');
const { TTY } = process.binding('tty_wrap');
const { UDP } = process.binding('udp_wrap');
const {
  UV_EACCES,
  UV_EAGAIN,
  UV_EINVAL,
  UV_EMFILE,
  UV_ENFILE,
  UV_ENOENT,
  UV_ENOSYS,
  UV_ESRCH,
} = process.binding('uv');

// A handle whose receiver keeps asking for it is given up after this many resends.
const MAX_HANDLE_RETRANSMISSIONS = 3;
// send() answers false once the pipe holds more than two reads' worth of unsent messages.
const kChannelWriteQueueLimit = 65536 * 2;

// Loaded on first use: only a socket that carries an HTTP parser needs it.
let httpCommon;

function nop() {}

// How each kind of handle is sent and received over a channel; `this` is the channel's target.
const handleConversion = {
  'net.Native': {
    simultaneousAccepts: true,

    send(message, handle, options) {
      return handle;
    },

    got(message, handle, emit) {
      emit(handle);
    },
  },

  'net.Server': {
    simultaneousAccepts: true,

    send(message, server, options) {
      return server._handle;
    },

    got(message, handle, emit) {
      const server = new net.Server();
      server.listen(handle, () => emit(server));
    },
  },

  'net.Socket': {
    simultaneousAccepts: true,

    send(message, socket, options) {
      if (!socket._handle) return;

      // A socket a server accepted is counted for that server on the other side.
      if (socket.server) {
        message.key = socket.server._connectionKey;
        const firstTime = !this.channel.sockets.send[message.key];
        const socketList = getSocketList('send', this, message.key);
        // The server learns to count connections through the list from now on.
        if (firstTime) socket.server._setupWorker(socketList);
        socket.server._connections--;
      }

      const handle = socket._handle;
      if (!options.keepOpen) {
        // The socket gives its handle up: it must neither read nor time out any more.
        handle.onread = nop;
        socket._handle = null;
        socket.setTimeout(0);
        if (socket.parser) {
          if (httpCommon === undefined) httpCommon = require('_http_common');
          const message = socket._httpMessage;
          httpCommon.freeParser(socket.parser, null, socket);
          if (message && typeof message.detachSocket === 'function') message.detachSocket(socket);
        }
      }
      return handle;
    },

    postSend(message, handle, options, callback, target) {
      if (!handle || options.keepOpen) return;
      if (target) {
        // Kept until the receiver acknowledges it, so that it can be sent again.
        assert(!target._pendingMessage);
        target._pendingMessage = { callback, message, handle, options, retransmissions: 0 };
      } else {
        handle.close();
      }
    },

    got(message, handle, emit) {
      const socket = new net.Socket({ handle, readable: true, writable: true });
      if (message.key) {
        const socketList = getSocketList('got', this, message.key);
        socketList.add({ socket });
      }
      emit(socket);
    },
  },

  'dgram.Native': {
    simultaneousAccepts: false,

    send(message, handle, options) {
      return handle;
    },

    got(message, handle, emit) {
      emit(handle);
    },
  },

  'dgram.Socket': {
    simultaneousAccepts: false,

    send(message, socket, options) {
      message.dgramType = socket.type;
      return socket._handle;
    },

    got(message, handle, emit) {
      const socket = new dgram.Socket(message.dgramType);
      socket.bind(handle, () => emit(socket));
    },
  },
};

// The conversion name of something handed to send() as a handle.
function handleTypeOf(handle) {
  if (handle instanceof net.Socket) return 'net.Socket';
  if (handle instanceof net.Server) return 'net.Server';
  if (handle instanceof TCP || handle instanceof Pipe) return 'net.Native';
  if (handle instanceof dgram.Socket) return 'dgram.Socket';
  if (handle instanceof UDP) return 'dgram.Native';
  throw new ERR_INVALID_HANDLE_TYPE();
}

function getSocketList(type, target, key) {
  const sockets = target.channel.sockets[type];
  let socketList = sockets[key];
  if (!socketList) {
    const List = type === 'send' ? SocketListSend : SocketListReceive;
    socketList = sockets[key] = new List(target, key);
  }
  return socketList;
}

// ---------------------------------------------------------------------------
// ChildProcess

function ChildProcess() {
  EventEmitter.call(this);

  this._closesNeeded = 1;
  this._closesGot = 0;
  this.connected = false;
  this.signalCode = null;
  this.exitCode = null;
  this.killed = false;
  this.spawnfile = null;

  this._handle = new Process();
  this._handle[owner_symbol] = this;
  this._handle.onexit = (exitCode, signalCode) => onChildExit(this, exitCode, signalCode);
}
util.inherits(ChildProcess, EventEmitter);

function onChildExit(subprocess, exitCode, signalCode) {
  if (signalCode) {
    subprocess.signalCode = signalCode;
  } else {
    subprocess.exitCode = exitCode;
  }

  if (subprocess.stdin) subprocess.stdin.destroy();

  subprocess._handle.close();
  subprocess._handle = null;

  if (exitCode < 0) {
    // A spawn failure reported as an event.
    const syscall = subprocess.spawnfile ? 'spawn ' + subprocess.spawnfile : 'spawn';
    const err = errnoException(exitCode, syscall);
    if (subprocess.spawnfile) err.path = subprocess.spawnfile;
    err.spawnargs = subprocess.spawnargs.slice(1);
    subprocess.emit('error', err);
  } else {
    subprocess.emit('exit', subprocess.exitCode, subprocess.signalCode);
  }

  // Output nobody reads is drained, so that the streams end and close.
  process.nextTick(flushStdio, subprocess);

  maybeClose(subprocess);
}

function flushStdio(subprocess) {
  const stdio = subprocess.stdio;
  if (stdio == null) return;
  for (const stream of stdio) {
    if (!stream || !stream.readable || stream._readableState.readableListening) continue;
    stream.resume();
  }
}

function maybeClose(subprocess) {
  subprocess._closesGot++;
  if (subprocess._closesGot === subprocess._closesNeeded) {
    subprocess.emit('close', subprocess.exitCode, subprocess.signalCode);
  }
}

function onErrorNT(subprocess, err) {
  subprocess._handle.onexit(err);
}

function createSocket(pipe, readable) {
  const socket = new net.Socket({ handle: pipe });
  socket.readable = readable;
  socket.writable = !readable;
  return socket;
}

// Failures that become an 'error' event rather than an exception from spawn().
const kEventSpawnErrors = [UV_EACCES, UV_EAGAIN, UV_EMFILE, UV_ENFILE, UV_ENOENT];

ChildProcess.prototype.spawn = function(options) {
  if (options === null || typeof options !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
  }

  const validated = getValidStdio(options.stdio || 'pipe', false);
  const { ipc, ipcFd } = validated;
  const stdio = options.stdio = validated.stdio;

  if (ipc !== undefined) {
    // The child finds its end of the channel through this variable.
    if (options.envPairs === undefined) {
      options.envPairs = [];
    } else if (!Array.isArray(options.envPairs)) {
      throw new ERR_INVALID_ARG_TYPE('options.envPairs', 'Array', options.envPairs);
    }
    options.envPairs.push('ZELK_CHANNEL_FD=' + ipcFd);
  }

  if (typeof options.file !== 'string') {
    throw new ERR_INVALID_ARG_TYPE('options.file', 'string', options.file);
  }
  this.spawnfile = options.file;

  if (Array.isArray(options.args)) {
    this.spawnargs = options.args;
  } else if (options.args === undefined) {
    this.spawnargs = [];
  } else {
    throw new ERR_INVALID_ARG_TYPE('options.args', 'Array', options.args);
  }

  const err = this._handle.spawn(options);

  if (kEventSpawnErrors.includes(err)) {
    process.nextTick(onErrorNT, this, err);
    // A missing program still gets its streams, which simply end.
    if (err !== UV_ENOENT) return err;
  } else if (err) {
    for (const entry of stdio) {
      if (entry.type === 'pipe') entry.handle.close();
    }
    this._handle.close();
    this._handle = null;
    throw errnoException(err, 'spawn');
  }

  this.pid = this._handle.pid;

  for (let i = 0; i < stdio.length; i++) {
    const entry = stdio[i];
    if (entry.type === 'ignore') continue;

    if (entry.ipc) {
      this._closesNeeded++;
      continue;
    }

    if (entry.handle) {
      entry.socket = createSocket(this.pid !== 0 ? entry.handle : null, i > 0);
      if (i > 0 && this.pid !== 0) {
        this._closesNeeded++;
        entry.socket.on('close', () => maybeClose(this));
      }
    }
  }

  this.stdin = stdio.length >= 1 && stdio[0].socket !== undefined ? stdio[0].socket : null;
  this.stdout = stdio.length >= 2 && stdio[1].socket !== undefined ? stdio[1].socket : null;
  this.stderr = stdio.length >= 3 && stdio[2].socket !== undefined ? stdio[2].socket : null;
  this.stdio = stdio.map((entry) => (entry.socket === undefined ? null : entry.socket));

  // The channel's own close is one of the closes 'close' waits for.
  if (ipc !== undefined) setupChannel(this, ipc, () => maybeClose(this));

  return err;
};

ChildProcess.prototype.kill = function(sig) {
  const signal = sig === 0 ? sig : convertToValidSignal(sig === undefined ? 'SIGTERM' : sig);

  if (this._handle) {
    const err = this._handle.kill(signal);
    if (err === 0) {
      this.killed = true;
      return true;
    }
    if (err === UV_ESRCH) {
      // Already gone: its exit is on the way.
    } else if (err === UV_EINVAL || err === UV_ENOSYS) {
      throw errnoException(err, 'kill');
    } else {
      this.emit('error', errnoException(err, 'kill'));
    }
  }

  return false;
};

ChildProcess.prototype.ref = function() {
  if (this._handle) this._handle.ref();
};

ChildProcess.prototype.unref = function() {
  if (this._handle) this._handle.unref();
};

// ---------------------------------------------------------------------------
// The stdio option

function stdioStringToArray(stdio, channel) {
  const options = [];
  switch (stdio) {
    case 'ignore':
    case 'pipe':
    case 'inherit':
      options.push(stdio, stdio, stdio);
      break;
    default:
      throw new ERR_INVALID_OPT_VALUE('stdio', stdio);
  }
  if (channel) options.push(channel);
  return options;
}

function getHandleWrapType(stream) {
  if (stream instanceof Pipe) return 'pipe';
  if (stream instanceof TTY) return 'tty';
  if (stream instanceof TCP) return 'tcp';
  if (stream instanceof UDP) return 'udp';
  return false;
}

// The native handle an stdio entry stands for: the handle itself, or its `handle` or `_handle`.
function existingHandleOf(entry) {
  if (getHandleWrapType(entry)) return entry;
  if (getHandleWrapType(entry.handle)) return entry.handle;
  if (getHandleWrapType(entry._handle)) return entry._handle;
  return undefined;
}

// The stdio option as descriptors for the bindings. In the synchronous form pipes get no
// handle and input values (strings, views) are left to the caller.
function getValidStdio(stdio, sync) {
  let ipc;
  let ipcFd;

  if (typeof stdio === 'string') {
    stdio = stdioStringToArray(stdio);
  } else if (!Array.isArray(stdio)) {
    throw new ERR_INVALID_OPT_VALUE('stdio', util.inspect(stdio));
  } else {
    stdio = stdio.slice();
  }
  while (stdio.length < 3) stdio.push(undefined);

  const result = [];
  // Pipes made so far are given back before an error is thrown.
  function fail(err) {
    for (const entry of result) {
      if (entry.type === 'pipe' && entry.handle) entry.handle.close();
    }
    throw err;
  }

  for (let i = 0; i < stdio.length; i++) {
    let entry = stdio[i];
    if (entry == null) entry = i < 3 ? 'pipe' : 'ignore';

    if (entry === 'ignore') {
      result.push({ type: 'ignore' });
    } else if (entry === 'pipe' || (typeof entry === 'number' && entry < 0)) {
      const descriptor = { type: 'pipe', readable: i === 0, writable: i !== 0 };
      if (!sync) descriptor.handle = new Pipe(PipeConstants.SOCKET);
      result.push(descriptor);
    } else if (entry === 'ipc') {
      if (sync) fail(new ERR_IPC_SYNC_FORK());
      if (ipc !== undefined) fail(new ERR_IPC_ONE_PIPE());
      ipc = new Pipe(PipeConstants.IPC);
      ipcFd = i;
      result.push({ type: 'pipe', handle: ipc, ipc: true });
    } else if (entry === 'inherit') {
      result.push({ type: 'inherit', fd: i });
    } else if (typeof entry === 'number' || typeof entry.fd === 'number') {
      result.push({ type: 'fd', fd: typeof entry === 'number' ? entry : entry.fd });
    } else if (existingHandleOf(entry) !== undefined) {
      const handle = existingHandleOf(entry);
      result.push({ type: 'wrap', wrapType: getHandleWrapType(handle), handle });
    } else if (isArrayBufferView(entry) || typeof entry === 'string') {
      if (!sync) fail(new ERR_INVALID_SYNC_FORK_INPUT(util.inspect(entry)));
    } else {
      fail(new ERR_INVALID_OPT_VALUE('stdio', util.inspect(entry)));
    }
  }

  return { stdio: result, ipc, ipcFd };
}

// ---------------------------------------------------------------------------
// Synchronous run

function spawnSync(options) {
  const result = spawnSyncBinding.spawn(options);

  if (result.output && options.encoding && options.encoding !== 'buffer') {
    for (let i = 0; i < result.output.length; i++) {
      if (result.output[i]) result.output[i] = result.output[i].toString(options.encoding);
    }
  }

  result.stdout = result.output && result.output[1];
  result.stderr = result.output && result.output[2];

  if (result.error) {
    result.error = errnoException(result.error, 'spawnSync ' + options.file);
    result.error.path = options.file;
    result.error.spawnargs = options.args.slice(1);
  }

  return result;
}

// ---------------------------------------------------------------------------
// IPC channel

function isInternal(message) {
  return message !== null && typeof message === 'object' && typeof message.cmd === 'string' &&
         message.cmd.length > 5 && message.cmd.startsWith('ZELK_');
}

class Control extends EventEmitter {
  constructor(channel) {
    super();
    this.channel = channel;
    this.refs = 0;
  }

  ref() {
    if (++this.refs === 1) this.channel.ref();
  }

  unref() {
    if (--this.refs === 0) {
      this.channel.unref();
      this.emit('unref');
    }
  }
}

function closePendingHandle(target) {
  target._pendingMessage.handle.close();
  target._pendingMessage = null;
}

// Makes `target` (a ChildProcess, or process in a child) one end of the channel over the IPC
// pipe `channel`; `onClosed` runs once the pipe has been closed, by either side.
function setupChannel(target, channel, onClosed) {
  target.channel = channel;
  Object.defineProperty(target, '_channel', {
    get() {
      return this.channel;
    },
    set(value) {
      this.channel = value;
    },
    configurable: true,
    enumerable: true,
  });

  target._handleQueue = null;
  target._pendingMessage = null;

  const control = new Control(channel);
  const decoder = new StringDecoder('utf8');
  let jsonBuffer = '';
  let pendingHandle = null;
  // The end of a disconnect that waits for the partial message being read.
  let pendingFinish = null;

  channel.buffering = false;
  channel.pendingHandle = null;
  channel.sockets = { got: {}, send: {} };

  channel.onread = function(nread, pool) {
    const receivedHandle = channel.pendingHandle;
    channel.pendingHandle = null;

    if (nread < 0 || !pool) {
      if (nread >= 0) return;
      // The other side has closed the channel, or reading it failed.
      this.buffering = false;
      channel.onread = nop;
      channel.close();
      target.connected = false;
      if (target.channel === channel) {
        target._disconnect();
      } else if (pendingFinish !== null) {
        pendingFinish();
      }
      return;
    }

    if (receivedHandle) pendingHandle = receivedHandle;

    const lines = decoder.write(pool).split('\n');
    const complete = lines.length - 1;
    if (complete === 0) {
      jsonBuffer += lines[0];
      this.buffering = jsonBuffer.length !== 0;
      return;
    }
    lines[0] = jsonBuffer + lines[0];
    jsonBuffer = lines[complete];
    this.buffering = jsonBuffer.length !== 0;

    // A line that is no JSON is thrown once the others have been delivered.
    let parseError = null;
    for (let i = 0; i < complete; i++) {
      let message;
      try {
        message = JSON.parse(lines[i]);
      } catch (err) {
        if (parseError === null) parseError = err;
        continue;
      }
      if (!isInternal(message)) {
        handleMessage(message, undefined, false);
      } else if (message.cmd === 'ZELK_HANDLE') {
        // Handles arrive in the order of the messages that announce them.
        handleMessage(message, pendingHandle, true);
        pendingHandle = null;
      } else {
        handleMessage(message, undefined, true);
      }
    }

    if (pendingFinish !== null && !this.buffering) process.nextTick(pendingFinish);
    if (parseError !== null) throw parseError;
  };

  target.on('internalMessage', function(message, handle) {
    if (message.cmd === 'ZELK_HANDLE_ACK' || message.cmd === 'ZELK_HANDLE_NACK') {
      onHandleReply(message.cmd === 'ZELK_HANDLE_ACK');
      return;
    }

    if (message.cmd !== 'ZELK_HANDLE') return;

    if (!handle) {
      // The message came without its handle: the sender tries again.
      target._send({ cmd: 'ZELK_HANDLE_NACK' }, null, true);
      return;
    }

    target._send({ cmd: 'ZELK_HANDLE_ACK' }, null, true);
    const conversion = handleConversion[message.type];
    conversion.got.call(target, message, handle, (converted) => {
      handleMessage(message.msg, converted, isInternal(message.msg));
    });
  });

  // An acknowledgement of the handle in flight: the sends queued behind it go out in order.
  function onHandleReply(acknowledged) {
    if (!target._handleQueue) return;

    const pending = target._pendingMessage;
    if (pending) {
      if (acknowledged) {
        closePendingHandle(target);
      } else if (pending.retransmissions++ === MAX_HANDLE_RETRANSMISSIONS) {
        closePendingHandle(target);
        process.emitWarning('Handle did not reach the receiving process correctly',
                            'SentHandleNotReceivedWarning');
      }
    }

    const queue = target._handleQueue;
    target._handleQueue = null;

    if (target._pendingMessage) {
      const resend = target._pendingMessage;
      target._send(resend.message, resend.handle, resend.options, resend.callback);
    }

    for (const args of queue) target._send(args.message, args.handle, args.options, args.callback);

    // A disconnect asked for while the handle was in flight.
    if (!target.connected && target.channel && !target._handleQueue) target._disconnect();
  }

  target.send = function(message, handle, options, callback) {
    if (typeof handle === 'function') {
      callback = handle;
      handle = undefined;
      options = undefined;
    } else if (typeof options === 'function') {
      callback = options;
      options = undefined;
    } else if (options !== undefined && (options === null || typeof options !== 'object')) {
      throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
    }

    options = Object.assign({ swallowErrors: false }, options);

    if (this.connected) return this._send(message, handle, options, callback);

    const ex = new ERR_IPC_CHANNEL_CLOSED();
    if (typeof callback === 'function') {
      process.nextTick(callback, ex);
    } else {
      process.nextTick(() => this.emit('error', ex));
    }
    return false;
  };

  target._send = function(message, handle, options, callback) {
    assert(this.connected || this.channel);

    if (message === undefined) throw new ERR_MISSING_ARGS('message');

    if (typeof options === 'boolean') {
      options = { swallowErrors: options };
    } else if (options == null) {
      options = {};
    }

    let conversion;
    if (handle) {
      message = { cmd: 'ZELK_HANDLE', type: handleTypeOf(handle), msg: message };

      // One handle travels at a time; the rest wait for its acknowledgement.
      if (this._handleQueue) {
        this._handleQueue.push({ callback, handle, options, message: message.msg });
        return this._handleQueue.length === 1;
      }

      conversion = handleConversion[message.type];
      handle = conversion.send.call(target, message, handle, options);
      if (!handle) {
        message = message.msg;
      } else if (conversion.simultaneousAccepts) {
        net._setSimultaneousAccepts(handle);
      }
    } else if (this._handleQueue && !(message && (message.cmd === 'ZELK_HANDLE_ACK' ||
                                                  message.cmd === 'ZELK_HANDLE_NACK'))) {
      // Messages keep their order behind a handle in flight.
      this._handleQueue.push({ callback, handle: null, options, message });
      return this._handleQueue.length === 1;
    }

    const req = new WriteWrap();
    const text = JSON.stringify(message) + '\n';
    // A channel made in script reports nothing, so its writes count as synchronous.
    streamBaseState[kLastWriteWasAsync] = 0;
    const err = channel.writeUtf8String(req, text, handle);
    req.async = streamBaseState[kLastWriteWasAsync] !== 0;

    if (err === 0) {
      if (handle) {
        if (!this._handleQueue) this._handleQueue = [];
        if (conversion && conversion.postSend) {
          conversion.postSend(message, handle, options, callback, target);
        }
      }
      if (req.async) {
        // The channel keeps the process alive until the write is done.
        control.ref();
        req.oncomplete = () => {
          control.unref();
          if (typeof callback === 'function') callback(null);
        };
      } else if (typeof callback === 'function') {
        process.nextTick(callback, null);
      }
    } else {
      // A detached socket's handle is given back.
      if (conversion && conversion.postSend) {
        conversion.postSend(message, handle, options, callback);
      }
      if (!options.swallowErrors) {
        const ex = errnoException(err, 'write');
        if (typeof callback === 'function') {
          process.nextTick(callback, ex);
        } else {
          process.nextTick(() => this.emit('error', ex));
        }
      }
    }

    return channel.writeQueueSize < kChannelWriteQueueLimit;
  };

  target.connected = true;

  target.disconnect = function() {
    if (!this.connected) {
      this.emit('error', new ERR_IPC_DISCONNECTED());
      return;
    }
    this.connected = false;
    // With a handle in flight the channel closes after its acknowledgement.
    if (!this._handleQueue) this._disconnect();
  };

  target._disconnect = function() {
    assert(this.channel);
    this.channel = null;

    if (this._pendingMessage) closePendingHandle(this);

    let fired = false;
    function finish() {
      if (fired) return;
      fired = true;
      pendingFinish = null;
      channel.close();
      target.emit('disconnect');
      if (typeof onClosed === 'function') onClosed();
    }

    // A message being read is read to its end before the pipe closes.
    if (channel.buffering) {
      pendingFinish = finish;
      return;
    }
    process.nextTick(finish);
  };

  function handleMessage(message, handle, internal) {
    if (!target.channel) return;
    const eventName = internal ? 'internalMessage' : 'message';
    process.nextTick(emitMessage, eventName, message, handle);
  }

  function emitMessage(eventName, message, handle) {
    target.emit(eventName, message, handle);
  }

  channel.readStart();
  return control;
}

module.exports = {
  ChildProcess,
  getValidStdio,
  setupChannel,
  spawnSync,
  stdioStringToArray,
};
