'use strict';
// The http2 binding's constants, state words and SETTINGS helpers, and the script utilities
// that pack header objects and read received header arrays.
const assert = require('assert');
const http2 = require('http2');
const binding = process.binding('http2');
const {
  mapToHeaders, toHeaderObject, updateOptionsBuffer, getDefaultSettings, sessionName,
} = require('internal/http2/util');

const { constants, nameForErrorCode } = binding;

// Constants: hidden ones are readable but not listed, none can be changed.
const keys = Object.keys(constants);
for (const hidden of ['NGHTTP2_HCAT_REQUEST', 'NGHTTP2_HCAT_HEADERS', 'NGHTTP2_NV_FLAG_NONE',
                      'NGHTTP2_NV_FLAG_NO_INDEX', 'NGHTTP2_ERR_DEFERRED',
                      'NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE', 'NGHTTP2_ERR_INVALID_ARGUMENT',
                      'NGHTTP2_ERR_STREAM_CLOSED', 'STREAM_OPTION_EMPTY_PAYLOAD',
                      'STREAM_OPTION_GET_TRAILERS']) {
  assert(!keys.includes(hidden), hidden);
  assert.strictEqual(typeof constants[hidden], 'number', hidden);
}
for (const listed of ['NGHTTP2_SESSION_SERVER', 'NGHTTP2_STREAM_STATE_CLOSED', 'NGHTTP2_CANCEL',
                      'NGHTTP2_ERR_FRAME_SIZE_ERROR', 'NGHTTP2_FLAG_PRIORITY',
                      'MAX_INITIAL_WINDOW_SIZE', 'NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE',
                      'PADDING_STRATEGY_CALLBACK', 'HTTP2_HEADER_CONTENT_MD5', 'HTTP2_METHOD_GET',
                      'HTTP_STATUS_TEAPOT']) {
  assert(keys.includes(listed), listed);
}
assert.strictEqual(keys.filter((k) => k.startsWith('HTTP2_HEADER_')).length, 75);
assert.strictEqual(keys.filter((k) => k.startsWith('HTTP2_METHOD_')).length, 39);
assert.strictEqual(keys.filter((k) => k.startsWith('HTTP_STATUS_')).length, 63);
assert.strictEqual(constants.HTTP2_HEADER_STATUS, ':status');
assert.strictEqual(constants.HTTP2_METHOD_VERSION_CONTROL, 'VERSION-CONTROL');
assert.strictEqual(constants.NGHTTP2_ERR_DEFERRED, -508);
assert.throws(() => { constants.NGHTTP2_CANCEL = 99; }, TypeError);
assert.throws(() => { delete constants.NGHTTP2_CANCEL; }, TypeError);
assert.strictEqual(constants.NGHTTP2_CANCEL, 8);
assert.strictEqual(http2.constants, constants);

assert.strictEqual(nameForErrorCode[8], 'NGHTTP2_CANCEL');
assert.strictEqual(nameForErrorCode[0], 'NGHTTP2_NO_ERROR');
assert.strictEqual(nameForErrorCode[13], 'NGHTTP2_HTTP_1_1_REQUIRED');
assert.strictEqual(nameForErrorCode[14], undefined);
assert.strictEqual(binding.nghttp2ErrorString(-505), 'Protocol error');
assert.strictEqual(binding.PADDING_BUF_RETURN_VALUE, 2);

// The shared block: seven views of one 320-byte buffer.
const views = ['sessionState', 'streamState', 'streamStats', 'sessionStats', 'paddingBuffer',
               'optionsBuffer', 'settingsBuffer'];
const offsets = [0, 72, 120, 168, 240, 252, 292];
const lengths = [9, 6, 6, 9, 3, 10, 7];
views.forEach((name, i) => {
  assert.strictEqual(binding[name].byteOffset, offsets[i], name);
  assert.strictEqual(binding[name].length, lengths[i], name);
  assert.strictEqual(binding[name].buffer, binding.sessionState.buffer, name);
  assert.strictEqual(binding[name].buffer.byteLength, 320, name);
});

// Defaults leave max concurrent streams as it was, its flag cleared.
binding.settingsBuffer[4] = 1234;
binding.settingsBuffer[6] = 0xff;
binding.refreshDefaultSettings();
assert.deepStrictEqual(Array.from(binding.settingsBuffer), [4096, 1, 65535, 16384, 1234, 65535, 47]);
assert.deepStrictEqual(getDefaultSettings(), Object.assign(Object.create(null), {
  headerTableSize: 4096, enablePush: true, initialWindowSize: 65535, maxFrameSize: 16384,
  maxHeaderListSize: 65535,
}));

// Packed SETTINGS: every setting in its fixed order, nothing for none.
binding.settingsBuffer[6] = 0;
assert.strictEqual(binding.packSettings().length, 0);
const all = { enablePush: false, maxHeaderListSize: 6, initialWindowSize: 3, maxFrameSize: 16385,
              maxConcurrentStreams: 2, headerTableSize: 1 };
const packed = http2.getPackedSettings(all);
assert.strictEqual(packed.toString('hex'),
                   '000100000001' + '000300000002' + '000500004001' + '000400000003' +
                   '000600000006' + '000200000000');
assert.deepStrictEqual(http2.getUnpackedSettings(packed), {
  headerTableSize: 1, maxConcurrentStreams: 2, maxFrameSize: 16385, initialWindowSize: 3,
  maxHeaderListSize: 6, enablePush: false,
});
assert.deepStrictEqual(http2.getUnpackedSettings(http2.getPackedSettings({ enablePush: false })),
                       { enablePush: false });
assert.throws(() => http2.getUnpackedSettings(Buffer.alloc(7)),
              { code: 'ERR_HTTP2_INVALID_PACKED_SETTINGS_LENGTH', name: 'RangeError [ERR_HTTP2_INVALID_PACKED_SETTINGS_LENGTH]' });
assert.throws(() => http2.getUnpackedSettings('x'), { code: 'ERR_INVALID_ARG_TYPE' });
// An unknown identifier is skipped; a later entry wins; validation on request.
assert.deepStrictEqual(http2.getUnpackedSettings(Buffer.from('00090000000100010000000200010000000a', 'hex')),
                       { headerTableSize: 10 });
assert.throws(() => http2.getUnpackedSettings(Buffer.from('000500000001', 'hex'), { validate: true }),
              { code: 'ERR_HTTP2_INVALID_SETTING_VALUE', min: 16384, actual: 1 });

// Setting validation, including the initial window nghttp2 itself would refuse.
for (const [settings, name] of [
  [{ maxFrameSize: 16383 }, 'maxFrameSize'], [{ maxFrameSize: 2 ** 24 }, 'maxFrameSize'],
  [{ initialWindowSize: 2 ** 31 }, 'initialWindowSize'], [{ headerTableSize: -1 }, 'headerTableSize'],
  [{ maxConcurrentStreams: 2 ** 31 }, 'maxConcurrentStreams'], [{ maxHeaderListSize: 'a' }, 'maxHeaderListSize'],
]) {
  assert.throws(() => http2.getPackedSettings(settings), (err) => {
    assert.strictEqual(err.code, 'ERR_HTTP2_INVALID_SETTING_VALUE');
    assert(err instanceof RangeError);
    assert(err.message.startsWith(`Invalid value for setting "${name}"`), err.message);
    return true;
  });
}
assert.throws(() => http2.getPackedSettings({ enablePush: 1 }),
              { code: 'ERR_HTTP2_INVALID_SETTING_VALUE', name: 'TypeError [ERR_HTTP2_INVALID_SETTING_VALUE]', actual: 1 });

// Options words: numbers only, the two that must be at least 1.
updateOptionsBuffer({ maxSessionMemory: 0, maxOutstandingSettings: 0, paddingStrategy: 'x',
                      maxHeaderListPairs: 7 });
assert.strictEqual(binding.optionsBuffer[8], 1);
assert.strictEqual(binding.optionsBuffer[7], 1);
assert.strictEqual(binding.optionsBuffer[5], 7);
assert.strictEqual(binding.optionsBuffer[9], (1 << 8) | (1 << 7) | (1 << 5));
assert.strictEqual(sessionName(0), 'server');
assert.strictEqual(sessionName(1), 'client');
assert.strictEqual(sessionName(7), '<invalid>');

// Packing header objects.
const packCases = [
  [{ ':path': '/', ':method': 'GET', x: '1' }, [':method\0GET\0:path\0/\0x\x001\0', 3]],
  [{ 'set-cookie': ['a', 'b'] }, ['set-cookie\0a\0set-cookie\0b\0', 2]],
  [{ 'content-type': ['a'] }, ['content-type\0a\0', 1]],
  [{ te: 'trailers', 'x-n': 5, 'x-empty': [], 'x-undefined': undefined, '': 'no' },
   ['te\0trailers\0x-n\x005\0', 2]],
  [{}, ['', 0]],
  [{ 'x-latin1': 'caf\u00e9' }, ['x-latin1\0caf\u00e9\0', 1]],
];
for (const [headers, expected] of packCases) {
  assert.deepStrictEqual(mapToHeaders(headers), expected, JSON.stringify(headers));
}
const refusals = [
  [{ 'content-type': ['a', 'b'] }, 'ERR_HTTP2_HEADER_SINGLE_VALUE'],
  [{ 'Content-Type': 'a', 'content-type': 'b' }, 'ERR_HTTP2_HEADER_SINGLE_VALUE'],
  [{ te: 'gzip' }, 'ERR_HTTP2_INVALID_CONNECTION_HEADERS'],
  [{ connection: 'close' }, 'ERR_HTTP2_INVALID_CONNECTION_HEADERS'],
  [{ ':foo': 'x' }, 'ERR_HTTP2_INVALID_PSEUDOHEADER'],
  // Characters that would change the frame or lose their high bits.
  [{ 'x-a': 'a\r\nb' }, 'ERR_INVALID_CHAR'],
  [{ 'x-a': 'a\0b' }, 'ERR_INVALID_CHAR'],
  [{ 'x-a': '\u010a' }, 'ERR_INVALID_CHAR'],
  [{ 'x-a': ['ok', 'a\nb'] }, 'ERR_INVALID_CHAR'],
  [{ ':path': '/\r\n' }, 'ERR_INVALID_CHAR'],
  [{ 'x a': 'v' }, 'ERR_INVALID_HTTP_TOKEN'],
  [{ 'x\u0100': 'v' }, 'ERR_INVALID_HTTP_TOKEN'],
  [{ 'x\0y': 'v' }, 'ERR_INVALID_HTTP_TOKEN'],
];
for (const [headers, code] of refusals) {
  const err = mapToHeaders(headers);
  assert(err instanceof Error, JSON.stringify(headers));
  assert.strictEqual(err.code, code, JSON.stringify(headers));
}
assert.strictEqual(mapToHeaders({ 'x-a': 'a\nb' }).message,
                   'Invalid character in header content ["x-a"]');
assert.strictEqual(mapToHeaders({ 'x a': 'v' }).message,
                   'Header name must be a valid HTTP token ["x a"]');

// Received header arrays.
const received = toHeaderObject([':status', '204', 'cookie', 'x', 'age', '1', 'cookie', 'y',
                                 'age', '2', 'set-cookie', 'a', 'set-cookie', 'b', 'x-m', '1',
                                 'x-m', '2']);
assert.strictEqual(Object.getPrototypeOf(received), null);
assert.deepStrictEqual(Object.assign({}, received), {
  ':status': 204, cookie: 'x; y', age: '1', 'set-cookie': ['a', 'b'], 'x-m': '1, 2',
});
