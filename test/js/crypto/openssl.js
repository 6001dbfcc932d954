// The openssl command as the crypto tests' independent reference: run with arguments (and
// standard input), its output as a Buffer; files it reads or writes live in the test's own
// working directory.
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');

function openssl(args, input) {
  return execFileSync('openssl', args, {
    input: input === undefined ? Buffer.alloc(0) : input,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
}

function write(name, data) {
  fs.writeFileSync(name, data);
  return name;
}

// "AB:CD:..." or plain hex in openssl's text output, as bytes.
function hexBytes(text) {
  return Buffer.from(text.replace(/[^0-9a-fA-F]/g, ''), 'hex');
}

// A field of `openssl pkey -text -noout` ("priv:", "pub:", "P:") as bytes: the indented hex
// lines under it.
function keyField(pemFile, field) {
  const text = openssl(['pkey', '-in', pemFile, '-text', '-noout']).toString();
  const lines = text.split('\n');
  const start = lines.findIndex((l) => l.trim() === `${field}:`);
  if (start < 0) throw new Error(`no ${field} in the key text:\n${text}`);
  const hex = [];
  for (let i = start + 1; i < lines.length && /^\s+[0-9a-f]{2}(:|$)/.test(lines[i]); i++) {
    hex.push(lines[i]);
  }
  return hexBytes(hex.join(''));
}

module.exports = { openssl, write, hexBytes, keyField };
