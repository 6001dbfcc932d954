'use strict';

// What the HTTP/2 core and compatibility layers share: the options and SETTINGS words they
// write before the binding reads them, the settings and state read back, header objects packed
// into the binding's "name NUL value NUL ..." form under HTTP/2's header rules, received flat
// header arrays turned into objects, and the error of an nghttp2 code.

const binding = process.binding('http2');
const {
  _checkInvalidHeaderChar: checkInvalidHeaderChar,
  _checkIsHttpToken: checkIsHttpToken,
} = require('_http_common');
const {
  ERR_HTTP2_HEADER_SINGLE_VALUE,
  ERR_HTTP2_INVALID_CONNECTION_HEADERS,
  ERR_HTTP2_INVALID_PSEUDOHEADER,
  ERR_HTTP2_INVALID_SETTING_VALUE,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_CHAR,
  ERR_INVALID_HTTP_TOKEN,
} = require('internal/errors').codes;

const kSocket = Symbol('socket');

const {
  NGHTTP2_SESSION_CLIENT,
  NGHTTP2_SESSION_SERVER,
  HTTP2_HEADER_COOKIE,
  HTTP2_HEADER_SET_COOKIE,
  HTTP2_HEADER_STATUS,
  HTTP2_HEADER_TE,
} = binding.constants;

// A set of the binding's header names (or methods) given by their constants' suffixes.
function constantSet(prefix, suffixes) {
  return new Set(suffixes.map((suffix) => binding.constants[prefix + suffix]));
}

// Indexes of the shared words; the binding reads them at the same places.
const IDX_SETTINGS_HEADER_TABLE_SIZE = 0;
const IDX_SETTINGS_ENABLE_PUSH = 1;
const IDX_SETTINGS_INITIAL_WINDOW_SIZE = 2;
const IDX_SETTINGS_MAX_FRAME_SIZE = 3;
const IDX_SETTINGS_MAX_CONCURRENT_STREAMS = 4;
const IDX_SETTINGS_MAX_HEADER_LIST_SIZE = 5;
const IDX_SETTINGS_FLAGS = 6;

const IDX_SESSION_STATE_EFFECTIVE_LOCAL_WINDOW_SIZE = 0;
const IDX_SESSION_STATE_EFFECTIVE_RECV_DATA_LENGTH = 1;
const IDX_SESSION_STATE_NEXT_STREAM_ID = 2;
const IDX_SESSION_STATE_LOCAL_WINDOW_SIZE = 3;
const IDX_SESSION_STATE_LAST_PROC_STREAM_ID = 4;
const IDX_SESSION_STATE_REMOTE_WINDOW_SIZE = 5;
const IDX_SESSION_STATE_OUTBOUND_QUEUE_SIZE = 6;
const IDX_SESSION_STATE_HD_DEFLATE_DYNAMIC_TABLE_SIZE = 7;
const IDX_SESSION_STATE_HD_INFLATE_DYNAMIC_TABLE_SIZE = 8;

const IDX_STREAM_STATE = 0;
const IDX_STREAM_STATE_WEIGHT = 1;
const IDX_STREAM_STATE_SUM_DEPENDENCY_WEIGHT = 2;
const IDX_STREAM_STATE_LOCAL_CLOSE = 3;
const IDX_STREAM_STATE_REMOTE_CLOSE = 4;
const IDX_STREAM_STATE_LOCAL_WINDOW_SIZE = 5;

const IDX_OPTIONS_MAX_DEFLATE_DYNAMIC_TABLE_SIZE = 0;
const IDX_OPTIONS_MAX_RESERVED_REMOTE_STREAMS = 1;
const IDX_OPTIONS_MAX_SEND_HEADER_BLOCK_LENGTH = 2;
const IDX_OPTIONS_PEER_MAX_CONCURRENT_STREAMS = 3;
const IDX_OPTIONS_PADDING_STRATEGY = 4;
const IDX_OPTIONS_MAX_HEADER_LIST_PAIRS = 5;
const IDX_OPTIONS_MAX_OUTSTANDING_PINGS = 6;
const IDX_OPTIONS_MAX_OUTSTANDING_SETTINGS = 7;
const IDX_OPTIONS_MAX_SESSION_MEMORY = 8;
const IDX_OPTIONS_FLAGS = 9;

const kValidPseudoHeaders = constantSet('HTTP2_HEADER_', [
  'STATUS', 'METHOD', 'AUTHORITY', 'SCHEME', 'PATH',
]);

// Names that may appear only once in a header block.
const kSingleValueHeaders = constantSet('HTTP2_HEADER_', [
  'STATUS', 'METHOD', 'AUTHORITY', 'SCHEME', 'PATH', 'ACCESS_CONTROL_ALLOW_CREDENTIALS',
  'ACCESS_CONTROL_MAX_AGE', 'ACCESS_CONTROL_REQUEST_METHOD', 'AGE', 'AUTHORIZATION',
  'CONTENT_ENCODING', 'CONTENT_LANGUAGE', 'CONTENT_LENGTH', 'CONTENT_LOCATION', 'CONTENT_MD5',
  'CONTENT_RANGE', 'CONTENT_TYPE', 'DATE', 'DNT', 'ETAG', 'EXPIRES', 'FROM', 'IF_MATCH',
  'IF_MODIFIED_SINCE', 'IF_NONE_MATCH', 'IF_RANGE', 'IF_UNMODIFIED_SINCE', 'LAST_MODIFIED',
  'LOCATION', 'MAX_FORWARDS', 'PROXY_AUTHORIZATION', 'RANGE', 'REFERER', 'RETRY_AFTER', 'TK',
  'UPGRADE_INSECURE_REQUESTS', 'USER_AGENT', 'X_CONTENT_TYPE_OPTIONS',
]);

// Connection-specific headers have no place in HTTP/2 (RFC 7540 section 8.1.2.2).
const kConnectionHeaders = constantSet('HTTP2_HEADER_', [
  'CONNECTION', 'UPGRADE', 'HOST', 'HTTP2_SETTINGS', 'KEEP_ALIVE', 'PROXY_CONNECTION',
  'TRANSFER_ENCODING',
]);

const kNoPayloadMethods = constantSet('HTTP2_METHOD_', [
  'DELETE', 'GET', 'HEAD',
]);

function isPayloadMeaningless(method) {
  return kNoPayloadMethods.has(method);
}

// The options, in the order of their words.
const kOptionNames = [
  'maxDeflateDynamicTableSize',
  'maxReservedRemoteStreams',
  'maxSendHeaderBlockLength',
  'peerMaxConcurrentStreams',
  'paddingStrategy',
  'maxHeaderListPairs',
  'maxOutstandingPings',
  'maxOutstandingSettings',
  'maxSessionMemory',
];

// Options whose value must be at least 1.
const kAtLeastOne = new Set(['maxOutstandingSettings', 'maxSessionMemory']);

function updateOptionsBuffer(options) {
  const buffer = binding.optionsBuffer;
  let flags = 0;
  for (let i = 0; i < kOptionNames.length; i++) {
    const name = kOptionNames[i];
    const value = options[name];
    if (typeof value !== 'number') continue;
    flags |= 1 << i;
    buffer[i] = kAtLeastOne.has(name) ? Math.max(1, value) : value;
  }
  buffer[IDX_OPTIONS_FLAGS] = flags;
}

// The numeric settings, by their word.
const kNumericSettings = [
  ['headerTableSize', IDX_SETTINGS_HEADER_TABLE_SIZE],
  ['maxConcurrentStreams', IDX_SETTINGS_MAX_CONCURRENT_STREAMS],
  ['initialWindowSize', IDX_SETTINGS_INITIAL_WINDOW_SIZE],
  ['maxFrameSize', IDX_SETTINGS_MAX_FRAME_SIZE],
  ['maxHeaderListSize', IDX_SETTINGS_MAX_HEADER_LIST_SIZE],
];

function updateSettingsBuffer(settings) {
  const buffer = binding.settingsBuffer;
  let flags = 0;
  for (const [name, index] of kNumericSettings) {
    if (typeof settings[name] !== 'number') continue;
    flags |= 1 << index;
    buffer[index] = settings[name];
  }
  if (typeof settings.enablePush === 'boolean') {
    flags |= 1 << IDX_SETTINGS_ENABLE_PUSH;
    buffer[IDX_SETTINGS_ENABLE_PUSH] = Number(settings.enablePush);
  }
  buffer[IDX_SETTINGS_FLAGS] = flags;
}

function getDefaultSettings() {
  const buffer = binding.settingsBuffer;
  buffer[IDX_SETTINGS_FLAGS] = 0;
  binding.refreshDefaultSettings();
  const flags = buffer[IDX_SETTINGS_FLAGS];
  const has = (index) => (flags & (1 << index)) === 1 << index;
  const holder = Object.create(null);
  if (has(IDX_SETTINGS_HEADER_TABLE_SIZE)) {
    holder.headerTableSize = buffer[IDX_SETTINGS_HEADER_TABLE_SIZE];
  }
  if (has(IDX_SETTINGS_ENABLE_PUSH)) {
    holder.enablePush = buffer[IDX_SETTINGS_ENABLE_PUSH] === 1;
  }
  if (has(IDX_SETTINGS_INITIAL_WINDOW_SIZE)) {
    holder.initialWindowSize = buffer[IDX_SETTINGS_INITIAL_WINDOW_SIZE];
  }
  if (has(IDX_SETTINGS_MAX_FRAME_SIZE)) {
    holder.maxFrameSize = buffer[IDX_SETTINGS_MAX_FRAME_SIZE];
  }
  if (has(IDX_SETTINGS_MAX_CONCURRENT_STREAMS)) {
    holder.maxConcurrentStreams = buffer[IDX_SETTINGS_MAX_CONCURRENT_STREAMS];
  }
  if (has(IDX_SETTINGS_MAX_HEADER_LIST_SIZE)) {
    holder.maxHeaderListSize = buffer[IDX_SETTINGS_MAX_HEADER_LIST_SIZE];
  }
  return holder;
}

// The settings in effect on one side of a native session.
function getSettings(session, remote) {
  if (remote) {
    session.remoteSettings();
  } else {
    session.localSettings();
  }
  const buffer = binding.settingsBuffer;
  return {
    headerTableSize: buffer[IDX_SETTINGS_HEADER_TABLE_SIZE],
    enablePush: !!buffer[IDX_SETTINGS_ENABLE_PUSH],
    initialWindowSize: buffer[IDX_SETTINGS_INITIAL_WINDOW_SIZE],
    maxFrameSize: buffer[IDX_SETTINGS_MAX_FRAME_SIZE],
    maxConcurrentStreams: buffer[IDX_SETTINGS_MAX_CONCURRENT_STREAMS],
    maxHeaderListSize: buffer[IDX_SETTINGS_MAX_HEADER_LIST_SIZE],
  };
}

function getSessionState(session) {
  session.refreshState();
  const buffer = binding.sessionState;
  return {
    effectiveLocalWindowSize: buffer[IDX_SESSION_STATE_EFFECTIVE_LOCAL_WINDOW_SIZE],
    effectiveRecvDataLength: buffer[IDX_SESSION_STATE_EFFECTIVE_RECV_DATA_LENGTH],
    nextStreamID: buffer[IDX_SESSION_STATE_NEXT_STREAM_ID],
    localWindowSize: buffer[IDX_SESSION_STATE_LOCAL_WINDOW_SIZE],
    lastProcStreamID: buffer[IDX_SESSION_STATE_LAST_PROC_STREAM_ID],
    remoteWindowSize: buffer[IDX_SESSION_STATE_REMOTE_WINDOW_SIZE],
    outboundQueueSize: buffer[IDX_SESSION_STATE_OUTBOUND_QUEUE_SIZE],
    deflateDynamicTableSize: buffer[IDX_SESSION_STATE_HD_DEFLATE_DYNAMIC_TABLE_SIZE],
    inflateDynamicTableSize: buffer[IDX_SESSION_STATE_HD_INFLATE_DYNAMIC_TABLE_SIZE],
  };
}

function getStreamState(stream) {
  stream.refreshState();
  const buffer = binding.streamState;
  return {
    state: buffer[IDX_STREAM_STATE],
    weight: buffer[IDX_STREAM_STATE_WEIGHT],
    sumDependencyWeight: buffer[IDX_STREAM_STATE_SUM_DEPENDENCY_WEIGHT],
    localClose: buffer[IDX_STREAM_STATE_LOCAL_CLOSE],
    remoteClose: buffer[IDX_STREAM_STATE_REMOTE_CLOSE],
    localWindowSize: buffer[IDX_STREAM_STATE_LOCAL_WINDOW_SIZE],
  };
}

function isIllegalConnectionSpecificHeader(name, value) {
  if (name === HTTP2_HEADER_TE) return value !== 'trailers';
  return kConnectionHeaders.has(name);
}

// The errors are returned from the check that refused, so that their stacks start there.
function assertValidPseudoHeader(key) {
  if (!kValidPseudoHeaders.has(key)) {
    const err = new ERR_HTTP2_INVALID_PSEUDOHEADER(key);
    Error.captureStackTrace(err, assertValidPseudoHeader);
    return err;
  }
}

function assertValidPseudoHeaderResponse(key) {
  if (key !== HTTP2_HEADER_STATUS) {
    const err = new ERR_HTTP2_INVALID_PSEUDOHEADER(key);
    Error.captureStackTrace(err, assertValidPseudoHeaderResponse);
    return err;
  }
}

function assertValidPseudoHeaderTrailer(key) {
  const err = new ERR_HTTP2_INVALID_PSEUDOHEADER(key);
  Error.captureStackTrace(err, assertValidPseudoHeaderTrailer);
  return err;
}

// The binding writes one byte per character and nghttp2 sends what it is given: a name must be
// a token (after a pseudo-header's colon) and a value free of CR, LF, NUL, other controls and
// characters above U+00FF, as HTTP/1 requires of its headers.
function checkHeaderText(key, value) {
  const token = key[0] === ':' ? key.slice(1) : key;
  if (!checkIsHttpToken(token)) return new ERR_INVALID_HTTP_TOKEN('Header name', key);
  if (checkInvalidHeaderChar(value)) return new ERR_INVALID_CHAR('header content', key);
}

function mapToHeaders(map, assertValuePseudoHeader = assertValidPseudoHeader) {
  let ret = '';
  let count = 0;
  const keys = Object.keys(map);
  const singles = new Set();
  for (let i = 0; i < keys.length; i++) {
    let key = keys[i];
    let value = map[key];
    if (value === undefined || key === '') continue;
    key = key.toLowerCase();
    const isSingleValueHeader = kSingleValueHeaders.has(key);
    let isArray = Array.isArray(value);
    if (isArray) {
      switch (value.length) {
        case 0:
          continue;
        case 1:
          value = String(value[0]);
          isArray = false;
          break;
        default:
          if (isSingleValueHeader) return new ERR_HTTP2_HEADER_SINGLE_VALUE(key);
      }
    } else {
      value = String(value);
    }
    if (isSingleValueHeader) {
      if (singles.has(key)) return new ERR_HTTP2_HEADER_SINGLE_VALUE(key);
      singles.add(key);
    }
    if (key[0] === ':') {
      const err = assertValuePseudoHeader(key);
      if (err !== undefined) return err;
      const invalid = checkHeaderText(key, value);
      if (invalid !== undefined) return invalid;
      // Pseudo-headers go before all others.
      ret = `${key}\0${value}\0${ret}`;
      count++;
      continue;
    }
    if (isIllegalConnectionSpecificHeader(key, value)) {
      return new ERR_HTTP2_INVALID_CONNECTION_HEADERS(key);
    }
    if (isArray) {
      for (let k = 0; k < value.length; k++) {
        const item = String(value[k]);
        const invalid = checkHeaderText(key, item);
        if (invalid !== undefined) return invalid;
        ret += `${key}\0${item}\0`;
      }
      count += value.length;
      continue;
    }
    const invalid = checkHeaderText(key, value);
    if (invalid !== undefined) return invalid;
    ret += `${key}\0${value}\0`;
    count++;
  }
  return [ret, count];
}

// A received flat [name, value, ...] array as an object: repeated single-value headers keep
// their first value, cookies join with "; " (RFC 7540 section 8.1.2.5), set-cookie stays a
// list and any other repeated name joins with ", ".
function toHeaderObject(headers) {
  const obj = Object.create(null);
  for (let n = 0; n < headers.length; n += 2) {
    const name = headers[n];
    let value = headers[n + 1];
    if (name === HTTP2_HEADER_STATUS) value |= 0;
    const existing = obj[name];
    if (existing === undefined) {
      obj[name] = name === HTTP2_HEADER_SET_COOKIE ? [value] : value;
    } else if (!kSingleValueHeaders.has(name)) {
      switch (name) {
        case HTTP2_HEADER_COOKIE:
          obj[name] = `${existing}; ${value}`;
          break;
        case HTTP2_HEADER_SET_COOKIE:
          existing.push(value);
          break;
        default:
          obj[name] = `${existing}, ${value}`;
          break;
      }
    }
  }
  return obj;
}

class NghttpError extends Error {
  constructor(ret) {
    super(binding.nghttp2ErrorString(ret));
    this.code = 'ERR_HTTP2_ERROR';
    this.name = 'Error [ERR_HTTP2_ERROR]';
    this.errno = ret;
  }
}

function assertIsObject(value, name, types = 'Object') {
  if (value !== undefined && (value === null || typeof value !== 'object' || Array.isArray(value))) {
    const err = new ERR_INVALID_ARG_TYPE(name, types, value);
    Error.captureStackTrace(err, assertIsObject);
    throw err;
  }
}

function assertWithinRange(name, value, min = 0, max = Infinity) {
  if (value !== undefined && (typeof value !== 'number' || value < min || value > max)) {
    const err = new ERR_HTTP2_INVALID_SETTING_VALUE.RangeError(name, value);
    err.min = min;
    err.max = max;
    err.actual = value;
    Error.captureStackTrace(err, assertWithinRange);
    throw err;
  }
}

function sessionName(type) {
  switch (type) {
    case NGHTTP2_SESSION_CLIENT:
      return 'client';
    case NGHTTP2_SESSION_SERVER:
      return 'server';
    default:
      return '<invalid>';
  }
}

module.exports = {
  assertIsObject,
  assertValidPseudoHeaderResponse,
  assertValidPseudoHeaderTrailer,
  assertWithinRange,
  getDefaultSettings,
  getSessionState,
  getSettings,
  getStreamState,
  isPayloadMeaningless,
  kSocket,
  mapToHeaders,
  NghttpError,
  sessionName,
  toHeaderObject,
  updateOptionsBuffer,
  updateSettingsBuffer,
};
