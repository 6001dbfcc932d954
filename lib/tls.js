'use strict';

// The tls module: defaults and limits, the protocol-list encoding of ALPN, the host-name check
// of server certificates, the deprecated SecurePair, and the sockets and servers of _tls_wrap.

const internalUtil = require('internal/util');
internalUtil.assertCrypto();

const EventEmitter = require('events');
const net = require('net');
const url = require('url');
const util = require('util');
const { Buffer } = require('buffer');
const { canonicalizeIP } = process.binding('cares_wrap');
const binding = process.binding('crypto');
const { parseCertString: parseCertStringInternal } = require('internal/tls');
const { ERR_TLS_CERT_ALTNAME_INVALID } = require('internal/errors').codes;

// The module's values are set on `exports` one by one: _tls_common and _tls_wrap read them
// while this module is still loading.
exports.CLIENT_RENEG_LIMIT = 3;
exports.CLIENT_RENEG_WINDOW = 600;
exports.DEFAULT_CIPHERS = process.binding('constants').crypto.defaultCipherList;
exports.DEFAULT_ECDH_CURVE = 'auto';

exports.getCiphers = internalUtil.cachedResult(
  () => internalUtil.filterDuplicateStrings(binding.getSSLCiphers(), true));

// Each protocol as one length byte and its UTF-8 bytes.
function convertProtocols(protocols) {
  const buffers = protocols.map((p) => Buffer.from(p));
  const out = Buffer.allocUnsafe(buffers.reduce((n, b) => n + 1 + b.length, 0));
  let offset = 0;
  for (const b of buffers) {
    out[offset++] = b.length;
    offset += b.copy(out, offset);
  }
  return out;
}

function convertProtocolsInto(protocols, out, key) {
  if (Array.isArray(protocols)) {
    out[key] = convertProtocols(protocols);
  } else if (protocols instanceof Uint8Array) {
    // A copy: the caller may change its own bytes later.
    out[key] = Buffer.from(protocols);
  }
}

exports.convertALPNProtocols = function convertALPNProtocols(protocols, out) {
  convertProtocolsInto(protocols, out, 'ALPNProtocols');
};

exports.convertNPNProtocols = internalUtil.deprecate(function convertNPNProtocols(protocols, out) {
  convertProtocolsInto(protocols, out, 'NPNProtocols');
}, 'tls.convertNPNProtocols() is deprecated.', 'DEP0107');

// The entries of a subjectaltname text as [kind, value] pairs. Entries are joined by ", ";
// a value holding a comma, a quote, a backslash or a control character is JSON-quoted, so a
// name never reads as more names than it is.
function altNameEntries(text) {
  const entries = [];
  let start = 0;
  while (start < text.length) {
    const colon = text.indexOf(':', start);
    if (colon === -1) break;
    const kind = text.slice(start, colon);
    let end;
    let value;
    if (text[colon + 1] === '"') {
      end = colon + 2;
      while (end < text.length && text[end] !== '"') end += text[end] === '\\' ? 2 : 1;
      end++;
      try {
        value = JSON.parse(text.slice(colon + 1, end));
      } catch {
        value = undefined;
      }
    } else {
      end = text.indexOf(', ', colon + 1);
      if (end === -1) end = text.length;
      value = text.slice(colon + 1, end);
    }
    if (typeof value === 'string') entries.push([kind, value]);
    const next = text.indexOf(', ', end);
    if (next === -1) break;
    start = next + 2;
  }
  return entries;
}

function withoutTrailingDot(name) {
  return name.endsWith('.') ? name.slice(0, -1) : name;
}

// Host names compare by labels, with only A-Z lower-cased.
function splitLabels(name) {
  return name.replace(/[A-Z]+/g, (letters) => letters.toLowerCase()).split('.');
}

function matchesPattern(hostLabelList, pattern, wildcards) {
  if (typeof pattern !== 'string' || pattern === '') return false;
  const patternLabels = splitLabels(withoutTrailingDot(pattern));
  if (patternLabels.length !== hostLabelList.length) return false;
  for (const label of patternLabels) {
    if (label === '' || /[^\u0021-\u007f]/.test(label)) return false;
  }
  for (let i = patternLabels.length - 1; i > 0; i--) {
    if (patternLabels[i] !== hostLabelList[i]) return false;
  }

  const first = patternLabels[0];
  const host = hostLabelList[0];
  const pieces = first.split('*');
  // No wildcard, or an internationalised label, which only matches itself.
  if (pieces.length === 1 || first.includes('xn--')) return first === host;
  // One wildcard in the first label, never in a name of two labels ("*.tld").
  if (!wildcards || pieces.length > 2 || patternLabels.length <= 2) return false;
  const [before, after] = pieces;
  return host.length >= before.length + after.length && host.startsWith(before) &&
    host.endsWith(after);
}

exports.checkServerIdentity = function checkServerIdentity(hostname, cert) {
  const subject = cert.subject;
  const altNames = cert.subjectaltname;
  const dnsNames = [];
  const uriNames = [];
  const ips = [];

  hostname = `${hostname}`;

  if (typeof altNames === 'string') {
    for (const [kind, value] of altNameEntries(altNames)) {
      if (kind === 'DNS') {
        dnsNames.push(value);
      } else if (kind === 'URI') {
        uriNames.push(url.parse(value).hostname);
      } else if (kind === 'IP Address') {
        ips.push(canonicalizeIP(value));
      }
    }
  }

  let valid = false;
  let reason = 'Unknown reason';

  if (net.isIP(hostname)) {
    valid = ips.includes(canonicalizeIP(hostname));
    if (!valid) reason = `IP: ${hostname} is not in the cert's list: ${ips.join(', ')}`;
  } else if (subject) {
    hostname = withoutTrailingDot(hostname);
    const labels = splitLabels(hostname);
    if (dnsNames.length === 0 && ips.length === 0 && uriNames.length === 0) {
      const cn = subject.CN;
      valid = Array.isArray(cn) ? cn.some((name) => matchesPattern(labels, name, true)) :
        matchesPattern(labels, cn, true);
      if (!valid) reason = `Host: ${hostname}. is not cert's CN: ${cn}`;
    } else {
      valid = dnsNames.some((name) => matchesPattern(labels, name, true)) ||
        uriNames.some((name) => matchesPattern(labels, name, false));
      if (!valid) reason = `Host: ${hostname}. is not in the cert's altnames: ${altNames}`;
    }
  } else {
    reason = 'Cert is empty';
  }

  if (valid) return undefined;
  const err = new ERR_TLS_CERT_ALTNAME_INVALID(reason);
  err.reason = reason;
  err.host = hostname;
  err.cert = cert;
  return err;
};

exports.parseCertString = internalUtil.deprecate(
  parseCertStringInternal,
  'tls.parseCertString() is deprecated. Please use querystring.parse() instead.',
  'DEP0076');

// A TLS connection over an in-memory pair: `encrypted` carries the records, `cleartext` is
// the TLS socket over the other end.
function SecurePair(secureContext, isServer, requestCert, rejectUnauthorized, options) {
  if (!(this instanceof SecurePair)) {
    return new SecurePair(secureContext, isServer, requestCert, rejectUnauthorized, options);
  }
  EventEmitter.call(this);
  const DuplexPair = require('internal/streams/duplexpair');
  const { TLSSocket } = require('_tls_wrap');

  isServer = !!isServer;
  if (requestCert === undefined) requestCert = !isServer;
  options = options || {};

  this.server = options.server;
  this.credentials = secureContext || exports.createSecureContext();
  const { socket1, socket2 } = new DuplexPair();
  this.encrypted = socket1;
  this.cleartext = new TLSSocket(socket2, Object.assign({}, options, {
    secureContext: this.credentials,
    isServer,
    requestCert,
    rejectUnauthorized: !!rejectUnauthorized,
  }));
  this.cleartext.once('secure', () => this.emit('secure'));
}
util.inherits(SecurePair, EventEmitter);

SecurePair.prototype.destroy = function destroy() {
  this.cleartext.destroy();
  this.encrypted.destroy();
};

exports.createSecurePair = internalUtil.deprecate(
  function createSecurePair(...args) {
    return new SecurePair(...args);
  },
  'tls.createSecurePair() is deprecated. Please use tls.TLSSocket instead.',
  'DEP0064');

const { createSecureContext, SecureContext } = require('_tls_common');
exports.createSecureContext = createSecureContext;
exports.SecureContext = SecureContext;

const { TLSSocket, Server, createServer, connect } = require('_tls_wrap');
exports.TLSSocket = TLSSocket;
exports.Server = Server;
exports.createServer = createServer;
exports.connect = connect;
