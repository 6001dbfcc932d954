'use strict';
// Address and port checks, and the synchronous write for standard pipes.
const assert = require('assert');
const { Buffer } = require('buffer');
const { isIP, isIPv4, isIPv6, isLegalPort, makeSyncWrite, normalizedArgsSymbol } =
  require('internal/net');

// isIP over a table of texts: [text, expected family].
{
  const table = [
    ['1.2.3.4', 4], ['0.0.0.0', 4], ['255.255.255.255', 4], ['256.1.1.1', 0], ['01.2.3.4', 0],
    ['1.2.3', 0], ['1.2.3.4.5', 0], [' 1.2.3.4', 0], ['1.2.3.4 ', 0],
    ['::', 6], ['::1', 6], ['1::', 6], ['fe80::1%en0', 6], ['fe80::1%', 0], ['fe80::1%e-0', 0],
    ['2001:db8:0:0:0:0:0:1', 6], ['2001:DB8::1', 6], ['1:2:3:4:5:6:7:8', 6],
    ['1:2:3:4:5:6:7:8:9', 0], ['1:2:3:4:5:6:7', 0], ['1::2::3', 0], ['12345::1', 0],
    ['::ffff:192.0.2.1', 6], ['1:2:3:4:5:6:1.2.3.4', 6], ['1:2:3:4:5:6:7:1.2.3.4', 0],
    ['::ffff:256.0.2.1', 0], ['g::1', 0], ['', 0], ['localhost', 0], [':::', 0],
  ];
  for (const [text, family] of table) {
    assert.strictEqual(isIP(text), family, text);
    assert.strictEqual(isIPv4(text), family === 4, text);
    assert.strictEqual(isIPv6(text), family === 6, text);
  }
  assert.strictEqual(isIP(undefined), 0);
}

// isLegalPort: numbers and non-blank strings from 0 to 65535.
{
  const legal = [0, 1, 80, 65535, '80', '0', ' 80 ', '0x50'];
  const illegal = [65536, -1, 1.5, NaN, Infinity, '', ' ', '65536', 'abc', null, undefined,
                   true, {}, [80]];
  for (const port of legal) assert.strictEqual(isLegalPort(port), true, String(port));
  for (const port of illegal) assert.strictEqual(isLegalPort(port), false, String(port));
}

assert.strictEqual(typeof normalizedArgsSymbol, 'symbol');

// makeSyncWrite: strings are encoded, the length counts into the handle's bytesWritten, the
// bytes are in the file when the call returns, and a failure calls back with the libuv error
// whose errno is its code.
{
  const fs = require('fs');
  const fd = fs.openSync('sync.txt', 'w');
  const stream = { _handle: { bytesWritten: 0 }, _write: makeSyncWrite(fd) };
  const results = [];
  stream._write('h\u00e9', 'latin1', (err) => results.push(err));
  stream._write(Buffer.from('abc'), 'buffer', (err) => results.push(err));
  assert.deepStrictEqual(results, [undefined, undefined]);
  assert.strictEqual(stream._handle.bytesWritten, 5);
  assert.strictEqual(fs.readFileSync('sync.txt', 'latin1'), 'h\u00e9abc');
  fs.closeSync(fd);

  const readOnly = fs.openSync('sync.txt', 'r');
  const failing = { _handle: { bytesWritten: 0 }, _write: makeSyncWrite(readOnly) };
  failing._write('x', 'utf8', (err) => results.push(err));
  const err = results[2];
  assert.strictEqual(err.code, 'EBADF');
  assert.strictEqual(err.errno, 'EBADF');
  assert.strictEqual(err.syscall, 'write');
  assert.strictEqual(err.message, 'EBADF: bad file descriptor, write');
  fs.closeSync(readOnly);
}
