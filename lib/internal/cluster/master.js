'use strict';

// The master side of cluster: forks workers, answers their requests for listening sockets
// (round-robin or shared handles by policy and kind) and follows their lives.

const assert = require('assert');
const EventEmitter = require('events');
const path = require('path');
const { fork } = require('child_process');
const RoundRobinHandle = require('internal/cluster/round_robin_handle');
const SharedHandle = require('internal/cluster/shared_handle');
const Worker = require('internal/cluster/worker');
const { internal, sendHelper, handles } = require('internal/cluster/utils');
const { isLegalPort } = require('internal/net');
const { ERR_SOCKET_BAD_PORT } = require('internal/errors').codes;

const cluster = new EventEmitter();
// Signals that the last worker has gone: disconnect() waits for it.
const intercom = new EventEmitter();
const SCHED_NONE = 1;
const SCHED_RR = 2;
const kMinPort = 1024;
const kMaxPort = 65535;

module.exports = cluster;

cluster.isWorker = false;
cluster.isMaster = true;
cluster.Worker = Worker;
cluster.workers = {};
cluster.settings = {};
cluster.SCHED_NONE = SCHED_NONE;
cluster.SCHED_RR = SCHED_RR;

let ids = 0;
let debugPortOffset = 1;
let initialized = false;

let schedulingPolicy = { none: SCHED_NONE, rr: SCHED_RR }[process.env.ZELK_CLUSTER_SCHED_POLICY];
if (schedulingPolicy === undefined) {
  // Windows shares handles: its round-robin is slower than letting workers accept.
  schedulingPolicy = process.platform === 'win32' ? SCHED_NONE : SCHED_RR;
}
cluster.schedulingPolicy = schedulingPolicy;

cluster.setupMaster = function(options) {
  const settings = Object.assign({
    args: process.argv.slice(2),
    exec: process.argv[1],
    execArgv: process.execArgv,
    silent: false,
  }, cluster.settings, options);

  // Each worker profiles into a file of its own.
  if (settings.execArgv.some((arg) => arg.startsWith('--prof')) &&
      !settings.execArgv.some((arg) => arg.startsWith('--logfile='))) {
    settings.execArgv = settings.execArgv.concat(['--logfile=v8-%p.log']);
  }

  cluster.settings = settings;

  if (initialized === true) return process.nextTick(setupSettingsNT, settings);

  initialized = true;
  // The policy is fixed from the first set-up on.
  schedulingPolicy = cluster.schedulingPolicy;
  assert(schedulingPolicy === SCHED_NONE || schedulingPolicy === SCHED_RR,
         `Bad cluster.schedulingPolicy: ${schedulingPolicy}`);

  process.nextTick(setupSettingsNT, settings);

  // A debugger that attached to the master gets the workers too.
  process.on('internalMessage', (message) => {
    if (message.cmd !== 'ZELK_DEBUG_ENABLED') return;
    for (const worker of Object.values(cluster.workers)) {
      if (worker.state === 'online' || worker.state === 'listening') {
        process._debugProcess(worker.process.pid);
      } else {
        worker.once('online', function() {
          process._debugProcess(this.process.pid);
        });
      }
    }
  });
};

function setupSettingsNT(settings) {
  cluster.emit('setup', settings);
}

function createWorkerProcess(id, env) {
  const workerEnv = Object.assign({}, process.env, env, { ZELK_UNIQUE_ID: `${id}` });
  const execArgv = cluster.settings.execArgv.slice();
  const debugArgRegex = /--inspect(?:-brk|-port)?|--debug-port/;
  const zelkOptions = process.env.ZELK_OPTIONS || '';

  if (execArgv.some((arg) => debugArgRegex.test(arg)) || debugArgRegex.test(zelkOptions)) {
    let inspectPort;
    if ('inspectPort' in cluster.settings) {
      inspectPort = typeof cluster.settings.inspectPort === 'function' ?
        cluster.settings.inspectPort() : cluster.settings.inspectPort;
      if (!isLegalPort(inspectPort)) throw new ERR_SOCKET_BAD_PORT(inspectPort);
    } else {
      inspectPort = process.debugPort + debugPortOffset;
      if (inspectPort > kMaxPort) inspectPort = inspectPort - kMaxPort + kMinPort - 1;
      debugPortOffset++;
    }
    execArgv.push(`--inspect-port=${inspectPort}`);
  }

  const settings = cluster.settings;
  return fork(settings.exec, settings.args, {
    cwd: settings.cwd,
    env: workerEnv,
    silent: settings.silent,
    windowsHide: settings.windowsHide,
    execArgv,
    stdio: settings.stdio,
    gid: settings.gid,
    uid: settings.uid,
  });
}

function removeWorker(worker) {
  assert(worker);
  delete cluster.workers[worker.id];
  if (Object.keys(cluster.workers).length === 0) {
    assert(handles.size === 0, 'Resource leak detected.');
    intercom.emit('disconnect');
  }
}

function removeHandlesForWorker(worker) {
  assert(worker);
  for (const [key, handle] of handles) {
    if (handle.remove(worker)) handles.delete(key);
  }
}

cluster.fork = function(env) {
  cluster.setupMaster();
  const id = ++ids;
  const workerProcess = createWorkerProcess(id, env);
  const worker = new Worker({ id, process: workerProcess });

  worker.on('message', function(message, handle) {
    cluster.emit('message', this, message, handle);
  });

  worker.process.once('exit', (exitCode, signalCode) => {
    // A worker still connected is forgotten when its channel closes.
    if (!worker.isConnected()) {
      removeHandlesForWorker(worker);
      removeWorker(worker);
    }
    worker.exitedAfterDisconnect = !!worker.exitedAfterDisconnect;
    worker.state = 'dead';
    worker.emit('exit', exitCode, signalCode);
    cluster.emit('exit', worker, exitCode, signalCode);
  });

  worker.process.once('disconnect', () => {
    removeHandlesForWorker(worker);
    if (worker.isDead()) removeWorker(worker);
    worker.exitedAfterDisconnect = !!worker.exitedAfterDisconnect;
    worker.state = 'disconnected';
    worker.emit('disconnect');
    cluster.emit('disconnect', worker);
  });

  worker.process.on('internalMessage', internal(worker, onmessage));
  process.nextTick(emitForkNT, worker);
  cluster.workers[worker.id] = worker;
  return worker;
};

function emitForkNT(worker) {
  cluster.emit('fork', worker);
}

cluster.disconnect = function(cb) {
  const workers = Object.keys(cluster.workers);

  if (workers.length === 0) {
    process.nextTick(() => intercom.emit('disconnect'));
  } else {
    for (const key of workers) {
      const worker = cluster.workers[key];
      if (worker.isConnected()) worker.disconnect();
    }
  }

  if (typeof cb === 'function') intercom.once('disconnect', cb);
};

function onmessage(message, handle) {
  const worker = this;
  switch (message.act) {
    case 'online':
      online(worker);
      break;
    case 'queryServer':
      queryServer(worker, message);
      break;
    case 'listening':
      listening(worker, message);
      break;
    case 'exitedAfterDisconnect':
      exitedAfterDisconnect(worker, message);
      break;
    case 'close':
      close(worker, message);
      break;
  }
}

function online(worker) {
  worker.state = 'online';
  worker.emit('online');
  cluster.emit('online', worker);
}

function exitedAfterDisconnect(worker, message) {
  worker.exitedAfterDisconnect = true;
  send(worker, { ack: message.seq });
}

function queryServer(worker, message) {
  // A worker on its way out gets no new servers.
  if (worker.exitedAfterDisconnect) return;

  const key = `${message.address}:${message.port}:${message.addressType}:` +
              `${message.fd}:${message.index}`;
  let handle = handles.get(key);

  if (handle === undefined) {
    let address = message.address;

    // A socket path is bound by its shorter form.
    if (message.port < 0 && typeof address === 'string' && process.platform !== 'win32') {
      const relative = path.relative(process.cwd(), address);
      if (address.length > relative.length) address = relative;
    }

    let Kind = RoundRobinHandle;
    if (schedulingPolicy !== SCHED_RR || message.addressType === 'udp4' ||
        message.addressType === 'udp6') {
      Kind = SharedHandle;
    }

    handle = new Kind(key, address, message.port, message.addressType, message.fd,
                      message.flags);
    handles.set(key, handle);
  }

  if (!handle.data) handle.data = message.data;

  handle.add(worker, (errno, reply, listenHandle) => {
    const data = handle.data;
    // Another worker may try the key again.
    if (errno && handles.get(key) === handle) handles.delete(key);
    send(worker, Object.assign({ errno, key, ack: message.seq, data }, reply), listenHandle);
  });
}

function listening(worker, message) {
  const info = {
    addressType: message.addressType,
    address: message.address,
    port: message.port,
    fd: message.fd,
  };
  worker.state = 'listening';
  worker.emit('listening', info);
  cluster.emit('listening', worker, info);
}

// A worker has closed its server of this key.
function close(worker, message) {
  const key = message.key;
  const handle = handles.get(key);
  if (handle && handle.remove(worker)) handles.delete(key);
}

function send(worker, message, handle, cb) {
  return sendHelper(worker.process, message, handle, cb);
}

// The master's end of each worker's life.
Worker.prototype.disconnect = function() {
  this.exitedAfterDisconnect = true;
  send(this, { act: 'disconnect' });
  removeHandlesForWorker(this);
  removeWorker(this);
  return this;
};

Worker.prototype.destroy = function(signo) {
  const proc = this.process;
  signo = signo || 'SIGTERM';

  if (this.isConnected()) {
    this.once('disconnect', () => proc.kill(signo));
    this.disconnect();
    return;
  }

  proc.kill(signo);
};
