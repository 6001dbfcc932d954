'use strict';

// Signed public keys with challenge (SPKAC), as browsers' keygen elements made them.

const {
  certExportChallenge,
  certExportPublicKey,
  certVerifySpkac,
} = process.binding('crypto');
const { ERR_INVALID_ARG_TYPE } = require('internal/errors').codes;
const { toBuf } = require('internal/crypto/util');
const { isArrayBufferView } = require('internal/util/types');

function verifySpkac(spkac) {
  if (!isArrayBufferView(spkac)) {
    throw new ERR_INVALID_ARG_TYPE('spkac', ['Buffer', 'TypedArray', 'DataView'], spkac);
  }
  return certVerifySpkac(spkac);
}

function spkacBytes(spkac, encoding) {
  spkac = toBuf(spkac, encoding);
  if (!isArrayBufferView(spkac)) {
    throw new ERR_INVALID_ARG_TYPE('spkac', ['string', 'Buffer', 'TypedArray', 'DataView'], spkac);
  }
  return spkac;
}

function exportPublicKey(spkac, encoding) {
  return certExportPublicKey(spkacBytes(spkac, encoding));
}

function exportChallenge(spkac, encoding) {
  return certExportChallenge(spkacBytes(spkac, encoding));
}

// Stateless: the functions work from the constructor and from instances alike.
function Certificate() {
  if (!(this instanceof Certificate)) return new Certificate();
}

Certificate.prototype.verifySpkac = verifySpkac;
Certificate.prototype.exportPublicKey = exportPublicKey;
Certificate.prototype.exportChallenge = exportChallenge;

Certificate.exportChallenge = exportChallenge;
Certificate.exportPublicKey = exportPublicKey;
Certificate.verifySpkac = verifySpkac;

module.exports = Certificate;
