'use strict';
// The command-line debugger: starts a script in a child runtime paused on its first line (or
// attaches to a running inspector) and gives the user a REPL with debugging commands.
const { spawn } = require('child_process');
const { EventEmitter } = require('events');
const net = require('net');
const util = require('util');

const InspectClient = require('zelk-inspect/lib/internal/inspect_client');
const createRepl = require('zelk-inspect/lib/internal/inspect_repl');

const debuglog = util.debuglog('inspect');

const kListening = /Debugger listening on ws:\/\/\[?(.+?)\]?:(\d+)\//;
const kFreePortTimeout = 2000;
const kFreePortRetry = 150;
const kConnectAttempts = 10;
const kConnectRetry = 500;

class StartupError extends Error {
  constructor(message) {
    super(message);
    this.name = 'StartupError';
  }
}

function portIsFree(host, port, timeout = kFreePortTimeout) {
  if (port === 0) return Promise.resolve();
  const startTime = Date.now();
  return new Promise((resolve, reject) => {
    function probe() {
      const socket = net.connect(port, host);
      socket.on('connect', () => {
        socket.destroy();
        retry();
      });
      socket.on('error', (err) => {
        socket.destroy();
        if (err.code === 'ECONNREFUSED') resolve();
        else retry();
      });
    }
    function retry() {
      if (Date.now() - startTime > timeout) {
        reject(new StartupError(
          `Timeout (${timeout}) waiting for ${host}:${port} to be free`));
        return;
      }
      setTimeout(probe, kFreePortRetry);
    }
    probe();
  });
}

function inspectOptions(port) {
  const major = Number(process.version.slice(1).split('.')[0]);
  if (major === 6 || major === 7) return ['--inspect', `--debug-brk=${port}`];
  return [`--inspect-brk=${port}`];
}

function runScript(script, scriptArgs, inspectHost, inspectPort, childPrint) {
  return portIsFree(inspectHost, inspectPort).then(() => new Promise((resolve, reject) => {
    const args = [...inspectOptions(inspectPort), script, ...scriptArgs];
    const child = spawn(process.execPath, args);
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', childPrint);
    child.stderr.on('data', childPrint);

    let output = '';
    function waitForListenHint(text) {
      output += text;
      const match = kListening.exec(output);
      if (match) {
        child.stderr.removeListener('data', waitForListenHint);
        child.removeListener('exit', onEarlyExit);
        resolve([child, Number(match[2]), match[1]]);
      }
    }
    function onEarlyExit(code) {
      reject(new StartupError(`Target exited with code ${code} before the inspector listened`));
    }
    child.stderr.on('data', waitForListenHint);
    child.on('exit', onEarlyExit);
    child.on('error', reject);
  }));
}

// A proxy for one protocol domain: unknown properties are its methods, notifications of the
// domain are emitted on it.
function createAgentProxy(domain, client) {
  const agent = new EventEmitter();
  const descriptor = {
    [util.inspect.custom](depth, { stylize }) {
      return stylize(`[Agent ${domain}]`, 'special');
    },
  };
  agent.then = (then, catcher) => Promise.resolve(descriptor).then(then, catcher);
  return new Proxy(agent, {
    get(target, name) {
      if (typeof name === 'symbol' || name in target) return target[name];
      return function callVirtualMethod(params) {
        return client.callMethod(`${domain}.${name}`, params);
      };
    },
  });
}

class ZelkInspector {
  constructor(options, stdin, stdout) {
    this.options = options;
    this.stdin = stdin;
    this.stdout = stdout;
    this.paused = true;
    this.child = null;
    this.repl = null;

    if (options.script) {
      this._runScript = runScript.bind(null, options.script, options.scriptArgs,
                                       options.host, options.port, this.childPrint.bind(this));
    } else {
      this._runScript = () => Promise.resolve([null, options.port, options.host]);
    }

    this.client = new InspectClient();
    this.domainNames = ['Debugger', 'HeapProfiler', 'Profiler', 'Runtime'];
    for (const domain of this.domainNames) {
      this[domain] = createAgentProxy(domain, this.client);
    }
    this.handleDebugEvent = (fullName, params) => {
      const dot = fullName.indexOf('.');
      const domain = fullName.slice(0, dot);
      if (this.domainNames.includes(domain)) this[domain].emit(fullName.slice(dot + 1), params);
    };
    this.client.on('debugEvent', this.handleDebugEvent);
    this.client.on('error', (err) => this.print(err.message));

    const startRepl = createRepl(this);
    // Handles its own output once the REPL runs; until then a failure ends the debugger.
    this.run().then(() => startRepl()).then((repl) => {
      this.repl = repl;
      this.repl.on('exit', () => process.exit(0));
      this.paused = false;
    }).then(null, (error) => process.nextTick(() => { throw error; }));
  }

  suspendReplWhile(fn) {
    if (this.repl) this.repl.pause();
    this.stdin.pause();
    this.paused = true;
    return new Promise((resolve) => resolve(fn())).then(() => {
      this.paused = false;
      if (this.repl) {
        this.repl.resume();
        this.repl.displayPrompt();
      }
      this.stdin.resume();
    }).then(null, (error) => process.nextTick(() => { throw error; }));
  }

  killChild() {
    this.client.reset();
    if (this.child) {
      this.child.kill();
      this.child = null;
    }
  }

  run() {
    this.killChild();
    return this._runScript().then(([child, port, host]) => {
      this.child = child;
      let connectionAttempts = 0;
      const attemptConnect = () => {
        ++connectionAttempts;
        debuglog('connection attempt #%d', connectionAttempts);
        this.stdout.write('.');
        return this.client.connect(port, host).then(() => {
          debuglog('connection established');
          this.stdout.write(' ok');
        }, (error) => {
          debuglog('connect failed', error);
          if (connectionAttempts >= kConnectAttempts) {
            this.stdout.write(' failed to connect, please retry\n');
            process.exit(1);
          }
          return new Promise((resolve) => setTimeout(resolve, kConnectRetry))
            .then(attemptConnect);
        });
      };
      this.print(`connecting to ${host}:${port} ..`, true);
      return attemptConnect();
    });
  }

  clearLine() {
    if (this.stdout.isTTY) {
      this.stdout.cursorTo(0);
      this.stdout.clearLine(1);
    } else {
      this.stdout.write('\b');
    }
  }

  print(text, oneline = false) {
    this.clearLine();
    this.stdout.write(oneline ? text : `${text}\n`);
  }

  childPrint(text) {
    const lines = text.toString().split(/\r\n|\r|\n/g).filter((line) => line.length > 0);
    this.print(lines.map((line) => `< ${line}`).join('\n'));
    if (!this.paused && this.repl) this.repl.displayPrompt(true);
    if (/Waiting for the debugger to disconnect\.\.\.\n$/.test(text)) this.killChild();
  }
}

function parseArgv([target, ...args]) {
  let host = '127.0.0.1';
  let port = 9229;
  let isRemote = false;
  let script = target;
  let scriptArgs = args;

  const hostMatch = target.match(/^([^:]+):(\d+)$/);
  const portMatch = target.match(/^--port=(\d+)$/);

  if (hostMatch) {
    host = hostMatch[1];
    port = Number(hostMatch[2]);
    isRemote = true;
    script = null;
  } else if (portMatch) {
    port = Number(portMatch[1]);
    script = args[0];
    scriptArgs = args.slice(1);
  } else if (args.length === 1 && /^\d+$/.test(args[0]) && target === '-p') {
    const pid = Number(args[0]);
    try {
      process._debugProcess(pid);
    } catch (e) {
      if (e.code === 'ESRCH') {
        console.error(`Target process: ${pid} doesn't exist.`);
        process.exit(1);
      }
      throw e;
    }
    script = null;
    isRemote = true;
  }

  return { host, port, isRemote, script, scriptArgs };
}

function startInspect(argv = process.argv.slice(2),
                      stdin = process.stdin,
                      stdout = process.stdout) {
  if (argv.length < 1) {
    const invokedAs = `${process.argv0} ${process.argv[1]}`;
    console.error(`Usage: ${invokedAs} script.js`);
    console.error(`       ${invokedAs} <host>:<port>`);
    console.error(`       ${invokedAs} -p <pid>`);
    process.exit(1);
  }

  const options = parseArgv(argv);
  const inspector = new ZelkInspector(options, stdin, stdout);

  stdin.resume();

  function handleUnexpectedError(e) {
    if (!(e instanceof StartupError)) {
      console.error('There was an internal error in zelk-inspect. Please report this bug.');
      console.error(e.message);
      console.error(e.stack);
    } else {
      console.error(e.message);
    }
    if (inspector.child) inspector.child.kill();
    process.exit(1);
  }

  process.on('uncaughtException', handleUnexpectedError);
  process.on('exit', () => {
    if (inspector.child) inspector.child.kill();
  });
}

exports.start = function start(...args) {
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGHUP', () => process.exit(0));
  return startInspect(...args);
};
exports.ZelkInspector = ZelkInspector;
exports.parseArgv = parseArgv;
