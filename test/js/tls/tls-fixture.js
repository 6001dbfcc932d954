// Helpers for the TLS tests: a small PKI made with the openssl command in the test's working
// directory (a root CA, an intermediate, RSA and EC leaves with DNS, IP and URI names, an
// expired leaf issued with `openssl ca`, a client certificate, a self-signed leaf), openssl
// s_server and s_client peers on 127.0.0.1, and servers of this runtime on free ports.
'use strict';
const assert = require('assert');
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const { run } = require('../common/cases');

function openssl(args, input) {
  return execFileSync('openssl', args, {
    input: input === undefined ? Buffer.alloc(0) : input,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
}

// Resolves once fn() holds, polling; the case's own time limit bounds the wait.
function until(fn) {
  return new Promise((resolve) => {
    (function poll() {
      if (fn()) resolve(); else setTimeout(poll, 5);
    })();
  });
}

function once(emitter, name) {
  return new Promise((resolve) => emitter.once(name, (...args) => resolve(args)));
}

const kConfig = `
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ v3_ca ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ v3_inter ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_leaf ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = DNS:localhost,IP:127.0.0.1,URI:https://service.test/path
authorityInfoAccess = OCSP;URI:http://127.0.0.1/ocsp,caIssuers;URI:http://127.0.0.1/inter.crt
[ v3_other ]
basicConstraints = CA:FALSE
subjectAltName = DNS:other.test
[ v3_client ]
basicConstraints = CA:FALSE
extendedKeyUsage = clientAuth
[ ca ]
default_ca = inter_ca
[ inter_ca ]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = policy_any
unique_subject = no
[ policy_any ]
commonName = supplied
`;

// Keys are EC (fast to make) unless RSA is asked for.
function newKey(name, type) {
  const args = type === 'rsa' ?
    ['genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048'] :
    ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256'];
  openssl([...args, '-out', `${name}.key`]);
}

function read(name) {
  return fs.readFileSync(name, 'latin1');
}

// Makes (once per process) the test PKI in `dir`; the PEM texts by name.
let cached;
function pki(dir = process.cwd()) {
  if (cached) return cached;
  const here = process.cwd();
  process.chdir(dir);
  try {
    fs.writeFileSync('openssl.cnf', kConfig);
    fs.writeFileSync('index.txt', '');
    fs.writeFileSync('serial', '1000\n');
    const cnf = ['-config', 'openssl.cnf'];

    newKey('ca', 'rsa');
    openssl(['req', ...cnf, '-x509', '-new', '-key', 'ca.key', '-out', 'ca.crt', '-days', '3650',
             '-subj', '/O=Zelk Tests/CN=Zelk Test Root', '-extensions', 'v3_ca']);
    newKey('inter');
    openssl(['req', ...cnf, '-new', '-key', 'inter.key', '-out', 'inter.csr',
             '-subj', '/O=Zelk Tests/CN=Zelk Test Intermediate']);
    openssl(['x509', '-req', '-in', 'inter.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key',
             '-set_serial', '2', '-days', '3650', '-out', 'inter.crt', '-extfile', 'openssl.cnf',
             '-extensions', 'v3_inter']);

    // Leaves issued by the intermediate.
    const leaf = (name, type, subject, extensions) => {
      newKey(name, type);
      openssl(['req', ...cnf, '-new', '-key', `${name}.key`, '-out', `${name}.csr`,
               '-subj', subject]);
      openssl(['x509', '-req', '-in', `${name}.csr`, '-CA', 'inter.crt', '-CAkey', 'inter.key',
               '-set_serial', String(100 + Object.keys(made).length), '-days', '825',
               '-out', `${name}.crt`, '-extfile', 'openssl.cnf', '-extensions', extensions]);
      made[name] = true;
    };
    const made = {};
    leaf('rsa', 'rsa', '/C=AU/ST=Some-State/O=Zelk Tests/OU=Servers/OU=RSA/CN=localhost', 'v3_leaf');
    leaf('ec', 'ec', '/O=Zelk Tests/CN=localhost', 'v3_leaf');
    leaf('other', 'ec', '/O=Zelk Tests/CN=other.test', 'v3_other');
    leaf('client', 'ec', '/O=Zelk Tests/CN=Zelk Test Client', 'v3_client');

    // Expired: the CA database issues it with dates in the past.
    newKey('expired');
    openssl(['req', ...cnf, '-new', '-key', 'expired.key', '-out', 'expired.csr',
             '-subj', '/O=Zelk Tests/CN=localhost']);
    openssl(['ca', ...cnf, '-batch', '-notext', '-in', 'expired.csr', '-out', 'expired.crt',
             '-cert', 'inter.crt', '-keyfile', 'inter.key', '-startdate', '20200101000000Z',
             '-enddate', '20200201000000Z', '-extfile', 'openssl.cnf', '-extensions', 'v3_leaf']);

    // A leaf signed by its own key.
    newKey('self');
    openssl(['req', ...cnf, '-x509', '-new', '-key', 'self.key', '-out', 'self.crt', '-days', '30',
             '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost']);

    cached = { dir };
    for (const name of ['ca', 'inter', 'rsa', 'ec', 'other', 'client', 'expired', 'self']) {
      cached[name] = { key: read(`${name}.key`), cert: read(`${name}.crt`) };
    }
    // What a server sends: its leaf and the intermediate.
    for (const name of ['rsa', 'ec', 'other', 'expired']) {
      cached[name].chain = cached[name].cert + cached.inter.cert;
    }
    return cached;
  } finally {
    process.chdir(here);
  }
}

// A file in the working directory with this text; its path.
function writeFile(name, text) {
  fs.writeFileSync(name, text);
  return path.resolve(name);
}

// A started openssl tool whose output is collected: `until(re)` resolves with the first
// match of `re` in what it printed; `stop()` ends it and resolves at its exit.
function tool(args, options = {}) {
  const child = spawn('openssl', args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
  let out = '';
  let waiters = [];
  const check = () => {
    waiters = waiters.filter(([re, resolve]) => {
      const m = re.exec(out);
      if (!m) return true;
      resolve(m);
      return false;
    });
  };
  const collect = (d) => {
    out += d.toString('latin1');
    check();
  };
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve([code, signal])));
  return {
    child,
    exited,
    output: () => out,
    until(re) {
      return new Promise((resolve, reject) => {
        waiters.push([re, resolve]);
        check();
        exited.then(() => setImmediate(() => reject(new Error(
          `openssl ${args[0]} ended before printing ${re}:\n${out}`))));
      });
    },
    write(text) {
      child.stdin.write(text);
    },
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill();
      return exited;
    },
  };
}

// openssl s_server on 127.0.0.1 with the given extra arguments; resolves with [tool, port].
async function sServer(args) {
  const server = tool(['s_server', '-accept', '127.0.0.1:0', '-naccept', '1', ...args]);
  const m = await server.until(/ACCEPT 127\.0\.0\.1:(\d+)/);
  return [server, Number(m[1])];
}

// openssl s_client to 127.0.0.1:port.
function sClient(port, args) {
  return tool(['s_client', '-connect', `127.0.0.1:${port}`, ...args]);
}

// A server listening on 127.0.0.1 and a free port: resolves with [server, port].
async function listen(server) {
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return [server, server.address().port];
}

function close(server) {
  return new Promise((resolve) => server.close(resolve));
}

// A TLS server of this runtime on 127.0.0.1 that answers each connection's data with
// "echo:" and the data; resolves with [server, port].
function echoServer(options, onConnection) {
  const tls = require('tls');
  const server = tls.createServer(options, (socket) => {
    socket.on('error', () => {});
    socket.on('data', (d) => socket.write(`echo:${d}`));
    if (onConnection) onConnection(socket);
  });
  server.on('tlsClientError', () => {});
  return listen(server);
}

// Connects with tls.connect and resolves once the outcome is known: { socket, authorized,
// authorizationError, error, echo } (echo: the server's answer to "ping" when connected).
function tryConnect(options) {
  const tls = require('tls');
  return new Promise((resolve) => {
    const result = {};
    const socket = tls.connect(Object.assign({ host: '127.0.0.1' }, options), () => {
      result.secureAt = Date.now();
      result.authorized = socket.authorized;
      result.authorizationError = socket.authorizationError;
      result.protocol = socket.getProtocol();
      result.reused = socket.isSessionReused();
      result.session = socket.getSession();
      socket.write('ping');
    });
    result.socket = socket;
    socket.on('data', (d) => {
      result.echo = String(d);
      socket.end();
    });
    socket.on('error', (err) => {
      result.error = err;
    });
    socket.on('close', () => resolve(result));
  });
}

module.exports = {
  assert, openssl, once, until, pki, writeFile, tool, sServer, sClient, listen, close, run,
  echoServer, tryConnect,
};
