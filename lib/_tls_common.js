'use strict';

// TLS configuration: the script wrapper of a native secure context, the options that fill one
// (trusted certificates first, then the own chain and key, ciphers, curves, parameters, CRLs,
// PFX bundles), and the decoding of the certificate objects that connections return.

const { parseCertString } = require('internal/tls');
const { isArrayBufferView } = require('internal/util/types');
const { SecureContext: NativeSecureContext } = process.binding('crypto');
const { SSL_OP_CIPHER_SERVER_PREFERENCE } = process.binding('constants').crypto;
const {
  ERR_CRYPTO_CUSTOM_ENGINE_NOT_SUPPORTED,
  ERR_INVALID_ARG_TYPE,
} = require('internal/errors').codes;

// Loaded on first use: both modules load this one.
let tls;
let toBuf;

let ecdhCurveWarned = false;

function SecureContext(secureProtocol, secureOptions, context) {
  if (!(this instanceof SecureContext)) {
    return new SecureContext(secureProtocol, secureOptions, context);
  }
  if (context) {
    this.context = context;
  } else {
    this.context = new NativeSecureContext();
    if (secureProtocol) {
      this.context.init(secureProtocol);
    } else {
      this.context.init();
    }
  }
  if (secureOptions) this.context.setOptions(secureOptions);
}

// Certificates and keys are PEM text or its bytes.
function validatePEM(name, value) {
  if (typeof value !== 'string' && !isArrayBufferView(value)) {
    throw new ERR_INVALID_ARG_TYPE(`options.${name}`,
                                   ['string', 'Buffer', 'TypedArray', 'DataView'], value);
  }
  return value;
}

// Each entry of a value that may be a list.
function forEachEntry(value, fn) {
  if (Array.isArray(value)) {
    for (const entry of value) fn(entry);
  } else {
    fn(value);
  }
}

function loadKeys(context, key, passphrase) {
  forEachEntry(key, (entry) => {
    // A list may hold { pem, passphrase } objects beside plain keys.
    const isObject = Array.isArray(key) && entry !== null && typeof entry === 'object' &&
      !isArrayBufferView(entry);
    const pem = validatePEM('key', isObject ? entry.pem : entry);
    context.setKey(pem, (isObject && entry.passphrase) || passphrase);
  });
}

function loadPFX(context, pfx, passphrase) {
  if (toBuf === undefined) toBuf = require('crypto')._toBuf;
  forEachEntry(pfx, (entry) => {
    let data = entry;
    let pass = passphrase;
    if (Array.isArray(pfx) && entry && entry.buf) {
      data = entry.buf;
      pass = entry.passphrase || passphrase;
    }
    if (pass) {
      context.loadPKCS12(toBuf(data), toBuf(pass));
    } else {
      context.loadPKCS12(toBuf(data));
    }
  });
}

function createSecureContext(options, context) {
  if (tls === undefined) tls = require('tls');
  if (!options) options = {};

  let secureOptions = options.secureOptions;
  if (options.honorCipherOrder) secureOptions |= SSL_OP_CIPHER_SERVER_PREFERENCE;

  const c = new SecureContext(options.secureProtocol, secureOptions, context);
  if (context) return c;
  const native = c.context;

  // Trusted certificates come before the own chain, so that its issuer can be found.
  if (options.ca) {
    forEachEntry(options.ca, (ca) => native.addCACert(validatePEM('ca', ca)));
  } else {
    native.addRootCerts();
  }

  if (options.cert) {
    forEachEntry(options.cert, (cert) => native.setCert(validatePEM('cert', cert)));
  }

  if (options.key) loadKeys(native, options.key, options.passphrase);

  native.setCiphers(options.ciphers ? options.ciphers : tls.DEFAULT_CIPHERS);

  if (options.ecdhCurve === undefined) {
    native.setECDHCurve(tls.DEFAULT_ECDH_CURVE);
  } else if (options.ecdhCurve) {
    native.setECDHCurve(options.ecdhCurve);
  } else if (!ecdhCurveWarned) {
    ecdhCurveWarned = true;
    process.emitWarning('{ ecdhCurve: false } is deprecated.', 'DeprecationWarning', 'DEP0083');
  }

  if (options.dhparam) {
    const warning = native.setDHParam(options.dhparam);
    if (warning) process.emitWarning(warning, 'SecurityWarning');
  }

  if (options.crl) forEachEntry(options.crl, (crl) => native.addCRL(crl));

  if (options.sessionIdContext) native.setSessionIdContext(options.sessionIdContext);

  if (options.pfx) loadPFX(native, options.pfx, options.passphrase);

  if (options.singleUse) {
    c.singleUse = true;
    native.setFreeListLength(0);
  }

  const { clientCertEngine } = options;
  if (typeof clientCertEngine === 'string') {
    if (typeof native.setClientCertEngine !== 'function') {
      throw new ERR_CRYPTO_CUSTOM_ENGINE_NOT_SUPPORTED();
    }
    native.setClientCertEngine(clientCertEngine);
  } else if (clientCertEngine != null) {
    throw new ERR_INVALID_ARG_TYPE('options.clientCertEngine',
                                   ['string', 'null', 'undefined'], clientCertEngine);
  }

  return c;
}

// "OCSP - URI:http://a\nCA Issuers - URI:http://b\n" as { 'OCSP - URI': ['http://a'], ... }.
function parseInfoAccess(text) {
  const out = Object.create(null);
  for (const line of `${text}`.split('\n')) {
    const colon = line.indexOf(':');
    if (colon === -1) continue;
    const key = line.slice(0, colon);
    const value = line.slice(colon + 1);
    if (out[key] === undefined) out[key] = [];
    out[key].push(value);
  }
  return out;
}

// Decodes a certificate object (and the chain it links to) in place.
function translatePeerCertificate(c) {
  if (!c) return null;
  // A certificate without subject or issuer names has no such texts to decode.
  if (typeof c.issuer === 'string') c.issuer = parseCertString(c.issuer);
  if (c.issuerCertificate && c.issuerCertificate !== c) {
    c.issuerCertificate = translatePeerCertificate(c.issuerCertificate);
  }
  if (typeof c.subject === 'string') c.subject = parseCertString(c.subject);
  if (typeof c.infoAccess === 'string') c.infoAccess = parseInfoAccess(c.infoAccess);
  return c;
}

module.exports = {
  SecureContext,
  createSecureContext,
  translatePeerCertificate,
};
