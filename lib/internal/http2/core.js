'use strict';

// The HTTP/2 API over the native binding: sessions (server and client) bound to one socket
// each, streams as duplex streams, plain-text and TLS servers, `connect`, and the SETTINGS
// payload helpers. The binding calls back into the functions named on* below, with the native
// handle as receiver; each finds its script object through the owner symbol.

require('internal/util').assertCrypto();

const { internalBinding } = require('internal/bootstrap/loaders');
const assert = require('assert');
const EventEmitter = require('events');
const fs = require('fs');
const net = require('net');
const { Duplex } = require('stream');
const { URL } = require('internal/url');
const { Buffer } = require('buffer');
const util = require('util');
const { customInspectSymbol: kInspect } = require('internal/util');
const { isArrayBufferView } = require('internal/util/types');
const { utcDate } = require('internal/http');
const { _connectionListener: httpConnectionListener, ServerResponse, kServerResponse } =
  require('_http_server');
const { IncomingMessage } = require('_http_incoming');
const { kIncomingMessage } = require('_http_common');
const {
  createWriteWrap,
  writeGeneric,
  writevGeneric,
  onStreamRead,
  kMaybeDestroy,
  kUpdateTimer,
} = require('internal/stream_base_commons');
const {
  defaultTriggerAsyncIdScope,
  symbols: { async_id_symbol, owner_symbol },
} = require('internal/async_hooks');
const { setUnrefTimeout, validateTimerDuration } = require('internal/timers');
const {
  ERR_HTTP2_ALTSVC_INVALID_ORIGIN,
  ERR_HTTP2_ALTSVC_LENGTH,
  ERR_HTTP2_CONNECT_AUTHORITY,
  ERR_HTTP2_CONNECT_PATH,
  ERR_HTTP2_CONNECT_SCHEME,
  ERR_HTTP2_GOAWAY_SESSION,
  ERR_HTTP2_HEADERS_AFTER_RESPOND,
  ERR_HTTP2_HEADERS_SENT,
  ERR_HTTP2_INVALID_INFO_STATUS,
  ERR_HTTP2_INVALID_PACKED_SETTINGS_LENGTH,
  ERR_HTTP2_INVALID_SESSION,
  ERR_HTTP2_INVALID_SETTING_VALUE,
  ERR_HTTP2_INVALID_STREAM,
  ERR_HTTP2_MAX_PENDING_SETTINGS_ACK,
  ERR_HTTP2_NESTED_PUSH,
  ERR_HTTP2_NO_SOCKET_MANIPULATION,
  ERR_HTTP2_OUT_OF_STREAMS,
  ERR_HTTP2_PAYLOAD_FORBIDDEN,
  ERR_HTTP2_PING_CANCEL,
  ERR_HTTP2_PING_LENGTH,
  ERR_HTTP2_PUSH_DISABLED,
  ERR_HTTP2_SEND_FILE,
  ERR_HTTP2_SEND_FILE_NOSEEK,
  ERR_HTTP2_SESSION_ERROR,
  ERR_HTTP2_SETTINGS_CANCEL,
  ERR_HTTP2_SOCKET_BOUND,
  ERR_HTTP2_SOCKET_UNBOUND,
  ERR_HTTP2_STATUS_101,
  ERR_HTTP2_STATUS_INVALID,
  ERR_HTTP2_STREAM_CANCEL,
  ERR_HTTP2_STREAM_ERROR,
  ERR_HTTP2_STREAM_SELF_DEPENDENCY,
  ERR_HTTP2_TRAILERS_ALREADY_SENT,
  ERR_HTTP2_TRAILERS_NOT_READY,
  ERR_HTTP2_UNSUPPORTED_PROTOCOL,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_CALLBACK,
  ERR_INVALID_CHAR,
  ERR_INVALID_OPT_VALUE,
  ERR_OUT_OF_RANGE,
  ERR_SOCKET_CLOSED,
} = require('internal/errors').codes;
const {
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
} = require('internal/http2/util');
const { onServerStream, Http2ServerRequest, Http2ServerResponse } =
  require('internal/http2/compat');

const binding = process.binding('http2');
const { FileHandle } = process.binding('fs');
const { StreamPipe } = internalBinding('stream_pipe');
const { ShutdownWrap } = process.binding('stream_wrap');
const { UV_EOF } = process.binding('uv');
const { StreamWrap } = require('_stream_wrap');

const debug = util.debuglog('http2');

// TLS is loaded on first use.
let tls;
function lazyTLS() {
  if (tls === undefined) tls = require('tls');
  return tls;
}

const kMaxFrameSize = (2 ** 24) - 1;
const kMaxInt = (2 ** 32) - 1;
const kMaxStreams = (2 ** 31) - 1;
const kMaxWindowSize = (2 ** 31) - 1;
const kDefaultSocketTimeout = 2 * 60 * 1000;
// Quoted-string characters of an ALTSVC value: tab, 0x20 to 0x7E but the backslash, 0x80-0xFF.
const kQuotedString = /^[\t\x20-\x5B\x5D-\x7E\x80-\xFF]*$/;

const kAlpnProtocol = Symbol('alpnProtocol');
const kAuthority = Symbol('authority');
const kEncrypted = Symbol('encrypted');
const kHandle = Symbol('handle');
const kID = Symbol('id');
const kInfoHeaders = Symbol('sent-info-headers');
const kInit = Symbol('init');
const kLocalSettings = Symbol('local-settings');
const kOptions = Symbol('options');
const kOwner = owner_symbol;
const kProceed = Symbol('proceed');
const kProtocol = Symbol('protocol');
const kProxySocket = Symbol('proxy-socket');
const kRemoteSettings = Symbol('remote-settings');
const kSentHeaders = Symbol('sent-headers');
const kSentTrailers = Symbol('sent-trailers');
const kServer = Symbol('server');
const kSession = Symbol('session');
const kState = Symbol('state');
const kTimeout = Symbol('timeout');
const kType = Symbol('type');
const kWriteGeneric = Symbol('write-generic');

const {
  paddingBuffer,
  PADDING_BUF_FRAME_LENGTH,
  PADDING_BUF_MAX_PAYLOAD_LENGTH,
  PADDING_BUF_RETURN_VALUE,
  nameForErrorCode,
} = binding;

const {
  NGHTTP2_CANCEL,
  NGHTTP2_REFUSED_STREAM,
  NGHTTP2_DEFAULT_WEIGHT,
  NGHTTP2_FLAG_END_STREAM,
  NGHTTP2_HCAT_PUSH_RESPONSE,
  NGHTTP2_HCAT_RESPONSE,
  NGHTTP2_INTERNAL_ERROR,
  NGHTTP2_NO_ERROR,
  NGHTTP2_SESSION_CLIENT,
  NGHTTP2_SESSION_SERVER,
  NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE,
  NGHTTP2_ERR_INVALID_ARGUMENT,
  NGHTTP2_ERR_STREAM_CLOSED,

  NGHTTP2_SETTINGS_HEADER_TABLE_SIZE,
  NGHTTP2_SETTINGS_ENABLE_PUSH,
  NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS,
  NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE,
  NGHTTP2_SETTINGS_MAX_FRAME_SIZE,
  NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,

  HTTP2_HEADER_AUTHORITY,
  HTTP2_HEADER_DATE,
  HTTP2_HEADER_METHOD,
  HTTP2_HEADER_PATH,
  HTTP2_HEADER_SCHEME,
  HTTP2_HEADER_STATUS,
  HTTP2_HEADER_CONTENT_LENGTH,

  HTTP2_METHOD_GET,
  HTTP2_METHOD_HEAD,
  HTTP2_METHOD_CONNECT,

  HTTP_STATUS_CONTINUE,
  HTTP_STATUS_RESET_CONTENT,
  HTTP_STATUS_OK,
  HTTP_STATUS_NO_CONTENT,
  HTTP_STATUS_NOT_MODIFIED,
  HTTP_STATUS_SWITCHING_PROTOCOLS,

  STREAM_OPTION_EMPTY_PAYLOAD,
  STREAM_OPTION_GET_TRAILERS,
} = binding.constants;

const SESSION_FLAGS_PENDING = 0x0;
const SESSION_FLAGS_READY = 0x1;
const SESSION_FLAGS_CLOSED = 0x2;
const SESSION_FLAGS_DESTROYED = 0x4;

const STREAM_FLAGS_PENDING = 0x0;
const STREAM_FLAGS_READY = 0x1;
const STREAM_FLAGS_CLOSED = 0x2;
const STREAM_FLAGS_HEADERS_SENT = 0x4;
const STREAM_FLAGS_HEAD_REQUEST = 0x8;
const STREAM_FLAGS_ABORTED = 0x10;
const STREAM_FLAGS_HAS_TRAILERS = 0x20;

// How closeStream treats RST_STREAM.
const kNoRstStream = 0;
const kSubmitRstStream = 1;
const kForceRstStream = 2;

function emit(self, ...args) {
  self.emit(...args);
}

// Callbacks of the native session

function onSessionHeaders(handle, id, cat, flags, headers) {
  const session = this[kOwner];
  if (session.destroyed) return;
  const type = session[kType];
  session[kUpdateTimer]();
  debug('Http2Stream %s [Http2Session %s]: headers received', id, sessionName(type));
  const streams = session[kState].streams;
  const endOfStream = !!(flags & NGHTTP2_FLAG_END_STREAM);
  let stream = streams.get(id);
  const obj = toHeaderObject(headers);

  if (stream === undefined) {
    if (session.closed) {
      // No new streams once the session is closing.
      handle.rstStream(NGHTTP2_REFUSED_STREAM);
      handle.destroy();
      return;
    }
    if (type === NGHTTP2_SESSION_SERVER) {
      stream = new ServerHttp2Stream(session, handle, id, { readable: !endOfStream }, obj);
      if (obj[HTTP2_HEADER_METHOD] === HTTP2_METHOD_HEAD) {
        // A HEAD request gets no payload: the writable side ends at once.
        stream.end();
        stream[kState].flags |= STREAM_FLAGS_HEAD_REQUEST;
      }
    } else {
      stream = new ClientHttp2Stream(session, handle, id, {});
    }
    if (endOfStream) stream[kState].endAfterHeaders = true;
    process.nextTick(emit, session, 'stream', stream, obj, flags, headers);
  } else {
    let event;
    const status = obj[HTTP2_HEADER_STATUS];
    if (cat === NGHTTP2_HCAT_RESPONSE) {
      event = !endOfStream && status !== undefined && status >= 100 && status < 200 ?
        'headers' : 'response';
    } else if (cat === NGHTTP2_HCAT_PUSH_RESPONSE) {
      event = 'push';
    } else if (status !== undefined && status >= 200) {
      // A final response after informational ones, even one that ends the stream: trailers
      // carry no :status.
      event = 'response';
    } else {
      event = endOfStream ? 'trailers' : 'headers';
    }
    process.nextTick(emit, stream, event, obj, flags, headers);
  }
  if (endOfStream) stream.push(null);
}

function onStreamTrailers() {
  const stream = this[kOwner];
  stream[kState].trailersReady = true;
  if (stream.destroyed) return;
  // Without a listener the stream ends with no trailers.
  if (!stream.emit('wantTrailers')) stream.sendTrailers({});
}

function onStreamClose(code) {
  const stream = this[kOwner];
  if (stream === undefined || stream.destroyed) return;
  debug('Http2Stream %s: closed with code %d', stream[kID], code);
  if (!stream.closed) closeStream(stream, code, kNoRstStream);
  stream[kState].fd = -1;
  if (!stream.readable || stream._readableState.endEmitted || code !== NGHTTP2_NO_ERROR) {
    stream[kMaybeDestroy](code);
    return;
  }
  stream.on('end', stream[kMaybeDestroy]);
  stream.push(null);
  const session = stream[kSession];
  if (session !== undefined && session[kType] === NGHTTP2_SESSION_SERVER &&
      !stream[kState].didRead && stream.readableFlowing === null) {
    // Nobody reads the request body: it is discarded so that the stream can finish.
    stream.resume();
  } else {
    stream.read(0);
  }
}

function onSettings() {
  const session = this[kOwner];
  if (session.destroyed) return;
  session[kUpdateTimer]();
  session[kRemoteSettings] = undefined;
  session.emit('remoteSettings', session.remoteSettings);
}

function onPriority(id, parent, weight, exclusive) {
  const session = this[kOwner];
  if (session.destroyed) return;
  const emitter = session[kState].streams.get(id) || session;
  if (emitter.destroyed) return;
  emitter[kUpdateTimer]();
  emitter.emit('priority', id, parent, weight, exclusive);
}

function onFrameError(id, type, code) {
  const session = this[kOwner];
  if (session.destroyed) return;
  const emitter = session[kState].streams.get(id) || session;
  emitter[kUpdateTimer]();
  emitter.emit('frameError', type, code, id);
}

function onAltSvc(stream, origin, alt) {
  const session = this[kOwner];
  if (session.destroyed) return;
  session[kUpdateTimer]();
  session.emit('altsvc', alt, origin, stream);
}

function onGoawayData(code, lastStreamID, buf) {
  const session = this[kOwner];
  if (session.destroyed) return;
  const state = session[kState];
  state.goawayCode = code;
  state.goawayLastStreamID = lastStreamID;
  session.emit('goaway', code, lastStreamID, buf);
  if (code === NGHTTP2_NO_ERROR) {
    // Open streams may finish.
    session.close();
  } else {
    // Our own GOAWAY says nothing more went wrong.
    session.destroy(new ERR_HTTP2_SESSION_ERROR(code), NGHTTP2_NO_ERROR);
  }
}

function onSelectPadding(fn) {
  return function getPadding() {
    const frameLen = paddingBuffer[PADDING_BUF_FRAME_LENGTH];
    const maxFramePayloadLen = paddingBuffer[PADDING_BUF_MAX_PAYLOAD_LENGTH];
    paddingBuffer[PADDING_BUF_RETURN_VALUE] = fn(frameLen, maxFramePayloadLen);
  };
}

function onSessionInternalError(code) {
  const session = this[kOwner];
  if (session !== undefined) session.destroy(new NghttpError(code));
}

// Settings, pings and goaway

function settingsCallback(cb, ack, duration) {
  this[kState].pendingAck--;
  this[kLocalSettings] = undefined;
  if (ack) {
    debug('Http2Session %s: settings received', sessionName(this[kType]));
    const settings = this.localSettings;
    if (typeof cb === 'function') cb(null, settings, duration);
    this.emit('localSettings', settings);
  } else if (typeof cb === 'function') {
    cb(new ERR_HTTP2_SETTINGS_CANCEL());
  }
}

function submitSettings(settings, callback) {
  if (this.destroyed) return;
  this[kUpdateTimer]();
  updateSettingsBuffer(settings);
  if (!this[kHandle].settings(settingsCallback.bind(this, callback))) {
    this.destroy(new ERR_HTTP2_MAX_PENDING_SETTINGS_ACK());
  }
}

function pingCallback(cb) {
  return function pingCallback(ack, duration, payload) {
    if (ack) {
      cb(null, duration, payload);
    } else {
      cb(new ERR_HTTP2_PING_CANCEL());
    }
  };
}

function submitGoaway(code, lastStreamID, opaqueData) {
  if (this.destroyed) return;
  this[kUpdateTimer]();
  this[kHandle].goaway(code, lastStreamID, opaqueData);
}

// Values the native side refuses (nghttp2 checks what it sends) are refused here first.
function validateSettings(settings) {
  settings = Object.assign({}, settings);
  assertWithinRange('headerTableSize', settings.headerTableSize, 0, kMaxInt);
  assertWithinRange('initialWindowSize', settings.initialWindowSize, 0, kMaxWindowSize);
  assertWithinRange('maxFrameSize', settings.maxFrameSize, 16384, kMaxFrameSize);
  assertWithinRange('maxConcurrentStreams', settings.maxConcurrentStreams, 0, kMaxStreams);
  assertWithinRange('maxHeaderListSize', settings.maxHeaderListSize, 0, kMaxInt);
  if (settings.enablePush !== undefined && typeof settings.enablePush !== 'boolean') {
    const err = new ERR_HTTP2_INVALID_SETTING_VALUE('enablePush', settings.enablePush);
    err.actual = settings.enablePush;
    Error.captureStackTrace(err, validateSettings);
    throw err;
  }
  return settings;
}

function validatePriorityOptions(options) {
  let err;
  if (options.weight === undefined) {
    options.weight = NGHTTP2_DEFAULT_WEIGHT;
  } else if (typeof options.weight !== 'number') {
    err = new ERR_INVALID_OPT_VALUE('weight', options.weight);
  }
  if (options.parent === undefined) {
    options.parent = 0;
  } else if (typeof options.parent !== 'number' || options.parent < 0) {
    err = new ERR_INVALID_OPT_VALUE('parent', options.parent);
  }
  if (options.exclusive === undefined) {
    options.exclusive = false;
  } else if (typeof options.exclusive !== 'boolean') {
    err = new ERR_INVALID_OPT_VALUE('exclusive', options.exclusive);
  }
  if (options.silent === undefined) {
    options.silent = false;
  } else if (typeof options.silent !== 'boolean') {
    err = new ERR_INVALID_OPT_VALUE('silent', options.silent);
  }
  if (err) {
    Error.captureStackTrace(err, validatePriorityOptions);
    throw err;
  }
}

// Timeouts, shared by sessions and streams

function setStreamTimeout(msecs, callback) {
  if (this.destroyed) return;
  this.timeout = msecs;
  msecs = validateTimerDuration(msecs);
  clearTimeout(this[kTimeout]);
  if (msecs === 0) {
    this[kTimeout] = null;
    if (callback !== undefined) {
      if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
      this.removeListener('timeout', callback);
    }
  } else {
    this[kTimeout] = setUnrefTimeout(this._onTimeout.bind(this), msecs);
    if (this[kSession]) this[kSession][kUpdateTimer]();
    if (callback !== undefined) {
      if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
      this.once('timeout', callback);
    }
  }
  return this;
}

function callTimeout(self) {
  if (self.destroyed) return;
  // A large write still making progress is no time-out: the socket-write counter moved.
  if (self[kState].writeQueueSize > 0) {
    const session = self[kSession] !== undefined ? self[kSession] : self;
    const handle = session[kHandle];
    const chunksSentSinceLastWrite = handle !== undefined ? handle.chunksSentSinceLastWrite : null;
    if (chunksSentSinceLastWrite !== null && chunksSentSinceLastWrite !== handle.updateChunksSent()) {
      self[kUpdateTimer]();
      return;
    }
  }
  self.emit('timeout');
}

// The session's `socket`: reads and writes go to the real socket, except the operations that
// would break the framing.
const kSessionMembers = new Set(['setTimeout', 'ref', 'unref']);
const kNoSocketManipulation = new Set(['destroy', 'emit', 'end', 'pause', 'read', 'resume', 'write',
                                       'setEncoding', 'setKeepAlive', 'setNoDelay']);

function boundSocket(session) {
  const socket = session[kSocket];
  if (socket === undefined) throw new ERR_HTTP2_SOCKET_UNBOUND();
  return socket;
}

const proxySocketHandler = {
  get(session, prop) {
    if (kSessionMembers.has(prop)) return session[prop].bind(session);
    if (kNoSocketManipulation.has(prop)) throw new ERR_HTTP2_NO_SOCKET_MANIPULATION();
    const socket = boundSocket(session);
    const value = socket[prop];
    return typeof value === 'function' ? value.bind(socket) : value;
  },
  getPrototypeOf(session) {
    return Reflect.getPrototypeOf(boundSocket(session));
  },
  set(session, prop, value) {
    if (kSessionMembers.has(prop)) {
      session[prop] = value;
    } else if (kNoSocketManipulation.has(prop)) {
      throw new ERR_HTTP2_NO_SOCKET_MANIPULATION();
    } else {
      boundSocket(session)[prop] = value;
    }
    return true;
  },
};

function initOriginSet(session) {
  let originSet = session[kState].originSet;
  if (originSet === undefined) {
    const socket = session[kSocket];
    session[kState].originSet = originSet = new Set();
    if (socket.servername != null) {
      let originString = `https://${socket.servername}`;
      if (socket.remotePort != null) originString += `:${socket.remotePort}`;
      originSet.add(new URL(originString).origin);
    }
  }
  return originSet;
}

// The native session starts once the socket is connected.
function setupHandle(socket, type, options) {
  if (this.destroyed) {
    process.nextTick(emit, this, 'connect', this, socket);
    return;
  }
  debug('Http2Session %s: setting up session handle', sessionName(type));
  this[kState].flags |= SESSION_FLAGS_READY;

  updateOptionsBuffer(options);
  const handle = new binding.Http2Session(type);
  handle[kOwner] = this;
  handle.error = onSessionInternalError;
  handle.onpriority = onPriority;
  handle.onsettings = onSettings;
  handle.onheaders = onSessionHeaders;
  handle.onframeerror = onFrameError;
  handle.ongoawaydata = onGoawayData;
  handle.onaltsvc = onAltSvc;
  if (typeof options.selectPadding === 'function') {
    handle.ongetpadding = onSelectPadding(options.selectPadding);
  }

  assert(socket._handle !== undefined && socket._handle !== null,
         'Internal HTTP/2 Failure. The socket is not connected. Please ' +
         'report this as a bug in Zelk.js');
  handle.consume(socket._handle._externalStream);
  this[kHandle] = handle;

  if (socket.encrypted) {
    this[kAlpnProtocol] = socket.alpnProtocol;
    this[kEncrypted] = true;
  } else {
    this[kAlpnProtocol] = 'h2c';
    this[kEncrypted] = false;
  }

  const settings = typeof options.settings === 'object' ? options.settings : {};
  this.settings(settings);
  process.nextTick(emit, this, 'connect', this, socket);
}

function finishSessionDestroy(session, error) {
  const socket = session[kSocket];
  if (!socket.destroyed) socket.destroy(error);
  session[kProxySocket] = undefined;
  session[kSocket] = undefined;
  session[kHandle] = undefined;
  socket[kSession] = undefined;
  socket[kServer] = undefined;
  process.nextTick(emitClose, session, error);
}

function emitClose(self, error) {
  if (error) self.emit('error', error);
  self.emit('close');
}

function closeSession(session, code, error) {
  debug('Http2Session %s: destroying', sessionName(session[kType]));
  const state = session[kState];
  state.flags |= SESSION_FLAGS_DESTROYED;
  clearTimeout(session[kTimeout]);
  session.removeAllListeners('timeout');

  const cancel = new ERR_HTTP2_STREAM_CANCEL();
  if (error) {
    cancel.message += ` (caused by: ${error.message})`;
    cancel.cause = error;
  }
  state.pendingStreams.forEach((stream) => stream.destroy(cancel));
  state.streams.forEach((stream) => stream.destroy(error));

  const socket = session[kSocket];
  const handle = session[kHandle];
  if (handle !== undefined) handle.destroy(code, socket.destroyed);
  // A live socket gets one more turn, so that the GOAWAY can leave.
  if (!socket.destroyed) {
    setImmediate(finishSessionDestroy, session, error);
  } else {
    finishSessionDestroy(session, error);
  }
}

class Http2Session extends EventEmitter {
  constructor(type, options, socket) {
    super();
    // Any duplex can carry a session: one without a native handle gets a native-backed wrapper.
    if (!socket._handle || !socket._handle._externalStream) {
      socket = new StreamWrap(socket);
    }
    if (socket[kSession]) throw new ERR_HTTP2_SOCKET_BOUND();
    socket[kSession] = this;

    this[kState] = {
      flags: SESSION_FLAGS_PENDING,
      goawayCode: null,
      goawayLastStreamID: null,
      streams: new Map(),
      pendingStreams: new Set(),
      pendingAck: 0,
      writeQueueSize: 0,
      originSet: undefined,
    };
    this[kEncrypted] = undefined;
    this[kAlpnProtocol] = undefined;
    this[kType] = type;
    this[kProxySocket] = null;
    this[kSocket] = socket;
    this[kTimeout] = null;
    this[kHandle] = undefined;

    if (typeof socket.setNoDelay === 'function') socket.setNoDelay();
    if (typeof socket.disableRenegotiation === 'function') socket.disableRenegotiation();

    const setupFn = setupHandle.bind(this, socket, type, options);
    if (socket.connecting) {
      socket.once(socket.encrypted ? 'secureConnect' : 'connect', setupFn);
    } else {
      setupFn();
    }
    debug('Http2Session %s: created', sessionName(type));
  }

  [kUpdateTimer]() {
    if (this.destroyed) return;
    if (this[kTimeout]) this[kTimeout].refresh();
  }

  setNextStreamID(id) {
    if (this.destroyed) throw new ERR_HTTP2_INVALID_SESSION();
    if (typeof id !== 'number') throw new ERR_INVALID_ARG_TYPE('id', 'number', id);
    if (id <= 0 || id > kMaxStreams) throw new ERR_OUT_OF_RANGE('id', `> 0 and <= ${kMaxStreams}`, id);
    this[kHandle].setNextStreamID(id);
  }

  [kInspect](depth, opts) {
    const obj = {
      type: this[kType],
      closed: this.closed,
      destroyed: this.destroyed,
      state: this.state,
      localSettings: this.localSettings,
      remoteSettings: this.remoteSettings,
    };
    return `Http2Session ${util.format(obj)}`;
  }

  get alpnProtocol() {
    return this[kAlpnProtocol];
  }

  get originSet() {
    if (!this.encrypted || this.destroyed) return undefined;
    return Array.from(initOriginSet(this));
  }

  get connecting() {
    return (this[kState].flags & SESSION_FLAGS_READY) === 0;
  }

  get closed() {
    return !!(this[kState].flags & SESSION_FLAGS_CLOSED);
  }

  get destroyed() {
    return !!(this[kState].flags & SESSION_FLAGS_DESTROYED);
  }

  get encrypted() {
    return this[kEncrypted];
  }

  get socket() {
    const proxySocket = this[kProxySocket];
    if (proxySocket === null) return this[kProxySocket] = new Proxy(this, proxySocketHandler);
    return proxySocket;
  }

  get type() {
    return this[kType];
  }

  get pendingSettingsAck() {
    return this[kState].pendingAck > 0;
  }

  get state() {
    return this.connecting || this.destroyed ? {} : getSessionState(this[kHandle]);
  }

  get localSettings() {
    const settings = this[kLocalSettings];
    if (settings !== undefined) return settings;
    if (this.destroyed || this.connecting) return {};
    return this[kLocalSettings] = getSettings(this[kHandle], false);
  }

  get remoteSettings() {
    const settings = this[kRemoteSettings];
    if (settings !== undefined) return settings;
    if (this.destroyed || this.connecting) return {};
    return this[kRemoteSettings] = getSettings(this[kHandle], true);
  }

  get goawayCode() {
    return this[kState].goawayCode || NGHTTP2_NO_ERROR;
  }

  get goawayLastStreamID() {
    return this[kState].goawayLastStreamID || 0;
  }

  ping(payload, callback) {
    if (this.destroyed) throw new ERR_HTTP2_INVALID_SESSION();
    if (typeof payload === 'function') {
      callback = payload;
      payload = undefined;
    }
    if (payload && !isArrayBufferView(payload)) {
      throw new ERR_INVALID_ARG_TYPE('payload', ['Buffer', 'TypedArray', 'DataView'], payload);
    }
    if (payload && payload.byteLength !== 8) throw new ERR_HTTP2_PING_LENGTH();
    if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
    const cb = pingCallback(callback);
    if (this.connecting || this.closed) {
      process.nextTick(cb, false, 0.0, payload);
      return;
    }
    return this[kHandle].ping(payload, cb);
  }

  settings(settings, callback) {
    if (this.destroyed) throw new ERR_HTTP2_INVALID_SESSION();
    assertIsObject(settings, 'settings');
    settings = validateSettings(settings);
    if (callback && typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
    debug('Http2Session %s: sending settings', sessionName(this[kType]));
    this[kState].pendingAck++;
    const settingsFn = submitSettings.bind(this, settings, callback);
    if (this.connecting) {
      this.once('connect', settingsFn);
      return;
    }
    settingsFn();
  }

  goaway(code = NGHTTP2_NO_ERROR, lastStreamID = 0, opaqueData) {
    if (this.destroyed) throw new ERR_HTTP2_INVALID_SESSION();
    if (opaqueData !== undefined && !isArrayBufferView(opaqueData)) {
      throw new ERR_INVALID_ARG_TYPE('opaqueData', ['Buffer', 'TypedArray', 'DataView'],
                                     opaqueData);
    }
    if (typeof code !== 'number') throw new ERR_INVALID_ARG_TYPE('code', 'number', code);
    if (typeof lastStreamID !== 'number') {
      throw new ERR_INVALID_ARG_TYPE('lastStreamID', 'number', lastStreamID);
    }
    const goawayFn = submitGoaway.bind(this, code, lastStreamID, opaqueData);
    if (this.connecting) {
      this.once('connect', goawayFn);
      return;
    }
    goawayFn();
  }

  destroy(error = NGHTTP2_NO_ERROR, code) {
    if (this.destroyed) return;
    if (typeof error === 'number') {
      code = error;
      error = code !== NGHTTP2_NO_ERROR ? new ERR_HTTP2_SESSION_ERROR(code) : undefined;
    }
    if (code === undefined && error != null) code = NGHTTP2_INTERNAL_ERROR;
    closeSession(this, code, error);
  }

  close(callback) {
    if (this.closed || this.destroyed) return;
    debug('Http2Session %s: marking session closed', sessionName(this[kType]));
    this[kState].flags |= SESSION_FLAGS_CLOSED;
    if (typeof callback === 'function') this.once('close', callback);
    this.goaway();
    this[kMaybeDestroy]();
  }

  // Destroys with an error at once; without one only a closed session with no streams left.
  [kMaybeDestroy](error) {
    if (error == null) {
      const state = this[kState];
      if (!this.closed || state.streams.size > 0 || state.pendingStreams.size > 0) return;
    }
    this.destroy(error);
  }

  _onTimeout() {
    callTimeout(this);
  }

  ref() {
    if (this[kSocket]) this[kSocket].ref();
  }

  unref() {
    if (this[kSocket]) this[kSocket].unref();
  }
}

Http2Session.prototype.setTimeout = setStreamTimeout;

class ServerHttp2Session extends Http2Session {
  constructor(options, socket, server) {
    super(NGHTTP2_SESSION_SERVER, options, socket);
    this[kServer] = server;
  }

  get server() {
    return this[kServer];
  }

  // An ALTSVC frame for an origin (a URL or an object with `origin`) or for a stream (its id).
  altsvc(alt, originOrStream) {
    if (this.destroyed) throw new ERR_HTTP2_INVALID_SESSION();
    let stream = 0;
    let origin;
    if (typeof originOrStream === 'string') {
      origin = new URL(originOrStream).origin;
      if (origin === 'null') throw new ERR_HTTP2_ALTSVC_INVALID_ORIGIN();
    } else if (typeof originOrStream === 'number') {
      if (originOrStream >>> 0 !== originOrStream || originOrStream === 0) {
        throw new ERR_OUT_OF_RANGE('originOrStream', `> 0 && < ${2 ** 32}`, originOrStream);
      }
      stream = originOrStream;
    } else if (originOrStream !== undefined) {
      // Allows URL objects and anything else that carries an origin.
      origin = originOrStream.origin;
      if (typeof origin !== 'string') {
        throw new ERR_INVALID_ARG_TYPE('originOrStream', ['string', 'number', 'URL', 'object'],
                                       originOrStream);
      } else if (origin === 'null' || origin.length === 0) {
        throw new ERR_HTTP2_ALTSVC_INVALID_ORIGIN();
      }
    }
    if (typeof alt !== 'string') throw new ERR_INVALID_ARG_TYPE('alt', 'string', alt);
    if (!kQuotedString.test(alt)) throw new ERR_INVALID_CHAR('alt');
    if (origin === undefined) origin = '';
    if (alt.length + origin.length > 16382) throw new ERR_HTTP2_ALTSVC_LENGTH();
    this[kHandle].altsvc(stream, origin, alt);
  }
}

function requestOnConnect(headers, options) {
  const session = this[kSession];
  if (session === undefined || session.destroyed) return;
  if (session.closed) {
    this.destroy(new ERR_HTTP2_GOAWAY_SESSION());
    return;
  }
  let streamOptions = 0;
  if (options.endStream) streamOptions |= STREAM_OPTION_EMPTY_PAYLOAD;
  if (options.waitForTrailers) streamOptions |= STREAM_OPTION_GET_TRAILERS;
  const ret = session[kHandle].request(headers, streamOptions, options.parent | 0,
                                       options.weight | 0, !!options.exclusive);
  if (typeof ret === 'number') {
    switch (ret) {
      case NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE:
        this.destroy(new ERR_HTTP2_OUT_OF_STREAMS());
        break;
      case NGHTTP2_ERR_INVALID_ARGUMENT:
        this.destroy(new ERR_HTTP2_STREAM_SELF_DEPENDENCY());
        break;
      default:
        session.destroy(new NghttpError(ret));
    }
    return;
  }
  this[kInit](ret.id(), ret);
}

class ClientHttp2Session extends Http2Session {
  constructor(options, socket) {
    super(NGHTTP2_SESSION_CLIENT, options, socket);
  }

  request(headers, options) {
    debug('Http2Session client: initiating request');
    if (this.destroyed) throw new ERR_HTTP2_INVALID_SESSION();
    if (this.closed) throw new ERR_HTTP2_GOAWAY_SESSION();
    this[kUpdateTimer]();
    assertIsObject(headers, 'headers');
    assertIsObject(options, 'options');
    headers = Object.assign(Object.create(null), headers);
    options = Object.assign({}, options);

    if (headers[HTTP2_HEADER_METHOD] === undefined) headers[HTTP2_HEADER_METHOD] = HTTP2_METHOD_GET;
    if (headers[HTTP2_HEADER_METHOD] !== HTTP2_METHOD_CONNECT) {
      if (headers[HTTP2_HEADER_AUTHORITY] === undefined) {
        headers[HTTP2_HEADER_AUTHORITY] = this[kAuthority];
      }
      if (headers[HTTP2_HEADER_SCHEME] === undefined) {
        headers[HTTP2_HEADER_SCHEME] = this[kProtocol].slice(0, -1);
      }
      if (headers[HTTP2_HEADER_PATH] === undefined) headers[HTTP2_HEADER_PATH] = '/';
    } else {
      if (headers[HTTP2_HEADER_AUTHORITY] === undefined) throw new ERR_HTTP2_CONNECT_AUTHORITY();
      if (headers[HTTP2_HEADER_SCHEME] !== undefined) throw new ERR_HTTP2_CONNECT_SCHEME();
      if (headers[HTTP2_HEADER_PATH] !== undefined) throw new ERR_HTTP2_CONNECT_PATH();
    }

    validatePriorityOptions(options);
    if (options.endStream === undefined) {
      options.endStream = isPayloadMeaningless(headers[HTTP2_HEADER_METHOD]);
    } else if (typeof options.endStream !== 'boolean') {
      throw new ERR_INVALID_OPT_VALUE('endStream', options.endStream);
    }

    const headersList = mapToHeaders(headers);
    if (headersList instanceof Error) throw headersList;

    const stream = new ClientHttp2Stream(this, undefined, undefined, {});
    stream[kSentHeaders] = headers;
    if (options.endStream) stream.end();
    if (options.waitForTrailers) stream[kState].flags |= STREAM_FLAGS_HAS_TRAILERS;

    const onConnect = requestOnConnect.bind(stream, headersList, options);
    if (this.connecting) {
      this.once('connect', onConnect);
    } else {
      onConnect();
    }
    return stream;
  }
}

// Streams

function trackWriteState(stream, bytes) {
  const session = stream[kSession];
  stream[kState].writeQueueSize += bytes;
  session[kState].writeQueueSize += bytes;
  session[kHandle].chunksSentSinceLastWrite = 0;
}

function afterDoStreamWrite(status, handle) {
  const stream = handle[kOwner];
  const session = stream[kSession];
  stream[kUpdateTimer]();
  const { bytes } = this;
  stream[kState].writeQueueSize -= bytes;
  if (session !== undefined) session[kState].writeQueueSize -= bytes;
  if (typeof this.callback === 'function') this.callback(null);
}

function streamOnPause() {
  if (!this.destroyed && !this.pending) this[kHandle].readStop();
}

function afterShutdown() {
  this.callback();
  const stream = this.handle[kOwner];
  if (stream) stream[kMaybeDestroy]();
}

function submitRstStream(code) {
  if (this[kHandle] !== undefined) this[kHandle].rstStream(code);
}

function finishCloseStream(code) {
  const rstStreamFn = submitRstStream.bind(this, code);
  // A stream still waiting for its id resets once it has one.
  if (this.pending) {
    this.push(null);
    this.once('ready', rstStreamFn);
    return;
  }
  rstStreamFn();
}

function closeStream(stream, code, rstStreamStatus = kSubmitRstStream) {
  const state = stream[kState];
  state.flags |= STREAM_FLAGS_CLOSED;
  state.rstCode = code;
  stream.setTimeout(0);
  stream.removeAllListeners('timeout');

  const { ending, finished } = stream._writableState;
  if (!ending) {
    // The peer, or a reset, ended a stream whose writer had not ended it.
    if (!stream.aborted) {
      state.flags |= STREAM_FLAGS_ABORTED;
      stream.emit('aborted');
    }
    stream.end();
  }

  if (rstStreamStatus !== kNoRstStream) {
    const finishFn = finishCloseStream.bind(stream, code);
    if (!ending || finished || code !== NGHTTP2_NO_ERROR || rstStreamStatus === kForceRstStream) {
      finishFn();
    } else {
      stream.once('finish', finishFn);
    }
  }
}

function submitPriority(options) {
  if (this.destroyed) return;
  this[kUpdateTimer]();
  // A stream cannot depend on itself.
  if (options.parent === this[kID]) options.parent = 0;
  this[kHandle].priority(options.parent | 0, options.weight | 0, !!options.exclusive,
                         !!options.silent);
}

// Trailers leave from an immediate: never from inside nghttp2's own call.
function submitTrailers(headers) {
  if (this.destroyed) return;
  this[kUpdateTimer]();
  this[kState].flags &= ~STREAM_FLAGS_HAS_TRAILERS;
  const ret = this[kHandle].trailers(headers);
  if (ret < 0) {
    this.destroy(new NghttpError(ret));
  } else {
    this[kMaybeDestroy]();
  }
}

function callStreamClose(stream) {
  stream.close();
}

class Http2Stream extends Duplex {
  constructor(session, options) {
    options.allowHalfOpen = true;
    options.decodeStrings = false;
    super(options);
    this[async_id_symbol] = -1;
    // Writes made before the stream has its id wait for 'ready'.
    this.cork();
    this[kSession] = session;
    session[kState].pendingStreams.add(this);
    this[kTimeout] = null;
    this[kState] = {
      didRead: false,
      flags: STREAM_FLAGS_PENDING,
      rstCode: NGHTTP2_NO_ERROR,
      writeQueueSize: 0,
      trailersReady: false,
      endAfterHeaders: false,
      fd: undefined,
    };
    // Nothing is pulled from the peer until the application reads.
    this._readableState.readingMore = true;
    this.on('pause', streamOnPause);
  }

  [kUpdateTimer]() {
    if (this.destroyed) return;
    if (this[kTimeout]) this[kTimeout].refresh();
    if (this[kSession]) this[kSession][kUpdateTimer]();
  }

  [kInit](id, handle) {
    const state = this[kState];
    state.flags |= STREAM_FLAGS_READY;
    const session = this[kSession];
    session[kState].pendingStreams.delete(this);
    session[kState].streams.set(id, this);
    this[kID] = id;
    this[async_id_symbol] = handle.getAsyncId();
    handle[kOwner] = this;
    this[kHandle] = handle;
    handle.ontrailers = onStreamTrailers;
    handle.onstreamclose = onStreamClose;
    handle.onread = onStreamRead;
    this.uncork();
    this.emit('ready');
  }

  [kInspect](depth, opts) {
    const obj = {
      id: this[kID] || '<pending>',
      closed: this.closed,
      destroyed: this.destroyed,
      state: this.state,
      readableState: this._readableState,
      writableState: this._writableState,
    };
    return `Http2Stream ${util.format(obj)}`;
  }

  get endAfterHeaders() {
    return this[kState].endAfterHeaders;
  }

  get sentHeaders() {
    return this[kSentHeaders];
  }

  get sentTrailers() {
    return this[kSentTrailers];
  }

  get sentInfoHeaders() {
    return this[kInfoHeaders];
  }

  get pending() {
    return this[kID] === undefined;
  }

  get id() {
    return this[kID];
  }

  get session() {
    return this[kSession];
  }

  _onTimeout() {
    callTimeout(this);
  }

  get headersSent() {
    return !!(this[kState].flags & STREAM_FLAGS_HEADERS_SENT);
  }

  get aborted() {
    return !!(this[kState].flags & STREAM_FLAGS_ABORTED);
  }

  get headRequest() {
    return !!(this[kState].flags & STREAM_FLAGS_HEAD_REQUEST);
  }

  get rstCode() {
    return this[kState].rstCode;
  }

  get state() {
    const id = this[kID];
    if (this.destroyed || id === undefined) return {};
    return getStreamState(this[kHandle], id);
  }

  [kProceed]() {
    assert(false, 'Implementors MUST implement this. Please report this as a ' +
                  'bug in Zelk.js');
  }

  [kWriteGeneric](writev, data, encoding, cb) {
    if (this.pending) {
      this.once('ready', this[kWriteGeneric].bind(this, writev, data, encoding, cb));
      return;
    }
    // The data of a destroyed stream goes nowhere.
    if (this.destroyed) return;
    this[kUpdateTimer]();
    if (!this.headersSent) this[kProceed]();
    const req = createWriteWrap(this[kHandle], afterDoStreamWrite);
    req.stream = this[kID];
    if (writev) {
      writevGeneric(this, req, data, cb);
    } else {
      writeGeneric(this, req, data, encoding, cb);
    }
    trackWriteState(this, req.bytes);
  }

  _write(data, encoding, cb) {
    this[kWriteGeneric](false, data, encoding, cb);
  }

  _writev(data, cb) {
    this[kWriteGeneric](true, data, '', cb);
  }

  _final(cb) {
    const handle = this[kHandle];
    if (this.pending) {
      this.once('ready', () => this._final(cb));
    } else if (handle !== undefined) {
      debug('Http2Stream %s: _final shutting down', this[kID]);
      const req = new ShutdownWrap();
      req.oncomplete = afterShutdown;
      req.callback = cb;
      req.handle = handle;
      const err = handle.shutdown(req);
      if (err !== 0) afterShutdown.call(req, err);
    } else {
      cb();
    }
  }

  _read(nread) {
    if (this.destroyed) {
      this.push(null);
      return;
    }
    if (!this[kState].didRead) {
      this._readableState.readingMore = false;
      this[kState].didRead = true;
    }
    if (!this.pending) {
      this[kHandle].readStart();
    } else {
      this.once('ready', () => this._read(nread));
    }
  }

  priority(options) {
    if (this.destroyed) throw new ERR_HTTP2_INVALID_STREAM();
    assertIsObject(options, 'options');
    options = Object.assign({}, options);
    validatePriorityOptions(options);
    const priorityFn = submitPriority.bind(this, options);
    if (this.pending) {
      this.once('ready', priorityFn);
      return;
    }
    priorityFn();
  }

  sendTrailers(headers) {
    if (this.destroyed || this.closed) throw new ERR_HTTP2_INVALID_STREAM();
    if (this[kSentTrailers]) throw new ERR_HTTP2_TRAILERS_ALREADY_SENT();
    if (!this[kState].trailersReady) throw new ERR_HTTP2_TRAILERS_NOT_READY();
    assertIsObject(headers, 'headers');
    headers = Object.assign(Object.create(null), headers);
    const headersList = mapToHeaders(headers, assertValidPseudoHeaderTrailer);
    if (headersList instanceof Error) throw headersList;
    this[kSentTrailers] = headers;
    setImmediate(submitTrailers.bind(this, headersList));
  }

  get closed() {
    return !!(this[kState].flags & STREAM_FLAGS_CLOSED);
  }

  close(code = NGHTTP2_NO_ERROR, callback) {
    if (typeof code !== 'number') throw new ERR_INVALID_ARG_TYPE('code', 'number', code);
    if (code < 0 || code > kMaxInt) throw new ERR_OUT_OF_RANGE('code', `>= 0 && <= ${kMaxInt}`, code);
    if (callback !== undefined && typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
    if (this.closed) return;
    if (callback !== undefined) this.once('close', callback);
    closeStream(this, code);
  }

  _destroy(err, callback) {
    const session = this[kSession];
    const handle = this[kHandle];
    const id = this[kID];
    debug('Http2Stream %s [Http2Session %s]: destroying stream', id,
          session !== undefined ? sessionName(session[kType]) : '<none>');
    const state = this[kState];
    const code = err != null ? NGHTTP2_INTERNAL_ERROR : (state.rstCode || NGHTTP2_NO_ERROR);
    const hasHandle = handle !== undefined;
    if (!this.closed) closeStream(this, code, hasHandle ? kForceRstStream : kNoRstStream);
    this.push(null);

    if (session !== undefined) {
      if (hasHandle) {
        handle.destroy();
        session[kState].streams.delete(id);
      } else {
        session[kState].pendingStreams.delete(this);
      }
      session[kState].writeQueueSize -= state.writeQueueSize;
    }
    state.writeQueueSize = 0;

    // A reset other than a cancel is an error of the stream's own.
    if (err == null && code !== NGHTTP2_NO_ERROR && code !== NGHTTP2_CANCEL) {
      err = new ERR_HTTP2_STREAM_ERROR(nameForErrorCode[code] || code);
    }
    this[kSession] = undefined;
    this[kHandle] = undefined;
    if (session !== undefined) session[kMaybeDestroy]();
    callback(err);
  }

  [kMaybeDestroy](code = NGHTTP2_NO_ERROR) {
    if (code !== NGHTTP2_NO_ERROR) {
      this.destroy();
      return;
    }
    if (!this._writableState.finished) return;
    if (!this.readable && this.closed) {
      this.destroy();
      return;
    }
    // A server stream that answered without reading the request or waiting for trailers can
    // close gracefully; the immediate lets pushes created meanwhile be announced first.
    const state = this[kState];
    const session = this[kSession];
    if (this.headersSent && session !== undefined && session[kType] === NGHTTP2_SESSION_SERVER &&
        !(state.flags & STREAM_FLAGS_HAS_TRAILERS) && !state.didRead &&
        this.readableFlowing === null) {
      setImmediate(callStreamClose, this);
    }
  }
}

Http2Stream.prototype.setTimeout = setStreamTimeout;

// The headers of a response: :status defaults to 200 and must be 200 to 599; date is set.
function processHeaders(headers) {
  assertIsObject(headers, 'headers');
  headers = Object.assign(Object.create(null), headers);
  const statusCode = headers[HTTP2_HEADER_STATUS] = (headers[HTTP2_HEADER_STATUS] | 0) ||
                                                    HTTP_STATUS_OK;
  headers[HTTP2_HEADER_DATE] = utcDate();
  if (statusCode < 200 || statusCode > 599) {
    throw new ERR_HTTP2_STATUS_INVALID(headers[HTTP2_HEADER_STATUS]);
  }
  return headers;
}

function isPayloadForbidden(statusCode) {
  return statusCode === HTTP_STATUS_NO_CONTENT || statusCode === HTTP_STATUS_RESET_CONTENT ||
         statusCode === HTTP_STATUS_NOT_MODIFIED;
}

function onFileCloseError(stream, err) {
  stream.emit('error', err);
}

function onFileUnpipe() {
  const stream = this.sink[kOwner];
  if (stream.ownsFd) {
    this.source.close().catch(onFileCloseError.bind(null, stream));
  } else {
    this.source.releaseFD();
  }
}

// The file's reads go to the stream natively; a read error other than the end resets it.
function onPipedFileHandleRead(err) {
  const stream = this.stream;
  if (err < 0 && err !== UV_EOF) stream.close(NGHTTP2_INTERNAL_ERROR);
}

// The largest read of a piped file. The pipe reads only what the stream asks for, which is as
// much as the peer's windows let go out (at least 64 KiB): a peer with wide windows gets the file
// in few trips to the thread pool.
const kFileReadChunk = 1 << 20;

function startFilePipe(self, fd, offset, length) {
  const handle = new FileHandle(fd, offset, length, kFileReadChunk);
  handle.onread = onPipedFileHandleRead;
  handle.stream = self;
  const pipe = new StreamPipe(handle._externalStream, self[kHandle]._externalStream);
  pipe.source = handle;
  pipe.sink = self[kHandle];
  pipe.onunpipe = onFileUnpipe;
  pipe.start();
  // The file's size does not matter here: one byte marks a write that is not done at once.
  trackWriteState(self, 1);
}

function processRespondWithFD(self, fd, headers, offset = 0, length = -1, streamOptions = 0) {
  const state = self[kState];
  state.flags |= STREAM_FLAGS_HEADERS_SENT;
  const headersList = mapToHeaders(headers, assertValidPseudoHeaderResponse);
  self[kSentHeaders] = headers;
  if (headersList instanceof Error) {
    self.destroy(headersList);
    return;
  }
  // The stream pipe ends the native stream; the duplex only learns that nothing more is written.
  self._final = null;
  self.end();
  const ret = self[kHandle].respond(headersList, streamOptions);
  if (ret < 0) {
    self.destroy(new NghttpError(ret));
    return;
  }
  defaultTriggerAsyncIdScope(self[async_id_symbol], startFilePipe, self, fd, offset, length);
}

function closeFd(fd) {
  fs.close(fd, () => {});
}

function doSendFD(session, options, fd, headers, streamOptions, err, stat) {
  if (err) {
    this.destroy(err);
    return;
  }
  if (this.destroyed || this.closed) {
    this.destroy(new ERR_HTTP2_INVALID_STREAM());
    return;
  }
  const statOptions = {
    offset: options.offset !== undefined ? options.offset : 0,
    length: options.length !== undefined ? options.length : -1,
  };
  // The check may cancel, or answer by itself.
  if (typeof options.statCheck === 'function' &&
      options.statCheck.call(this, stat, headers, statOptions) === false) {
    return;
  }
  if (this.headersSent) return;
  processRespondWithFD(this, fd, headers, statOptions.offset, statOptions.length, streamOptions);
}

function doSendFileFD(session, options, fd, headers, streamOptions, err, stat) {
  const onError = options.onError;
  if (err) {
    closeFd(fd);
    if (onError) onError(err); else this.destroy(err);
    return;
  }
  if (!stat.isFile()) {
    const isDirectory = stat.isDirectory();
    if (options.offset !== undefined || options.length !== undefined || isDirectory) {
      const error = isDirectory ? new ERR_HTTP2_SEND_FILE() : new ERR_HTTP2_SEND_FILE_NOSEEK();
      closeFd(fd);
      if (onError) onError(error); else this.destroy(error);
      return;
    }
    options.offset = -1;
    options.length = -1;
  }
  if (this.destroyed || this.closed) {
    closeFd(fd);
    this.destroy(new ERR_HTTP2_INVALID_STREAM());
    return;
  }
  const statOptions = {
    offset: options.offset !== undefined ? options.offset : 0,
    length: options.length !== undefined ? options.length : -1,
  };
  if (typeof options.statCheck === 'function' &&
      options.statCheck.call(this, stat, headers) === false) {
    closeFd(fd);
    return;
  }
  if (stat.isFile()) {
    const available = stat.size - statOptions.offset;
    statOptions.length = statOptions.length < 0 ? available :
      Math.min(available, statOptions.length);
    headers[HTTP2_HEADER_CONTENT_LENGTH] = statOptions.length;
  }
  processRespondWithFD(this, fd, headers, statOptions.offset, statOptions.length, streamOptions);
}

function afterOpen(session, options, headers, streamOptions, err, fd) {
  const onError = options.onError;
  if (err) {
    if (onError) onError(err); else this.destroy(err);
    return;
  }
  if (this.destroyed || this.closed) {
    closeFd(fd);
    return;
  }
  this[kState].fd = fd;
  fs.fstat(fd, doSendFileFD.bind(this, session, options, fd, headers, streamOptions));
}

// The checks respondWithFD and respondWithFile share; the stream options they imply.
function checkFileResponse(stream, options) {
  if (stream.destroyed || stream.closed) throw new ERR_HTTP2_INVALID_STREAM();
  if (stream.headersSent) throw new ERR_HTTP2_HEADERS_SENT();
  if (options.offset !== undefined && typeof options.offset !== 'number') {
    throw new ERR_INVALID_OPT_VALUE('offset', options.offset);
  }
  if (options.length !== undefined && typeof options.length !== 'number') {
    throw new ERR_INVALID_OPT_VALUE('length', options.length);
  }
  if (options.statCheck !== undefined && typeof options.statCheck !== 'function') {
    throw new ERR_INVALID_OPT_VALUE('statCheck', options.statCheck);
  }
  let streamOptions = 0;
  if (options.waitForTrailers) {
    streamOptions |= STREAM_OPTION_GET_TRAILERS;
    stream[kState].flags |= STREAM_FLAGS_HAS_TRAILERS;
  }
  return streamOptions;
}

function fileResponseHeaders(headers) {
  headers = processHeaders(headers);
  const statusCode = headers[HTTP2_HEADER_STATUS] |= 0;
  if (isPayloadForbidden(statusCode)) throw new ERR_HTTP2_PAYLOAD_FORBIDDEN(statusCode);
  return headers;
}

class ServerHttp2Stream extends Http2Stream {
  constructor(session, handle, id, options, headers) {
    super(session, options);
    this[kInit](id, handle);
    this[kProtocol] = headers[HTTP2_HEADER_SCHEME];
    this[kAuthority] = headers[HTTP2_HEADER_AUTHORITY];
  }

  get pushAllowed() {
    return !this.destroyed && !this.closed && !this.session.closed && !this.session.destroyed &&
           this[kSession].remoteSettings.enablePush;
  }

  pushStream(headers, options, callback) {
    if (!this.pushAllowed) throw new ERR_HTTP2_PUSH_DISABLED();
    if (this[kID] % 2 === 0) throw new ERR_HTTP2_NESTED_PUSH();
    const session = this[kSession];
    debug('Http2Stream %s [Http2Session %s]: initiating push stream', this[kID],
          sessionName(session[kType]));
    this[kUpdateTimer]();
    if (typeof options === 'function') {
      callback = options;
      options = undefined;
    }
    if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
    assertIsObject(options, 'options');
    options = Object.assign({}, options);
    options.endStream = !!options.endStream;
    assertIsObject(headers, 'headers');
    headers = Object.assign(Object.create(null), headers);

    if (headers[HTTP2_HEADER_METHOD] === undefined) headers[HTTP2_HEADER_METHOD] = HTTP2_METHOD_GET;
    if (headers[HTTP2_HEADER_AUTHORITY] === undefined) {
      headers[HTTP2_HEADER_AUTHORITY] = this[kAuthority];
    }
    if (headers[HTTP2_HEADER_SCHEME] === undefined) headers[HTTP2_HEADER_SCHEME] = this[kProtocol];
    if (headers[HTTP2_HEADER_PATH] === undefined) headers[HTTP2_HEADER_PATH] = '/';

    let headRequest = false;
    if (headers[HTTP2_HEADER_METHOD] === HTTP2_METHOD_HEAD) headRequest = options.endStream = true;
    options.readable = false;

    const headersList = mapToHeaders(headers);
    if (headersList instanceof Error) throw headersList;
    const streamOptions = options.endStream ? STREAM_OPTION_EMPTY_PAYLOAD : 0;
    const ret = this[kHandle].pushPromise(headersList, streamOptions);
    if (typeof ret === 'number') {
      let err;
      switch (ret) {
        case NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE:
          err = new ERR_HTTP2_OUT_OF_STREAMS();
          break;
        case NGHTTP2_ERR_STREAM_CLOSED:
          err = new ERR_HTTP2_INVALID_STREAM();
          break;
        default:
          err = new NghttpError(ret);
          break;
      }
      process.nextTick(callback, err);
      return;
    }

    const stream = new ServerHttp2Stream(session, ret, ret.id(), options, headers);
    stream[kSentHeaders] = headers;
    if (options.endStream) stream.end();
    if (headRequest) stream[kState].flags |= STREAM_FLAGS_HEAD_REQUEST;
    process.nextTick(callback, null, stream, headers, 0);
  }

  respond(headers, options) {
    if (this.destroyed || this.closed) throw new ERR_HTTP2_INVALID_STREAM();
    if (this.headersSent) throw new ERR_HTTP2_HEADERS_SENT();
    const state = this[kState];
    assertIsObject(options, 'options');
    options = Object.assign({}, options);
    debug('Http2Stream %s: initiating response', this[kID]);
    this[kUpdateTimer]();

    options.endStream = !!options.endStream;
    let streamOptions = 0;
    if (options.waitForTrailers) {
      streamOptions |= STREAM_OPTION_GET_TRAILERS;
      state.flags |= STREAM_FLAGS_HAS_TRAILERS;
    }

    headers = processHeaders(headers);
    const statusCode = headers[HTTP2_HEADER_STATUS] |= 0;
    // These answers and HEAD requests carry no payload at all.
    if (isPayloadForbidden(statusCode) || this.headRequest === true) options.endStream = true;

    const headersList = mapToHeaders(headers, assertValidPseudoHeaderResponse);
    if (headersList instanceof Error) throw headersList;
    this[kSentHeaders] = headers;
    state.flags |= STREAM_FLAGS_HEADERS_SENT;

    if (options.endStream) {
      // The HEADERS frame itself ends the stream.
      streamOptions |= STREAM_OPTION_EMPTY_PAYLOAD;
      this.end();
    }
    const ret = this[kHandle].respond(headersList, streamOptions);
    if (ret < 0) this.destroy(new NghttpError(ret));
  }

  respondWithFD(fd, headers, options) {
    assertIsObject(options, 'options');
    options = Object.assign({}, options);
    const streamOptions = checkFileResponse(this, options);
    if (typeof fd !== 'number') throw new ERR_INVALID_ARG_TYPE('fd', 'number', fd);
    debug('Http2Stream %s: initiating response from fd', this[kID]);
    this[kUpdateTimer]();
    this.ownsFd = false;
    headers = fileResponseHeaders(headers);
    if (options.statCheck !== undefined) {
      fs.fstat(fd, doSendFD.bind(this, this[kSession], options, fd, headers, streamOptions));
      return;
    }
    processRespondWithFD(this, fd, headers, options.offset, options.length, streamOptions);
  }

  respondWithFile(path, headers, options) {
    assertIsObject(options, 'options');
    options = Object.assign({}, options);
    const streamOptions = checkFileResponse(this, options);
    debug('Http2Stream %s: initiating response from file', this[kID]);
    this[kUpdateTimer]();
    this.ownsFd = true;
    headers = fileResponseHeaders(headers);
    fs.open(path, 'r', afterOpen.bind(this, this[kSession], options, headers, streamOptions));
  }

  additionalHeaders(headers) {
    if (this.destroyed || this.closed) throw new ERR_HTTP2_INVALID_STREAM();
    if (this.headersSent) throw new ERR_HTTP2_HEADERS_AFTER_RESPOND();
    assertIsObject(headers, 'headers');
    headers = Object.assign(Object.create(null), headers);
    debug('Http2Stream %s: sending additional headers', this[kID]);
    if (headers[HTTP2_HEADER_STATUS] != null) {
      const statusCode = headers[HTTP2_HEADER_STATUS] |= 0;
      if (statusCode === HTTP_STATUS_SWITCHING_PROTOCOLS) throw new ERR_HTTP2_STATUS_101();
      if (statusCode < 100 || statusCode >= 200) {
        throw new ERR_HTTP2_INVALID_INFO_STATUS(headers[HTTP2_HEADER_STATUS]);
      }
    }
    this[kUpdateTimer]();
    const headersList = mapToHeaders(headers, assertValidPseudoHeaderResponse);
    if (headersList instanceof Error) throw headersList;
    if (!this[kInfoHeaders]) {
      this[kInfoHeaders] = [headers];
    } else {
      this[kInfoHeaders].push(headers);
    }
    const ret = this[kHandle].info(headersList);
    if (ret < 0) this.destroy(new NghttpError(ret));
  }
}

// A write before respond() answers with the defaults first.
ServerHttp2Stream.prototype[kProceed] = ServerHttp2Stream.prototype.respond;

function handleHeaderContinue(headers) {
  if (headers[HTTP2_HEADER_STATUS] === HTTP_STATUS_CONTINUE) this.emit('continue');
}

class ClientHttp2Stream extends Http2Stream {
  constructor(session, handle, id, options) {
    super(session, options);
    this[kState].flags |= STREAM_FLAGS_HEADERS_SENT;
    if (id !== undefined) this[kInit](id, handle);
    this.on('headers', handleHeaderContinue);
  }
}

// Sockets and servers

function socketOnError(error) {
  const session = this[kSession];
  if (session === undefined) return;
  // A reset after the peer's GOAWAY is how many peers say goodbye.
  if (error.code === 'ECONNRESET' && session[kState].goawayCode !== null) {
    session.destroy();
    return;
  }
  debug('Http2Session %s: socket error [%s]', sessionName(session[kType]), error.message);
  session.destroy(error);
}

function socketOnClose() {
  const session = this[kSession];
  if (session === undefined) return;
  debug('Http2Session %s: socket closed', sessionName(session[kType]));
  const err = session.connecting ? new ERR_SOCKET_CLOSED() : null;
  const state = session[kState];
  state.streams.forEach((stream) => stream.close(NGHTTP2_CANCEL));
  state.pendingStreams.forEach((stream) => stream.close(NGHTTP2_CANCEL));
  session.close();
  session[kMaybeDestroy](err);
}

function sessionOnStream(stream, headers, flags, rawHeaders) {
  if (this[kServer] !== undefined) this[kServer].emit('stream', stream, headers, flags, rawHeaders);
}

function sessionOnPriority(stream, parent, weight, exclusive) {
  if (this[kServer] !== undefined) this[kServer].emit('priority', stream, parent, weight, exclusive);
}

function sessionOnError(error) {
  if (this[kServer] !== undefined) this[kServer].emit('sessionError', error, this);
}

function sessionOnTimeout() {
  if (this.destroyed || this.closed) return;
  const server = this[kServer];
  if (!server.emit('timeout', this)) this.destroy();
}

const kForbiddenText =
  'HTTP/1.0 403 Forbidden\r\n' +
  'Content-Type: text/plain\r\n\r\n' +
  'Unknown ALPN Protocol, expected `h2` to be available.\n' +
  'If this is a HTTP request: The server was not ' +
  'configured with the `allowHTTP1` option or a ' +
  'listener for the `unknownProtocol` event.\n';

function connectionListener(socket) {
  debug('Http2Session server: received a connection');
  const options = this[kOptions] || {};

  if (socket.alpnProtocol === false || socket.alpnProtocol === 'http/1.1') {
    if (options.allowHTTP1 === true) {
      this[kIncomingMessage] = options.Http1IncomingMessage;
      this[kServerResponse] = options.Http1ServerResponse;
      return httpConnectionListener.call(this, socket);
    }
    if (this.emit('unknownProtocol', socket)) return;
    socket.end(kForbiddenText);
    return;
  }

  socket.on('error', socketOnError);
  socket.on('close', socketOnClose);
  const session = new ServerHttp2Session(options, socket, this);
  session.on('stream', sessionOnStream);
  session.on('priority', sessionOnPriority);
  session.on('error', sessionOnError);
  if (this.timeout) session.setTimeout(this.timeout, sessionOnTimeout);
  socket[kServer] = this;
  this.emit('session', session);
}

function initializeOptions(options) {
  assertIsObject(options, 'options');
  options = Object.assign({}, options);
  options.allowHalfOpen = true;
  assertIsObject(options.settings, 'options.settings');
  options.settings = Object.assign({}, options.settings);
  options.Http1IncomingMessage = options.Http1IncomingMessage || IncomingMessage;
  options.Http1ServerResponse = options.Http1ServerResponse || ServerResponse;
  options.Http2ServerRequest = options.Http2ServerRequest || Http2ServerRequest;
  options.Http2ServerResponse = options.Http2ServerResponse || Http2ServerResponse;
  return options;
}

function initializeTLSOptions(options, servername) {
  options = initializeOptions(options);
  options.ALPNProtocols = ['h2'];
  if (options.allowHTTP1 === true) options.ALPNProtocols.push('http/1.1');
  if (servername !== undefined && options.servername === undefined) options.servername = servername;
  return options;
}

// The first 'request' listener turns 'stream' events into request and response objects.
function setupCompat(ev) {
  if (ev !== 'request') return;
  this.removeListener('newListener', setupCompat);
  const options = this[kOptions];
  this.on('stream', onServerStream.bind(this, options.Http2ServerRequest,
                                        options.Http2ServerResponse));
}

function setServerTimeout(msecs, callback) {
  this.timeout = msecs;
  if (callback !== undefined) {
    if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
    this.on('timeout', callback);
  }
  return this;
}

class Http2Server extends net.Server {
  constructor(options, requestListener) {
    // Not half-open: a plain-text connection ends when the peer ends it.
    super(connectionListener);
    this[kOptions] = initializeOptions(options);
    this.timeout = kDefaultSocketTimeout;
    this.on('newListener', setupCompat);
    if (typeof requestListener === 'function') this.on('request', requestListener);
  }
}

Http2Server.prototype.setTimeout = setServerTimeout;

function onErrorSecureServerSession(err, socket) {
  if (!this.emit('clientError', err, socket)) socket.destroy(err);
}

let Http2SecureServer;
function secureServerClass() {
  if (Http2SecureServer !== undefined) return Http2SecureServer;
  Http2SecureServer = class Http2SecureServer extends lazyTLS().Server {
    constructor(options, requestListener) {
      options = initializeTLSOptions(options);
      super(options, connectionListener);
      this[kOptions] = options;
      this.timeout = kDefaultSocketTimeout;
      this.on('newListener', setupCompat);
      if (typeof requestListener === 'function') this.on('request', requestListener);
      this.on('tlsClientError', onErrorSecureServerSession);
    }
  };
  Http2SecureServer.prototype.setTimeout = setServerTimeout;
  return Http2SecureServer;
}

function createServer(options, handler) {
  if (typeof options === 'function') {
    handler = options;
    options = {};
  }
  return new Http2Server(options, handler);
}

function createSecureServer(options, handler) {
  assertIsObject(options, 'options');
  const ServerClass = secureServerClass();
  return new ServerClass(options, handler);
}

function connect(authority, options, listener) {
  if (typeof options === 'function') {
    listener = options;
    options = undefined;
  }
  assertIsObject(options, 'options');
  options = Object.assign({}, options);
  if (typeof authority === 'string') authority = new URL(authority);
  assertIsObject(authority, 'authority', ['string', 'Object', 'URL']);

  const protocol = authority.protocol || options.protocol || 'https:';
  const port = '' + (authority.port !== undefined && authority.port !== '' ? authority.port :
    (protocol === 'http:' ? 80 : 443));
  const host = authority.hostname || authority.host || 'localhost';

  let socket;
  if (typeof options.createConnection === 'function') {
    socket = options.createConnection(authority, options);
  } else {
    switch (protocol) {
      case 'http:':
        socket = net.connect(port, host);
        break;
      case 'https:':
        socket = lazyTLS().connect(port, host, initializeTLSOptions(options, host));
        break;
      default:
        throw new ERR_HTTP2_UNSUPPORTED_PROTOCOL(protocol);
    }
  }

  socket.on('error', socketOnError);
  socket.on('close', socketOnClose);
  const session = new ClientHttp2Session(options, socket);
  session[kAuthority] = `${options.servername || host}:${port}`;
  session[kProtocol] = protocol;
  if (typeof listener === 'function') session.once('connect', listener);
  return session;
}

// The promise form resolves with the session once it is connected.
Object.defineProperty(connect, util.promisify.custom, {
  value: (authority, options) => new Promise((resolve, reject) => {
    const session = connect(authority, options, () => {
      session.removeListener('error', reject);
      resolve(session);
    });
    session.once('error', reject);
  }),
});

function getPackedSettings(settings) {
  assertIsObject(settings, 'settings');
  updateSettingsBuffer(validateSettings(settings));
  return binding.packSettings();
}

function getUnpackedSettings(buf, options = {}) {
  if (!isArrayBufferView(buf)) {
    throw new ERR_INVALID_ARG_TYPE('buf', ['Buffer', 'TypedArray', 'DataView'], buf);
  }
  if (buf.byteLength % 6 !== 0) throw new ERR_HTTP2_INVALID_PACKED_SETTINGS_LENGTH();
  const bytes = Buffer.from(buf.buffer, buf.byteOffset, buf.byteLength);
  const settings = {};
  for (let offset = 0; offset < bytes.length; offset += 6) {
    const id = bytes.readUInt16BE(offset);
    const value = bytes.readUInt32BE(offset + 2);
    switch (id) {
      case NGHTTP2_SETTINGS_HEADER_TABLE_SIZE:
        settings.headerTableSize = value;
        break;
      case NGHTTP2_SETTINGS_ENABLE_PUSH:
        settings.enablePush = value !== 0;
        break;
      case NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS:
        settings.maxConcurrentStreams = value;
        break;
      case NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE:
        settings.initialWindowSize = value;
        break;
      case NGHTTP2_SETTINGS_MAX_FRAME_SIZE:
        settings.maxFrameSize = value;
        break;
      case NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE:
        settings.maxHeaderListSize = value;
        break;
    }
  }
  if (options != null && options.validate) validateSettings(settings);
  return settings;
}

module.exports = {
  connect,
  constants: binding.constants,
  createServer,
  createSecureServer,
  getDefaultSettings,
  getPackedSettings,
  getUnpackedSettings,
  Http2Session,
  Http2Stream,
  Http2ServerRequest,
  Http2ServerResponse,
};
