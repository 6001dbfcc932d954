'use strict';

// OutgoingMessage: the base of the server's response and the client's request. It keeps the
// header map, renders the head with the framing headers it decides on, writes the body
// (chunked or not), and queues what is written while the message does not own its socket.

const Stream = require('stream');
const util = require('util');
const internalUtil = require('internal/util');
const { Buffer } = require('buffer');
const { outHeadersKey, utcDate } = require('internal/http');
const {
  _checkIsHttpToken: checkIsHttpToken,
  _checkInvalidHeaderChar: checkInvalidHeaderChar,
  chunkExpression,
  CRLF,
  debug,
} = require('_http_common');
const {
  defaultTriggerAsyncIdScope,
  symbols: { async_id_symbol },
} = require('internal/async_hooks');
const { validateString } = require('internal/validators');
const {
  ERR_HTTP_HEADERS_SENT,
  ERR_HTTP_INVALID_HEADER_VALUE,
  ERR_HTTP_TRAILER_INVALID,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_CHAR,
  ERR_INVALID_HTTP_TOKEN,
  ERR_METHOD_NOT_IMPLEMENTED,
  ERR_STREAM_CANNOT_PIPE,
  ERR_STREAM_WRITE_AFTER_END,
} = require('internal/errors').codes;

const kIsCorked = Symbol('isCorked');
const crlfBuffer = Buffer.from(CRLF);
const connectionCloseExpression = /(?:^|\W)close(?:$|\W)/i;

function noopPendingOutput(amount) {}

function OutgoingMessage() {
  Stream.call(this);

  // Written while the message does not own its socket.
  this.output = [];
  this.outputEncodings = [];
  this.outputCallbacks = [];
  this.outputSize = 0;

  this.writable = true;

  this._last = false;
  this.chunkedEncoding = false;
  this.shouldKeepAlive = true;
  this.useChunkedEncodingByDefault = true;
  this.sendDate = false;
  this._removedConnection = false;
  this._removedContLen = false;
  this._removedTE = false;

  this._contentLength = null;
  this._hasBody = true;
  this._trailer = '';

  this.finished = false;
  this._headerSent = false;
  this[kIsCorked] = false;

  this.socket = null;
  this.connection = null;
  this._header = null;
  this[outHeadersKey] = null;

  this._onPendingData = noopPendingOutput;
}
util.inherits(OutgoingMessage, Stream);

Object.defineProperty(OutgoingMessage.prototype, 'headersSent', {
  configurable: true,
  enumerable: true,
  get() {
    return !!this._header;
  },
});

// The header map without the validation of setHeader().
Object.defineProperty(OutgoingMessage.prototype, '_headers', {
  get() {
    return this.getHeaders();
  },
  set(val) {
    if (val == null) {
      this[outHeadersKey] = null;
    } else if (typeof val === 'object') {
      const headers = this[outHeadersKey] = Object.create(null);
      for (const name of Object.keys(val)) headers[name.toLowerCase()] = [name, val[name]];
    }
  },
});

Object.defineProperty(OutgoingMessage.prototype, '_headerNames', {
  get() {
    const headers = this[outHeadersKey];
    if (headers === null) return null;
    const out = Object.create(null);
    for (const key of Object.keys(headers)) out[key] = headers[key][0];
    return out;
  },
  set(val) {
    if (typeof val !== 'object' || val === null) return;
    const headers = this[outHeadersKey];
    if (!headers) return;
    for (const key of Object.keys(val)) {
      const entry = headers[key];
      if (entry !== undefined) entry[0] = val[key];
    }
  },
});

OutgoingMessage.prototype._renderHeaders = function _renderHeaders() {
  if (this._header) throw new ERR_HTTP_HEADERS_SENT('render');
  const headersMap = this[outHeadersKey];
  const headers = {};
  if (headersMap !== null) {
    for (const key of Object.keys(headersMap)) headers[headersMap[key][0]] = headersMap[key][1];
  }
  return headers;
};

OutgoingMessage.prototype.setTimeout = function setTimeout(msecs, callback) {
  if (callback) this.on('timeout', callback);
  if (!this.socket) {
    this.once('socket', (socket) => socket.setTimeout(msecs));
  } else {
    this.socket.setTimeout(msecs);
  }
  return this;
};

OutgoingMessage.prototype.destroy = function destroy(error) {
  if (this.socket) {
    this.socket.destroy(error);
  } else {
    this.once('socket', (socket) => socket.destroy(error));
  }
};

// The encodings of a text _send() joins to the head.
function sentWithHead(encoding) {
  return encoding === 'utf8' || encoding === 'latin1' || !encoding;
}

// Sends data; the first send after the head was stored carries the head.
OutgoingMessage.prototype._send = function _send(data, encoding, callback) {
  if (!this._headerSent) {
    if (typeof data === 'string' && sentWithHead(encoding)) {
      // One write for the head and the first text.
      data = this._header + data;
    } else {
      const header = this._header;
      this.output.unshift(header);
      this.outputEncodings.unshift('latin1');
      this.outputCallbacks.unshift(null);
      this.outputSize += header.length;
      this._onPendingData(header.length);
    }
    this._headerSent = true;
  }
  return this._writeRaw(data, encoding, callback);
};

OutgoingMessage.prototype._writeRaw = function _writeRaw(data, encoding, callback) {
  const conn = this.connection;
  if (conn && conn.destroyed) return false;
  if (typeof encoding === 'function') {
    callback = encoding;
    encoding = null;
  }

  if (conn && conn._httpMessage === this && conn.writable) {
    if (this.output.length > 0) {
      this._flushOutput(conn);
    } else if (!data.length) {
      if (typeof callback === 'function') {
        defaultTriggerAsyncIdScope(conn[async_id_symbol], process.nextTick, callback);
      }
      return true;
    }
    return conn.write(data, encoding, callback);
  }

  // Kept until the message gets its socket.
  this.output.push(data);
  this.outputEncodings.push(encoding);
  this.outputCallbacks.push(callback);
  this.outputSize += data.length;
  this._onPendingData(data.length);
  return false;
};

// Validation of names and values the caller gives.
function validateHeaderName(name, label) {
  if (typeof name !== 'string' || !name || !checkIsHttpToken(name)) {
    throw new ERR_INVALID_HTTP_TOKEN(label, name);
  }
}

function validateHeaderValue(name, value) {
  if (value === undefined) throw new ERR_HTTP_INVALID_HEADER_VALUE(value, name);
  if (checkInvalidHeaderChar(value)) {
    debug('Header "%s" contains invalid characters', name);
    throw new ERR_INVALID_CHAR('header content', name);
  }
}

// CR and LF in a value that reached us unvalidated go, with the blanks after them, so that a
// value can never start a header line of its own.
const lineBreakExpression = /[\r\n]+[ \t]*/g;
function escapeHeaderValue(value) {
  const text = typeof value === 'string' ? value : `${value}`;
  return text.indexOf('\r') === -1 && text.indexOf('\n') === -1 ?
    text : text.replace(lineBreakExpression, '');
}

function isCookieField(name) {
  return name.length === 6 && name.toLowerCase() === 'cookie';
}

// The framing state a header line changes.
function matchHeader(msg, state, field, value) {
  if (field.length < 4 || field.length > 17) return;
  field = field.toLowerCase();
  switch (field) {
    case 'connection':
      state.connection = true;
      msg._removedConnection = false;
      if (connectionCloseExpression.test(value)) {
        msg._last = true;
      } else {
        msg.shouldKeepAlive = true;
      }
      break;
    case 'transfer-encoding':
      state.te = true;
      msg._removedTE = false;
      if (chunkExpression.test(value)) msg.chunkedEncoding = true;
      break;
    case 'content-length':
      state.contLen = true;
      msg._removedContLen = false;
      break;
    case 'date':
    case 'expect':
    case 'trailer':
      state[field] = true;
      break;
  }
}

function storeHeaderLine(msg, state, name, value, validate) {
  if (validate) validateHeaderValue(name, value);
  state.header += name + ': ' + escapeHeaderValue(value) + CRLF;
  matchHeader(msg, state, name, value);
}

function processHeader(msg, state, name, value, validate) {
  if (validate) validateHeaderName(name, 'Header name');
  if (Array.isArray(value)) {
    if (value.length < 2 || !isCookieField(name)) {
      for (const item of value) storeHeaderLine(msg, state, name, item, validate);
      return;
    }
    value = value.join('; ');
  }
  storeHeaderLine(msg, state, name, value, validate);
}

// Renders the head: the first line, the given headers, then whatever framing and connection
// headers they leave to decide.
OutgoingMessage.prototype._storeHeader = function _storeHeader(firstLine, headers) {
  const state = {
    connection: false,
    contLen: false,
    te: false,
    date: false,
    expect: false,
    trailer: false,
    header: firstLine,
  };

  if (headers) {
    if (headers === this[outHeadersKey]) {
      for (const key in headers) {
        const entry = headers[key];
        processHeader(this, state, entry[0], entry[1], false);
      }
    } else if (Array.isArray(headers)) {
      for (const entry of headers) processHeader(this, state, entry[0], entry[1], true);
    } else {
      for (const key of Object.keys(headers)) {
        processHeader(this, state, key, headers[key], true);
      }
    }
  }

  let header = state.header;

  if (this.sendDate && !state.date) header += 'Date: ' + utcDate() + CRLF;

  // A 204 or 304 has no body to chunk: the connection ends the message instead.
  if (this.chunkedEncoding && (this.statusCode === 204 || this.statusCode === 304)) {
    debug(this.statusCode + ' response should not use chunked encoding, closing connection.');
    this.chunkedEncoding = false;
    this.shouldKeepAlive = false;
  }

  if (this._removedConnection) {
    this._last = true;
    this.shouldKeepAlive = false;
  } else if (!state.connection) {
    const keepAlive = this.shouldKeepAlive &&
      (state.contLen || this.useChunkedEncodingByDefault || this.agent);
    if (keepAlive) {
      header += 'Connection: keep-alive\r\n';
    } else {
      this._last = true;
      header += 'Connection: close\r\n';
    }
  }

  if (!state.contLen && !state.te) {
    if (!this._hasBody) {
      this.chunkedEncoding = false;
    } else if (!this.useChunkedEncodingByDefault) {
      this._last = true;
    } else if (!state.trailer && !this._removedContLen &&
               typeof this._contentLength === 'number') {
      header += 'Content-Length: ' + this._contentLength + CRLF;
    } else if (!this._removedTE) {
      header += 'Transfer-Encoding: chunked\r\n';
      this.chunkedEncoding = true;
    } else {
      // Both framing headers were removed: only the end of the connection can end the body.
      this._last = true;
    }
  }

  if (state.trailer && !this.chunkedEncoding) throw new ERR_HTTP_TRAILER_INVALID();

  this._header = header + CRLF;
  this._headerSent = false;

  // A peer waiting to be told to go on needs the head now.
  if (state.expect) this._send('');
};

OutgoingMessage.prototype.setHeader = function setHeader(name, value) {
  if (this._header) throw new ERR_HTTP_HEADERS_SENT('set');
  validateHeaderName(name, 'Header name');
  validateHeaderValue(name, value);
  let headers = this[outHeadersKey];
  if (headers === null) this[outHeadersKey] = headers = Object.create(null);
  headers[name.toLowerCase()] = [name, value];
};

OutgoingMessage.prototype.getHeader = function getHeader(name) {
  validateString(name, 'name');
  const headers = this[outHeadersKey];
  if (headers === null) return undefined;
  const entry = headers[name.toLowerCase()];
  return entry && entry[1];
};

OutgoingMessage.prototype.getHeaderNames = function getHeaderNames() {
  const headers = this[outHeadersKey];
  return headers !== null ? Object.keys(headers) : [];
};

OutgoingMessage.prototype.getHeaders = function getHeaders() {
  const headers = this[outHeadersKey];
  const ret = Object.create(null);
  if (headers) {
    for (const key of Object.keys(headers)) ret[key] = headers[key][1];
  }
  return ret;
};

OutgoingMessage.prototype.hasHeader = function hasHeader(name) {
  validateString(name, 'name');
  const headers = this[outHeadersKey];
  return headers !== null && !!headers[name.toLowerCase()];
};

OutgoingMessage.prototype.removeHeader = function removeHeader(name) {
  validateString(name, 'name');
  if (this._header) throw new ERR_HTTP_HEADERS_SENT('remove');
  const key = name.toLowerCase();
  switch (key) {
    case 'connection':
      this._removedConnection = true;
      break;
    case 'content-length':
      this._removedContLen = true;
      break;
    case 'transfer-encoding':
      this._removedTE = true;
      break;
    case 'date':
      this.sendDate = false;
      break;
  }
  if (this[outHeadersKey] !== null) delete this[outHeadersKey][key];
};

OutgoingMessage.prototype._implicitHeader = function _implicitHeader() {
  this.emit('error', new ERR_METHOD_NOT_IMPLEMENTED('_implicitHeader()'));
};

function writeAfterEndNT(msg, err, callback) {
  msg.emit('error', err);
  if (callback) callback(err);
}

function connectionCorkNT(msg, conn) {
  msg[kIsCorked] = false;
  conn.uncork();
}

function byteLength(chunk, encoding) {
  return typeof chunk === 'string' ? Buffer.byteLength(chunk, encoding) : chunk.length;
}

function writeChunk(msg, chunk, encoding, callback, fromEnd) {
  if (msg.finished) {
    const err = new ERR_STREAM_WRITE_AFTER_END();
    const triggerAsyncId = msg.socket ? msg.socket[async_id_symbol] : undefined;
    defaultTriggerAsyncIdScope(triggerAsyncId, process.nextTick, writeAfterEndNT, msg, err,
                               callback);
    return true;
  }

  if (!msg._header) msg._implicitHeader();

  if (!msg._hasBody) {
    debug('This type of response MUST NOT have a body. Ignoring write() calls.');
    return true;
  }

  if (!fromEnd && typeof chunk !== 'string' && !(chunk instanceof Buffer)) {
    throw new ERR_INVALID_ARG_TYPE('first argument', ['string', 'Buffer'], chunk);
  }

  if (chunk.length === 0) return true;

  // The pieces written in one tick leave together.
  if (!fromEnd && msg.connection && !msg[kIsCorked]) {
    msg.connection.cork();
    msg[kIsCorked] = true;
    process.nextTick(connectionCorkNT, msg, msg.connection);
  }

  if (msg.chunkedEncoding) {
    msg._send(byteLength(chunk, encoding).toString(16), 'latin1', null);
    msg._send(crlfBuffer, null, null);
    msg._send(chunk, encoding, null);
    return msg._send(crlfBuffer, null, callback);
  }
  return msg._send(chunk, encoding, callback);
}

OutgoingMessage.prototype.write = function write(chunk, encoding, callback) {
  if (typeof encoding === 'function') {
    callback = encoding;
    encoding = null;
  }
  return writeChunk(this, chunk, encoding, callback, false);
};

OutgoingMessage.prototype.addTrailers = function addTrailers(headers) {
  this._trailer = '';
  const isArray = Array.isArray(headers);
  for (const key of Object.keys(headers)) {
    let field;
    let value;
    if (isArray) {
      field = headers[key][0];
      value = headers[key][1];
    } else {
      field = key;
      value = headers[key];
    }
    validateHeaderName(field, 'Trailer name');
    if (checkInvalidHeaderChar(value)) {
      debug('Trailer "%s" contains invalid characters', field);
      throw new ERR_INVALID_CHAR('trailer content', field);
    }
    this._trailer += field + ': ' + escapeHeaderValue(value) + CRLF;
  }
};

function onFinish(msg) {
  msg.emit('finish');
}

OutgoingMessage.prototype.end = function end(chunk, encoding, callback) {
  if (typeof chunk === 'function') {
    callback = chunk;
    chunk = null;
  } else if (typeof encoding === 'function') {
    callback = encoding;
    encoding = null;
  }

  if (this.finished) return this;

  let uncork = false;
  if (chunk) {
    if (typeof chunk !== 'string' && !(chunk instanceof Buffer)) {
      throw new ERR_INVALID_ARG_TYPE('chunk', ['string', 'Buffer'], chunk);
    }
    // A body given whole is framed by its length.
    if (!this._header) {
      this._contentLength = byteLength(chunk, encoding);
      this._implicitHeader();
    }
    // Pieces of more than one write leave together. An unframed text is one write: alone, or
    // joined to a head still to send (see _send).
    const oneWrite = typeof chunk === 'string' && !this.chunkedEncoding &&
      (this._headerSent || sentWithHead(encoding));
    if (this.connection && !oneWrite) {
      this.connection.cork();
      uncork = true;
    }
    writeChunk(this, chunk, encoding, null, true);
  } else if (!this._header) {
    this._contentLength = 0;
    this._implicitHeader();
  }

  if (typeof callback === 'function') this.once('finish', callback);

  const finish = onFinish.bind(undefined, this);
  if (this._hasBody && this.chunkedEncoding) {
    this._send('0\r\n' + this._trailer + '\r\n', 'latin1', finish);
  } else {
    // Also pushes out a head not sent yet.
    this._send('', 'latin1', finish);
  }

  if (uncork) this.connection.uncork();

  this.finished = true;

  if (this.output.length === 0 && this.connection && this.connection._httpMessage === this) {
    this._finish();
  }
  return this;
};

OutgoingMessage.prototype._finish = function _finish() {
  if (!this.connection) throw new Error('An outgoing message finished without a connection');
  this.emit('prefinish');
};

// Writes what was queued before the message owned its socket, under one cork.
OutgoingMessage.prototype._flushOutput = function _flushOutput(socket) {
  const length = this.output.length;
  if (length <= 0) return undefined;

  const output = this.output;
  const encodings = this.outputEncodings;
  const callbacks = this.outputCallbacks;
  socket.cork();
  let ret;
  for (let i = 0; i < length; i++) ret = socket.write(output[i], encodings[i], callbacks[i]);
  socket.uncork();

  this.output = [];
  this.outputEncodings = [];
  this.outputCallbacks = [];
  this._onPendingData(-this.outputSize);
  this.outputSize = 0;
  return ret;
};

OutgoingMessage.prototype._flush = function _flush() {
  const socket = this.socket;
  if (socket && socket.writable) {
    const ret = this._flushOutput(socket);
    if (this.finished) {
      this._finish();
    } else if (ret) {
      this.emit('drain');
    }
  }
};

OutgoingMessage.prototype.flushHeaders = function flushHeaders() {
  if (!this._header) this._implicitHeader();
  // An empty send forces the head out.
  this._send('');
};

OutgoingMessage.prototype.flush = internalUtil.deprecate(function flush() {
  this.flushHeaders();
}, 'OutgoingMessage.flush is deprecated. Use flushHeaders instead.', 'DEP0001');

OutgoingMessage.prototype.pipe = function pipe() {
  this.emit('error', new ERR_STREAM_CANNOT_PIPE());
};

module.exports = {
  OutgoingMessage,
  validateHeaderName,
  validateHeaderValue,
};
