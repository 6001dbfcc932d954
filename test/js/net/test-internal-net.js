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
// fs binding writes at once, and a failure calls back with the libuv error whose errno is
// its code.
{
  const calls = [];
  let fail = false;
  harness.addBinding('fs', {
    writeBuffer(fd, buffer, offset, length, position, req, ctx) {
      calls.push([fd, buffer.toString('latin1'), offset, length, position, req]);
      if (fail) Object.assign(ctx, { errno: -32, code: 'EPIPE', syscall: 'write' });
    },
  });
  const stream = { _handle: { bytesWritten: 0 }, _write: makeSyncWrite(7) };
  const results = [];
  stream._write('hé', 'latin1', (err) => results.push(err));
  stream._write(Buffer.from('abc'), 'buffer', (err) => results.push(err));
  assert.deepStrictEqual(calls, [[7, 'hé', 0, 2, null, undefined], [7, 'abc', 0, 3, null, undefined]]);
  assert.deepStrictEqual(results, [undefined, undefined]);
  assert.strictEqual(stream._handle.bytesWritten, 5);

  fail = true;
  stream._write('x', 'utf8', (err) => results.push(err));
  const err = results[2];
  assert.strictEqual(err.code, 'EPIPE');
  assert.strictEqual(err.errno, 'EPIPE');
  assert.strictEqual(err.syscall, 'write');
  assert.strictEqual(err.message, 'EPIPE: broken pipe, write');
}
