'use strict';

// The UDP handles of dgram sockets: one per socket type, with the socket's host-name look-up
// attached. Cluster's master makes them here for its workers.

const {
  codes: { ERR_INVALID_ARG_TYPE, ERR_SOCKET_BAD_TYPE },
} = require('internal/errors');
const { UDP } = process.binding('udp_wrap');

const kStateSymbol = Symbol('state symbol');

// Loaded on first need.
let dns;

function lookup4(lookup, address, callback) {
  return lookup(address || '127.0.0.1', 4, callback);
}

function lookup6(lookup, address, callback) {
  return lookup(address || '::1', 6, callback);
}

function dnsLookup(address, family, callback) {
  if (dns === undefined) dns = require('dns');
  return dns.lookup(address, family, callback);
}

// The look-ups of handles that resolve through the dns module. Those answer an address that
// is already an IP address with itself, so a send need not wait for them.
const systemLookup4 = lookup4.bind(null, dnsLookup);
const systemLookup6 = lookup6.bind(null, dnsLookup);

function usesSystemLookup(handle) {
  return handle.lookup === systemLookup4 || handle.lookup === systemLookup6;
}

function newHandle(type, lookup) {
  if (lookup !== undefined && typeof lookup !== 'function') {
    throw new ERR_INVALID_ARG_TYPE('lookup', 'Function', lookup);
  }

  if (type === 'udp4') {
    const handle = new UDP();
    handle.lookup = lookup === undefined ? systemLookup4 : lookup4.bind(handle, lookup);
    return handle;
  }

  if (type === 'udp6') {
    const handle = new UDP();
    handle.lookup = lookup === undefined ? systemLookup6 : lookup6.bind(handle, lookup);
    handle.bind = handle.bind6;
    handle.send = handle.send6;
    return handle;
  }

  throw new ERR_SOCKET_BAD_TYPE();
}

// A handle bound to (address, port) when either is given; the error number when binding fails.
function _createSocketHandle(address, port, addressType, fd, flags) {
  // Sockets over existing descriptors are not made here.
  require('assert')(typeof fd !== 'number' || fd < 0);

  const handle = newHandle(addressType);
  if (port || address) {
    const err = handle.bind(address, port || 0, flags);
    if (err) {
      handle.close();
      return err;
    }
  }
  return handle;
}

module.exports = {
  kStateSymbol,
  _createSocketHandle,
  newHandle,
  usesSystemLookup,
};
