'use strict';

// Worker threads in script: the additions to the native MessagePort class, the parent's Worker
// class, the child's set-up, the control protocol both speak over their internal port pair,
// and standard streams carried over it with flow control.

const EventEmitter = require('events');
const assert = require('assert');
const path = require('path');
const util = require('util');
const { Readable, Writable } = require('stream');
const {
  ERR_INVALID_ARG_TYPE,
  ERR_WORKER_PATH,
  ERR_WORKER_UNSERIALIZABLE_ERROR,
  ERR_WORKER_UNSUPPORTED_EXTENSION,
} = require('internal/errors').codes;
const { internalBinding, NativeModule } = require('internal/bootstrap/loaders');
const { clearAsyncIdStack } = require('internal/async_hooks');
const { serializeError, deserializeError } = require('internal/error-serdes');
// Ports make their DataCloneErrors from the registered DOMException class.
require('internal/domexception');

const { MessagePort, MessageChannel } = internalBinding('messaging');
const { handle_onclose: handleOnCloseSymbol } = internalBinding('symbols');
const {
  Worker: WorkerImpl,
  getEnvMessagePort,
  threadId,
} = internalBinding('worker');

const isMainThread = threadId === 0;
const debug = util.debuglog('worker');

const messageTypes = {
  LOAD_SCRIPT: 'loadScript',
  UP_AND_RUNNING: 'upAndRunning',
  ERROR_MESSAGE: 'errorMessage',
  COULD_NOT_SERIALIZE_ERROR: 'couldNotSerializeError',
  STDIO_PAYLOAD: 'stdioPayload',
  STDIO_WANTS_MORE_DATA: 'stdioWantsMoreData',
};

const kHandle = Symbol('kHandle');
const kPort = Symbol('kPort');
const kPublicPort = Symbol('kPublicPort');
const kStdio = Symbol('kStdio');
const kOnMessageListener = Symbol('kOnMessageListener');
const kWaitingStreams = Symbol('kWaitingStreams');
const kIncrementsPortRef = Symbol('kIncrementsPortRef');
const kStartedReading = Symbol('kStartedReading');
const kName = Symbol('kName');
const kHeldCallbacks = Symbol('kHeldCallbacks');
const kWantsMoreData = Symbol('kWantsMoreData');
const kOnControlMessage = Symbol('kOnControlMessage');
const kOnExit = Symbol('kOnExit');

// ---------------------------------------------------------------------------
// MessagePort: an EventEmitter whose 'message' listeners keep it receiving and referenced.

Object.setPrototypeOf(MessagePort.prototype, EventEmitter.prototype);

// What the native side calls with each delivered value, unless `onmessage` was replaced.
Object.defineProperty(MessagePort.prototype, kOnMessageListener, {
  configurable: true,
  writable: true,
  value: function emitMessage(payload) {
    this.emit('message', payload);
  },
});

Object.defineProperty(MessagePort.prototype, 'onmessage', {
  enumerable: true,
  configurable: true,
  get() {
    return this[kOnMessageListener];
  },
  set(value) {
    this[kOnMessageListener] = value;
    if (typeof value === 'function') {
      this.ref();
      this.start();
    } else {
      this.unref();
      this.stop();
    }
  },
});

// A port starts unreferenced; the first `eventName` listener of `emitter` references and
// starts it, removing the last one stops and unreferences it.
function setupPortReferencing(port, emitter, eventName) {
  port.unref();
  emitter.on('newListener', (name) => {
    if (name === eventName && emitter.listenerCount(eventName) === 0) {
      port.ref();
      port.start();
    }
  });
  emitter.on('removeListener', (name) => {
    if (name === eventName && emitter.listenerCount(eventName) === 0) {
      port.stop();
      port.unref();
    }
  });
}

// Called by the native constructor of every port.
Object.defineProperty(MessagePort.prototype, 'oninit', {
  enumerable: true,
  writable: false,
  configurable: true,
  value: function oninit() {
    EventEmitter.call(this);
    setupPortReferencing(this, this, 'message');
  },
});

// Called once the handle has closed.
Object.defineProperty(MessagePort.prototype, handleOnCloseSymbol, {
  enumerable: false,
  writable: false,
  value: function onclose() {
    if (typeof this.onclose === 'function') this.onclose();
    this.emit('close');
  },
});

const nativeClose = MessagePort.prototype.close;
MessagePort.prototype.close = function close(callback) {
  if (typeof callback === 'function') this.once('close', callback);
  Reflect.apply(nativeClose, this, []);
};

// Delivers at once what has arrived and is waiting; kept out of the public class.
const nativeDrain = MessagePort.prototype.drain;
delete MessagePort.prototype.drain;
function drainMessagePort(port) {
  Reflect.apply(nativeDrain, port, []);
}

Object.defineProperty(MessagePort.prototype, util.inspect.custom, {
  enumerable: false,
  writable: false,
  value: function inspect() {
    let refed;
    try {
      // Throws for an object that is no port, such as the prototype itself.
      refed = this.hasRef();
    } catch {
      return this;
    }
    // A closed port has no native side left: hasRef() answers nothing.
    const state = refed === undefined ? { active: false } : { active: true, refed };
    return Object.assign(state, this);
  },
});

// ---------------------------------------------------------------------------
// Standard streams over the internal port. A writable side posts each chunk and holds its
// callback, which references the port, until the reading side asks for more data.

class ReadableWorkerStdio extends Readable {
  constructor(port, name) {
    super();
    this[kPort] = port;
    this[kName] = name;
    // Whether reading this stream keeps the thread alive.
    this[kIncrementsPortRef] = true;
    this[kStartedReading] = false;
    this.on('end', () => {
      if (this[kStartedReading] && this[kIncrementsPortRef] &&
          --this[kPort][kWaitingStreams] === 0) {
        this[kPort].unref();
      }
    });
  }

  _read() {
    if (!this[kStartedReading] && this[kIncrementsPortRef]) {
      this[kStartedReading] = true;
      if (this[kPort][kWaitingStreams]++ === 0) this[kPort].ref();
    }
    this[kPort].postMessage({ type: messageTypes.STDIO_WANTS_MORE_DATA, stream: this[kName] });
  }
}

class WritableWorkerStdio extends Writable {
  constructor(port, name) {
    super({ decodeStrings: false });
    this[kPort] = port;
    this[kName] = name;
    this[kHeldCallbacks] = [];
  }

  _write(chunk, encoding, callback) {
    this[kPort].postMessage({
      type: messageTypes.STDIO_PAYLOAD,
      stream: this[kName],
      chunk,
      encoding,
    });
    this[kHeldCallbacks].push(callback);
    if (this[kPort][kWaitingStreams]++ === 0) this[kPort].ref();
  }

  _final(callback) {
    this[kPort].postMessage({ type: messageTypes.STDIO_PAYLOAD, stream: this[kName], chunk: null });
    callback();
  }

  [kWantsMoreData]() {
    const callbacks = this[kHeldCallbacks];
    this[kHeldCallbacks] = [];
    this[kPort][kWaitingStreams] -= callbacks.length;
    if (callbacks.length > 0 && this[kPort][kWaitingStreams] === 0) this[kPort].unref();
    for (const callback of callbacks) callback();
  }
}

// Lets a worker's stream feed one of the parent's own without a warning about listeners.
function pipeWithoutWarning(source, destination) {
  const sourceMax = source._maxListeners;
  const destinationMax = destination._maxListeners;
  source.setMaxListeners(Infinity);
  destination.setMaxListeners(Infinity);
  source.pipe(destination);
  source._maxListeners = sourceMax;
  destination._maxListeners = destinationMax;
}

// The stdio control messages of either side; true when the message was one of them.
function handleStdioMessage(streams, message) {
  if (message.type === messageTypes.STDIO_PAYLOAD) {
    streams[message.stream].push(message.chunk, message.encoding);
    return true;
  }
  if (message.type === messageTypes.STDIO_WANTS_MORE_DATA) {
    streams[message.stream][kWantsMoreData]();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The parent's side.

class Worker extends EventEmitter {
  constructor(filename, options = {}) {
    super();
    debug(`[${threadId}] create new worker`, filename, options);
    if (typeof filename !== 'string') {
      throw new ERR_INVALID_ARG_TYPE('filename', 'string', filename);
    }

    if (!options.eval) {
      if (!path.isAbsolute(filename) && !/^\.\.?[\\/]/.test(filename)) {
        throw new ERR_WORKER_PATH(filename);
      }
      filename = path.resolve(filename);
      const ext = path.extname(filename);
      if (ext !== '.js' && ext !== '.mjs') {
        throw new ERR_WORKER_UNSUPPORTED_EXTENSION(ext);
      }
    }

    this[kHandle] = new WorkerImpl();
    this[kHandle].onexit = (code) => this[kOnExit](code);
    this[kPort] = this[kHandle].messagePort;
    this[kPort].on('message', (message) => this[kOnControlMessage](message));
    this[kPort].start();
    this[kPort].unref();
    this[kPort][kWaitingStreams] = 0;
    debug(`[${threadId}] created Worker with ID ${this.threadId}`);

    const stdin = options.stdin ? new WritableWorkerStdio(this[kPort], 'stdin') : null;
    const stdout = new ReadableWorkerStdio(this[kPort], 'stdout');
    if (!options.stdout) {
      stdout[kIncrementsPortRef] = false;
      pipeWithoutWarning(stdout, process.stdout);
    }
    const stderr = new ReadableWorkerStdio(this[kPort], 'stderr');
    if (!options.stderr) {
      stderr[kIncrementsPortRef] = false;
      pipeWithoutWarning(stderr, process.stderr);
    }
    this[kStdio] = { stdin, stdout, stderr };

    const { port1, port2 } = new MessageChannel();
    this[kPublicPort] = port1;
    this[kPublicPort].on('message', (message) => this.emit('message', message));
    setupPortReferencing(this[kPublicPort], this, 'message');

    this[kPort].postMessage({
      type: messageTypes.LOAD_SCRIPT,
      filename,
      doEval: !!options.eval,
      workerData: options.workerData,
      publicPort: port2,
      hasStdin: !!options.stdin,
      payloadFiles: hasPayloadFiles(),
    }, [port2]);
    this[kHandle].startThread();
  }

  [kOnControlMessage](message) {
    switch (message.type) {
      case messageTypes.UP_AND_RUNNING:
        this.emit('online');
        return;
      case messageTypes.COULD_NOT_SERIALIZE_ERROR:
        this.emit('error', new ERR_WORKER_UNSERIALIZABLE_ERROR());
        return;
      case messageTypes.ERROR_MESSAGE:
        this.emit('error', deserializeError(message.error));
        return;
    }
    if (handleStdioMessage(this[kStdio], message)) return;
    assert.fail(`Unknown worker message type ${message.type}`);
  }

  [kOnExit](code) {
    debug(`[${threadId}] hears end event for Worker ${this.threadId}`);
    // What the child sent before it ended comes before 'exit': its errors and output on the
    // internal port, its messages on the public one.
    drainMessagePort(this[kPort]);
    drainMessagePort(this[kPublicPort]);
    this[kHandle].onexit = null;
    this[kHandle] = null;
    this[kPort] = null;
    this[kPublicPort] = null;

    const { stdout, stderr } = this[kStdio];
    if (!stdout._readableState.ended) stdout.push(null);
    if (!stderr._readableState.ended) stderr.push(null);

    this.emit('exit', code);
    this.removeAllListeners();
  }

  postMessage(...args) {
    if (this[kPublicPort] === null) return;
    this[kPublicPort].postMessage(...args);
  }

  terminate(callback) {
    if (this[kHandle] === null) return;
    debug(`[${threadId}] terminates Worker with ID ${this.threadId}`);
    if (typeof callback === 'function') this.once('exit', (code) => callback(null, code));
    this[kHandle].stopThread();
  }

  ref() {
    if (this[kHandle] === null) return;
    this[kHandle].ref();
    this[kPublicPort].ref();
  }

  unref() {
    if (this[kHandle] === null) return;
    this[kHandle].unref();
    this[kPublicPort].unref();
  }

  get threadId() {
    if (this[kHandle] === null) return -1;
    return this[kHandle].threadId;
  }

  get stdin() {
    return this[kStdio].stdin;
  }

  get stdout() {
    return this[kStdio].stdout;
  }

  get stderr() {
    return this[kStdio].stderr;
  }
}

// ---------------------------------------------------------------------------
// The child's side.

// The child's standard streams, made by the bootstrap before setupChild runs.
let workerStdio;

function createWorkerStdio() {
  const port = getEnvMessagePort();
  port[kWaitingStreams] = 0;
  workerStdio = {
    stdin: new ReadableWorkerStdio(port, 'stdin'),
    stdout: new WritableWorkerStdio(port, 'stdout'),
    stderr: new WritableWorkerStdio(port, 'stderr'),
  };
  return {
    getStdin: () => workerStdio.stdin,
    getStdout: () => workerStdio.stdout,
    getStderr: () => workerStdio.stderr,
  };
}

// A packaged application's worker reads its script, and requires, through the payload's
// read-only files, as the main thread does: the payload installs them in this Environment too,
// and its code does nothing more in a worker. Any other payload's code is the application's
// main code, which a worker must not run again (it would start workers of its own, without
// end): the parent says which kind it has.
function hasPayloadFiles() {
  return NativeModule.require('fs').__ovixShimmed === true;
}

function installPayloadFiles() {
  if (NativeModule.exists('_third_party_main')) NativeModule.require('_third_party_main');
}

function setupChild(evalScript) {
  debug(`[${threadId}] is setting up worker child environment`);
  const port = getEnvMessagePort();
  const publicWorker = NativeModule.require('worker_threads');

  port.on('message', (message) => {
    if (message.type === messageTypes.LOAD_SCRIPT) {
      const { filename, doEval, workerData, publicPort, hasStdin, payloadFiles } = message;
      publicWorker.parentPort = publicPort;
      publicWorker.workerData = workerData;
      if (!hasStdin) workerStdio.stdin.push(null);
      debug(`[${threadId}] starts worker script ${filename} (eval = ${doEval})`);
      // From now on the thread lives as long as its own handles and listeners.
      port.unref();
      port.postMessage({ type: messageTypes.UP_AND_RUNNING });
      if (payloadFiles) installPayloadFiles();
      if (doEval) {
        evalScript('[worker eval]', filename);
      } else {
        process.argv[1] = filename;
        require('module').runMain();
      }
      return;
    }
    if (handleStdioMessage(workerStdio, message)) return;
    assert.fail(`Unknown worker message type ${message.type}`);
  });
  port.start();

  // An exception nobody handled ends the worker; the parent hears of it first.
  const originalFatalException = process._fatalException;
  process._fatalException = (error) => {
    debug(`[${threadId}] gets fatal exception`);
    let handled = false;
    try {
      handled = originalFatalException.call(process, error);
    } catch (e) {
      error = e;
    }
    if (handled) return true;

    let serialized;
    try {
      serialized = serializeError(error);
    } catch {
      // Reported as unserialisable below.
    }
    if (serialized !== undefined) {
      port.postMessage({ type: messageTypes.ERROR_MESSAGE, error: serialized });
    } else {
      port.postMessage({ type: messageTypes.COULD_NOT_SERIALIZE_ERROR });
    }
    clearAsyncIdStack();
    process.exit();
  };
}

module.exports = {
  MessagePort,
  MessageChannel,
  setupChild,
  createWorkerStdio,
  isMainThread,
  threadId,
  Worker,
};
