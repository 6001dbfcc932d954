'use strict';

// The Resolver base (one c-ares channel each) with its server list, the process-wide default
// resolver that the module-level functions are bound to, and the check of look-up hints.

const { isIP } = require('internal/net');
const {
  ERR_DNS_SET_SERVERS_FAILED,
  ERR_INVALID_IP_ADDRESS,
  ERR_INVALID_OPT_VALUE,
} = require('internal/errors').codes;
const { ChannelWrap, strerror, AI_ADDRCONFIG, AI_V4MAPPED } = process.binding('cares_wrap');

const IANA_DNS_PORT = 53;
const IPv6RE = /^\[([^[\]]*)\]/;
const addrSplitRE = /(^.+?)(?::(\d+))?$/;

// A server text as the channel takes it: [family, address, port].
function parseServer(serv) {
  const family = isIP(serv);
  if (family !== 0) return [family, serv, IANA_DNS_PORT];

  const match = IPv6RE.exec(serv);
  if (match) {
    const inner = isIP(match[1]);
    if (inner !== 0) {
      const port = parseInt(serv.replace(addrSplitRE, '$2')) || IANA_DNS_PORT;
      return [inner, match[1], port];
    }
  }

  const split = addrSplitRE.exec(serv);
  if (split) {
    const hostFamily = isIP(split[1]);
    if (hostFamily !== 0) return [hostFamily, split[1], parseInt(split[2]) || IANA_DNS_PORT];
  }

  throw new ERR_INVALID_IP_ADDRESS(serv);
}

class Resolver {
  constructor() {
    this._handle = new ChannelWrap();
  }

  cancel() {
    this._handle.cancel();
  }

  getServers() {
    return this._handle.getServers().map(([address, port]) => {
      if (!port || port === IANA_DNS_PORT) return address;
      const host = isIP(address) === 6 ? `[${address}]` : address;
      return `${host}:${port}`;
    });
  }

  setServers(servers) {
    // A refused list can leave c-ares with none at all, so the current one is saved first.
    const orig = this._handle.getServers();
    const newSet = servers.map(parseServer);

    const errorNumber = this._handle.setServers(newSet);
    if (errorNumber !== 0) {
      this._handle.setServers(orig.map(([address, port]) =>
        [isIP(address), address, port || IANA_DNS_PORT]));
      throw new ERR_DNS_SET_SERVERS_FAILED(strerror(errorNumber), servers.join(','));
    }
  }
}

let defaultResolver = new Resolver();

const resolverKeys = [
  'getServers',
  'resolve',
  'resolveAny',
  'resolve4',
  'resolve6',
  'resolveCname',
  'resolveMx',
  'resolveNs',
  'resolveTxt',
  'resolveSrv',
  'resolvePtr',
  'resolveNaptr',
  'resolveSoa',
  'reverse',
];

function getDefaultResolver() {
  return defaultResolver;
}

function setDefaultResolver(resolver) {
  defaultResolver = resolver;
}

function bindDefaultResolver(target, source) {
  for (const key of resolverKeys) target[key] = source[key].bind(defaultResolver);
}

function validateHints(hints) {
  if (hints !== 0 && hints !== AI_ADDRCONFIG && hints !== AI_V4MAPPED &&
      hints !== (AI_ADDRCONFIG | AI_V4MAPPED)) {
    throw new ERR_INVALID_OPT_VALUE('hints', hints);
  }
}

// The options of lookup(): a family number, or { family, hints, all, verbatim }.
function parseLookupOptions(options) {
  const parsed = { hints: 0, family: 0, all: false, verbatim: false };
  if (options !== null && typeof options === 'object') {
    parsed.hints = options.hints >>> 0;
    parsed.family = options.family >>> 0;
    parsed.all = options.all === true;
    parsed.verbatim = options.verbatim === true;
    validateHints(parsed.hints);
  } else {
    parsed.family = options >>> 0;
  }
  if (parsed.family !== 0 && parsed.family !== 4 && parsed.family !== 6) {
    throw new ERR_INVALID_OPT_VALUE('family', parsed.family);
  }
  return parsed;
}

module.exports = {
  bindDefaultResolver,
  getDefaultResolver,
  parseLookupOptions,
  setDefaultResolver,
  validateHints,
  Resolver,
};
