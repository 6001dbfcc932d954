'use strict';

// The certificate-name decoder: the multi-line subject and issuer texts of certificate
// objects ("C=AU\nO=Example\nCN=host") as objects without prototype. A key seen again holds
// all its values in order.

function parseCertString(s) {
  const out = Object.create(null);
  const lines = `${s}`.split('\n');
  for (const line of lines) {
    const sepIndex = line.indexOf('=');
    if (sepIndex <= 0) continue;
    const key = line.slice(0, sepIndex);
    const value = line.slice(sepIndex + 1);
    if (key in out) {
      if (!Array.isArray(out[key])) out[key] = [out[key]];
      out[key].push(value);
    } else {
      out[key] = value;
    }
  }
  return out;
}

module.exports = { parseCertString };
