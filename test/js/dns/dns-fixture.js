// A stand-in "cares_wrap" binding for the dns modules: every request the modules dispatch is
// recorded for the test to answer, channels keep a server list with the binding's checks, and
// dispatch statuses can be preset. Require this before `dns`.
'use strict';
const { isIP } = require('internal/net');

// Dispatched requests: {kind, req, args, channel}.
const dispatched = [];
const answers = { getaddrinfo: 0, getnameinfo: 0, setServers: 0 };
const channels = [];

class GetAddrInfoReqWrap {}
class GetNameInfoReqWrap {}
class QueryReqWrap {}

class ChannelWrap {
  constructor() {
    this.servers = [['127.0.0.1', 0]];
    this.active = 0;
    this.cancelled = 0;
    channels.push(this);
  }
  getServers() { return this.servers.map((s) => s.slice()); }
  setServers(list) {
    if (this.active !== 0) return -1000;
    if (!Array.isArray(list)) throw new Error('setServers takes an array');
    if (answers.setServers) {
      const status = answers.setServers;
      answers.setServers = 0;
      this.servers = [];
      return status;
    }
    for (const [family, address, port] of list) {
      if (family !== 4 && family !== 6) throw new Error('Bad address family.');
      if (port === 0) throw new Error('zero port');
      if (isIP(address) !== family) return 17;
    }
    this.servers = list.map(([, address, port]) => [address, port]);
    return 0;
  }
  cancel() {
    this.cancelled++;
    for (const d of dispatched) {
      if (d.channel === this && !d.done) setImmediate(() => complete(d, 'ECANCELLED'));
    }
  }
}

function query(name) {
  return function(req, host) {
    if (name === 'getHostByAddr' && !isIP(host)) return -22;
    req.channel = this;
    this.active++;
    dispatched.push({ kind: name, req, args: [host], channel: this });
    return 0;
  };
}
for (const name of ['queryAny', 'queryA', 'queryAaaa', 'queryCname', 'queryMx', 'queryNs',
                    'queryTxt', 'querySrv', 'queryPtr', 'queryNaptr', 'querySoa',
                    'getHostByAddr']) {
  ChannelWrap.prototype[name] = query(name);
}

// Completes a dispatched request with the arguments its oncomplete gets.
function complete(d, ...args) {
  d.done = true;
  if (d.channel) d.channel.active = Math.max(0, d.channel.active - 1);
  d.req.oncomplete(...args);
}

// The next dispatched request of a kind (and optionally a name).
function take(kind) {
  const i = dispatched.findIndex((d) => d.kind === kind && !d.done && !d.taken);
  if (i === -1) throw new Error(`no ${kind} request dispatched`);
  dispatched[i].taken = true;
  return dispatched[i];
}

harness.addBinding('cares_wrap', {
  getaddrinfo(req, hostname, family, hints, verbatim) {
    if (answers.getaddrinfo) return answers.getaddrinfo;
    dispatched.push({ kind: 'getaddrinfo', req, args: [hostname, family, hints, verbatim] });
    return 0;
  },
  getnameinfo(req, ip, port) {
    if (answers.getnameinfo) return answers.getnameinfo;
    dispatched.push({ kind: 'getnameinfo', req, args: [ip, port] });
    return 0;
  },
  canonicalizeIP: (ip) => ip,
  strerror: (code) => (code === -1000 ? 'There are pending queries.' : `c-ares status ${code}`),
  AF_INET: 2,
  AF_INET6: 10,
  AF_UNSPEC: 0,
  AI_ADDRCONFIG: 1024,
  AI_V4MAPPED: 2048,
  GetAddrInfoReqWrap,
  GetNameInfoReqWrap,
  QueryReqWrap,
  ChannelWrap,
});

module.exports = { dispatched, answers, channels, take, complete };
