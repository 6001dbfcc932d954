// Searching, comparing, filling and copying: the offset rules of indexOf and lastIndexOf in each
// encoding, compare's ranges, fill's argument forms and the copy bounds.
'use strict';
const assert = require('assert');
const { Buffer } = require('buffer');

const hex = (b) => Buffer.from(b).toString('hex');

// ---- indexOf, lastIndexOf, includes ----
{
  const b = Buffer.from('abcabc');
  // [method, arguments, result]
  const cases = [
    ['indexOf', ['b'], 1],
    ['indexOf', ['b', undefined], 1],
    ['indexOf', ['b', 2], 4],
    ['indexOf', ['b', -2], 4],
    ['indexOf', ['b', -100], 1],
    ['indexOf', ['b', 100], -1],
    ['indexOf', ['b', 'utf8'], 1],
    ['indexOf', ['b', null], 1],
    ['indexOf', ['b', []], 1],
    ['indexOf', ['b', {}], 1],
    ['indexOf', ['b', 2 ** 40], -1],
    ['indexOf', ['b', -(2 ** 40)], 1],
    ['indexOf', ['', 100], 6],
    ['indexOf', ['', -100], 0],
    ['indexOf', ['', 3], 3],
    ['indexOf', ['bca'], 1],
    ['indexOf', ['cab', 3], -1],
    ['indexOf', [98], 1],
    ['indexOf', [98.7], 1],
    ['indexOf', [98 + 256], 1, 'low 8 bits'],
    ['indexOf', [-158], 1, 'negative numbers wrap'],
    ['indexOf', [Buffer.from('ca')], 2],
    ['indexOf', [new Uint8Array([99, 97]), 3], -1],
    ['indexOf', [Buffer.alloc(0), 2], 2],
    ['indexOf', ['YmM=', 'base64'], 1],
    ['indexOf', ['6263', 0, 'hex'], 1],
    ['indexOf', ['bc', 0, 'ascii'], 1],
    ['indexOf', ['bc', 0, 'latin1'], 1],
    ['indexOf', ['bc', 0, 'BINARY'], 1],
    ['lastIndexOf', ['b'], 4],
    ['lastIndexOf', ['b', undefined], 4],
    ['lastIndexOf', ['b', 3], 1],
    ['lastIndexOf', ['b', -3], 1],
    ['lastIndexOf', ['b', -100], -1],
    ['lastIndexOf', ['b', 100], 4],
    ['lastIndexOf', ['b', null], -1, 'null is 0'],
    ['lastIndexOf', ['', 100], 6],
    ['lastIndexOf', ['', -100], 0],
    ['lastIndexOf', [99], 5],
    ['lastIndexOf', [99, 4], 2],
    ['lastIndexOf', [Buffer.from('ab')], 3],
    ['lastIndexOf', ['abc', 2], 0],
    ['includes', ['ca'], true],
    ['includes', ['ca', 3], false],
    ['includes', [97, 1], true],
    ['includes', ['x'], false],
  ];
  for (const [method, args, expect, what] of cases) {
    assert.strictEqual(b[method](...args), expect, what || `${method}(${args.map(String)})`);
  }

  assert.strictEqual(Buffer.from('aXa').lastIndexOf('a', -100), -1);
  assert.strictEqual(Buffer.from('aXa').indexOf('a', -100), 0);
  assert.strictEqual(Buffer.alloc(0).indexOf('a'), -1);
  assert.strictEqual(Buffer.alloc(0).indexOf(0), -1);
  assert.strictEqual(Buffer.from([0]).indexOf(256), 0);
  assert.strictEqual(Buffer.from('€uro').indexOf('uro'), 3);
  assert.strictEqual(Buffer.from('éa').indexOf('a', 0, 'latin1'), 2);

  // UTF-16: code units, at even byte offsets only.
  const u = Buffer.from('abcabc', 'ucs2');
  assert.strictEqual(u.indexOf('b', 'ucs2'), 2);
  assert.strictEqual(u.indexOf('b', 3, 'utf16le'), 2, 'the start rounds down to a unit');
  assert.strictEqual(u.indexOf('b', 4, 'utf16le'), 8);
  assert.strictEqual(u.lastIndexOf('b', 'UCS-2'), 8);
  assert.strictEqual(u.indexOf(Buffer.from('c', 'ucs2'), 0, 'ucs2'), 4);
  assert.strictEqual(Buffer.from([0, 0x62, 0]).indexOf('b', 'ucs2'), -1, 'odd offsets miss');
  assert.strictEqual(Buffer.alloc(5).indexOf(Buffer.from('xy', 'ucs2'), 0, 'ucs2'), -1);
  assert.strictEqual(Buffer.alloc(1).indexOf('a', 'ucs2'), -1);

  assert.throws(() => b.indexOf('b', 'foo'), {
    code: 'ERR_UNKNOWN_ENCODING', message: 'Unknown encoding: foo',
  }, 'a string offset is the encoding');
  assert.throws(() => b.indexOf('b', 0, 'nope'), {
    code: 'ERR_UNKNOWN_ENCODING', message: 'Unknown encoding: nope',
  });
  for (const bad of [{}, null, undefined, true, [98]]) {
    assert.throws(() => b.indexOf(bad), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: 'The "value" argument must be one of type string, Buffer, or Uint8Array. ' +
               `Received type ${typeof bad}`,
    }, String(bad));
  }
}

// ---- compare and equals ----
{
  const cases = [
    ['ab', 'abc', -1],
    ['b', 'abc', 1],
    ['', '', 0],
    ['abc', 'abc', 0],
    ['abd', 'abc', 1],
    ['', 'a', -1],
  ];
  for (const [x, y, expect] of cases) {
    assert.strictEqual(Buffer.compare(Buffer.from(x), Buffer.from(y)), expect, `${x} ${y}`);
    assert.strictEqual(Buffer.from(x).compare(Buffer.from(y)), expect, `${x} ${y}`);
    assert.strictEqual(Buffer.from(x).equals(Buffer.from(y)), expect === 0, `${x} ${y}`);
  }
  const same = Buffer.from('q');
  assert.strictEqual(Buffer.compare(same, same), 0);
  assert.strictEqual(same.equals(same), true);
  assert.strictEqual(Buffer.from([1, 2]).equals(new Uint8Array([1, 2])), true);

  // Ranges: target start and end, then this buffer's start and end.
  const a = Buffer.from('abcdef');
  const t = Buffer.from('xcdx');
  const rangeCases = [
    [[t, 1, 3, 2, 4], 0],
    [[t, 1, 3, 2, 5], 1],
    [[t, 1, 3, 2, 3], -1],
    [[t, 1, 1, 2, 2], 0, 'both empty'],
    [[t, 1, 3, 2, 2], -1, 'this range empty'],
    [[t, 3, 1, 2, 4], 1, 'target range empty'],
    [[t, undefined, undefined, undefined, undefined], -1],
    [[t, 1, undefined, 2], -1],
    [[t, '1', '3', '2', '4'], 0],
  ];
  for (const [args, expect, what] of rangeCases) {
    assert.strictEqual(a.compare(...args), expect, what || JSON.stringify(args.slice(1)));
  }
  // A negative end would wrap to a huge unsigned value: it is out of range like the rest.
  for (const args of [[t, -1], [t, 0, 5], [t, 0, -1], [t, 0, 2, -1], [t, 0, 2, 0, 7],
                      [t, 0, 2, 0, -1]]) {
    assert.throws(() => a.compare(...args), {
      code: 'ERR_INDEX_OUT_OF_RANGE',
      name: 'RangeError [ERR_INDEX_OUT_OF_RANGE]',
      message: 'Index out of range',
    }, JSON.stringify(args.slice(1)));
  }

  for (const [fn, name] of [[() => Buffer.compare('a', a), 'buf1'],
                            [() => Buffer.compare(a, [1]), 'buf2'],
                            [() => a.compare('a'), 'target'],
                            [() => a.equals('a'), 'otherBuffer']]) {
    assert.throws(fn, {
      code: 'ERR_INVALID_ARG_TYPE',
      message: new RegExp(`^The "${name}" argument must be one of type Buffer or Uint8Array\\.`),
    }, name);
  }
}

// ---- fill ----
{
  // [buffer size, fill arguments, bytes afterwards]
  const cases = [
    [5, ['ab'], '6162616261'],
    [5, ['a'], '6161616161'],
    [5, [''], '0000000000'],
    [5, [257], '0101010101'],
    [5, [-1], 'ffffffffff'],
    [5, [0x61, 1, 3], '0061610000'],
    [5, [0x61, 3], '0000006161'],
    [5, ['ab', 1], '0061626162'],
    [5, ['ab', 1, 4], '0061626100'],
    [5, ['ab', 'utf8'], '6162616261'],
    [5, ['ab', 1, 'utf8'], '0061626162'],
    [5, ['6162', 'hex'], '6162616261'],
    [5, ['6162', 0, 3, 'hex'], '6162610000'],
    [5, ['€'], 'e282ace282'],
    [5, ['é', 'latin1'], 'e9e9e9e9e9'],
    [5, ['é'], 'c3a9c3a9c3'],
    [5, ['A', 'ucs2'], '4100410041'],
    [5, ['YWI=', 'base64'], '6162616261'],
    [5, [Buffer.from([1, 2])], '0102010201'],
    [5, [new Uint8Array([7]), 2], '0000070707'],
    [5, [0x61, 3, 2], '0000000000'],
    [5, [0x61, 5], '0000000000'],
    [5, [0x61, 1, 1], '0000000000'],
    [5, [true], '0101010101'],
    [20, ['abc', 1, 19], '00616263616263616263616263616263616263' + '00'],
  ];
  for (const [size, args, after] of cases) {
    const b = Buffer.alloc(size);
    assert.strictEqual(b.fill(...args), b, 'returns the buffer');
    assert.strictEqual(hex(b), after, JSON.stringify(args.map(String)));
  }

  const b = Buffer.alloc(5);
  for (const [args, code] of [
    [['zz', 'hex'], 'ERR_INVALID_ARG_VALUE'],
    [[Buffer.alloc(0)], 'ERR_INVALID_ARG_VALUE'],
    [['a', 'nope'], 'ERR_UNKNOWN_ENCODING'],
    [['a', 0, 5, 7], 'ERR_INVALID_ARG_TYPE'],
    [[1, -1], 'ERR_INDEX_OUT_OF_RANGE'],
    [[1, -1, 3], 'ERR_INDEX_OUT_OF_RANGE'],
    [[1, 0, 6], 'ERR_INDEX_OUT_OF_RANGE'],
    [[1, 0, -1], 'ERR_INDEX_OUT_OF_RANGE'],
  ]) {
    assert.throws(() => b.fill(...args), { code }, JSON.stringify(args));
  }
  assert.throws(() => b.fill('zz', 'hex'), {
    message: "The argument 'value' is invalid. Received 'zz'",
  });
  assert.throws(() => b.fill('a', 0, 5, 7), {
    message: 'The "encoding" argument must be of type string. Received type number',
  });
  assert.strictEqual(hex(b), '0000000000', 'failed fills write nothing');
}

// ---- copy ----
{
  const src = Buffer.from('abcde');
  // [copy arguments after the target, result, target bytes afterwards]
  const cases = [
    [[], 5, '6162636465'],
    [[1], 4, '0061626364'],
    [[0, 2], 3, '6364650000'],
    [[0, 1, 3], 2, '6263000000'],
    [[5], 0, '0000000000'],
    [[0, 10], 0, '0000000000'],
    [[0, 3, 3], 0, '0000000000'],
    [[0, 4, 2], 0, '0000000000'],
  ];
  for (const [args, result, after] of cases) {
    const target = Buffer.alloc(5);
    assert.strictEqual(src.copy(target, ...args), result, JSON.stringify(args));
    assert.strictEqual(hex(target), after, JSON.stringify(args));
  }
  assert.throws(() => src.copy(Buffer.alloc(5), 0, 10, 20), {
    code: 'ERR_INDEX_OUT_OF_RANGE', message: 'Index out of range',
  });
  assert.throws(() => src.copy(Buffer.alloc(5), -1), { code: 'ERR_INDEX_OUT_OF_RANGE' });
  assert.throws(() => src.copy('x'), {
    code: 'ERR_INVALID_ARG_TYPE', message: 'argument must be a buffer',
  });

  // Overlapping ranges of one memory block move like memmove.
  const m = Buffer.from('abcdef');
  assert.strictEqual(m.copy(m, 2, 0, 4), 4);
  assert.strictEqual(m.toString(), 'ababcd');
  const n = Buffer.from('abcdef');
  n.copy(n, 0, 2);
  assert.strictEqual(n.toString(), 'cdefef');

  const into = new Uint16Array(2);
  assert.strictEqual(Buffer.from([1, 2, 3, 4]).copy(into), 4, 'any typed array is a target');
  assert.strictEqual(hex(new Uint8Array(into.buffer)), '01020304');
}
