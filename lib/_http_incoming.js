'use strict';

// IncomingMessage: a message read from the wire, a readable stream of its body whose head the
// parser callbacks file into `headers` and `trailers` by the rules for repeated lines.

const Stream = require('stream');
const util = require('util');

function readStart(socket) {
  if (socket && !socket._paused && socket.readable) socket.resume();
}

function readStop(socket) {
  if (socket) socket.pause();
}

function IncomingMessage(socket) {
  Stream.Readable.call(this);
  // The parser pushes the body; reading starts only once somebody consumes it.
  this._readableState.readingMore = true;

  this.socket = socket;
  this.connection = socket;

  this.httpVersionMajor = null;
  this.httpVersionMinor = null;
  this.httpVersion = null;
  this.complete = false;
  this.headers = {};
  this.rawHeaders = [];
  this.trailers = {};
  this.rawTrailers = [];

  this.readable = true;
  this.aborted = false;
  this.upgrade = null;

  // Requests (server side).
  this.url = '';
  this.method = null;

  // Responses (client side).
  this.statusCode = null;
  this.statusMessage = null;
  this.client = socket;

  this._consuming = false;
  // The body is read and dropped.
  this._dumped = false;
}
util.inherits(IncomingMessage, Stream.Readable);

IncomingMessage.prototype.setTimeout = function setTimeout(msecs, callback) {
  if (callback) this.on('timeout', callback);
  this.socket.setTimeout(msecs);
  return this;
};

IncomingMessage.prototype._read = function _read(n) {
  if (!this._consuming) {
    this._readableState.readingMore = false;
    this._consuming = true;
  }
  // The data itself arrives through the parser's body callback.
  if (this.socket.readable) readStart(this.socket);
};

IncomingMessage.prototype.destroy = function destroy(error) {
  if (this.socket) this.socket.destroy(error);
};

// How repeated lines of a field combine.
const kFirstWins = 0;
const kArray = 1;
const kSemicolonJoined = 2;
const kCommaJoined = 3;

// Known fields by their usual capitalised and their lower-case spelling, so that the common
// names need no lower-casing.
const knownFields = new Map();
function defineFields(kind, names) {
  for (const name of names) {
    const entry = { name, kind };
    knownFields.set(name, entry);
    const usual = name === 'etag' ? 'ETag' :
      name.replace(/(^|-)([a-z])/g, (m, dash, c) => dash + c.toUpperCase());
    knownFields.set(usual, entry);
  }
}
defineFields(kFirstWins, [
  'content-type', 'content-length', 'user-agent', 'referer', 'host', 'authorization',
  'proxy-authorization', 'if-modified-since', 'if-unmodified-since', 'from', 'location',
  'max-forwards', 'retry-after', 'etag', 'last-modified', 'server', 'age', 'expires',
]);
defineFields(kArray, ['set-cookie']);
defineFields(kSemicolonJoined, ['cookie']);
defineFields(kCommaJoined, [
  'transfer-encoding', 'date', 'connection', 'cache-control', 'vary', 'content-encoding',
  'origin', 'upgrade', 'expect', 'if-match', 'if-none-match', 'accept', 'accept-encoding',
  'accept-language', 'x-forwarded-for', 'x-forwarded-host', 'x-forwarded-proto',
]);

// The known field's entry, or the lower-cased name of a field joined with ", ".
function matchKnownFields(field) {
  const entry = knownFields.get(field);
  if (entry !== undefined) return entry;
  const lower = field.toLowerCase();
  const lowerEntry = knownFields.get(lower);
  return lowerEntry !== undefined ? lowerEntry : lower;
}

function joinField(dest, name, value, separator) {
  const held = dest[name];
  dest[name] = typeof held === 'string' ? held + separator + value : value;
}

IncomingMessage.prototype._addHeaderLine = function _addHeaderLine(field, value, dest) {
  const match = matchKnownFields(field);
  if (typeof match === 'string') return joinField(dest, match, value, ', ');
  const name = match.name;
  switch (match.kind) {
    case kFirstWins:
      if (dest[name] === undefined) dest[name] = value;
      break;
    case kArray:
      if (dest[name] !== undefined) {
        dest[name].push(value);
      } else {
        dest[name] = [value];
      }
      break;
    case kSemicolonJoined:
      joinField(dest, name, value, '; ');
      break;
    default:
      joinField(dest, name, value, ', ');
  }
};

// Files the first n entries of a flat [name, value, ...] list: as headers while the message
// is incomplete, as trailers after.
IncomingMessage.prototype._addHeaderLines = function _addHeaderLines(headers, n) {
  if (!headers || headers.length === 0) return;
  let dest;
  if (this.complete) {
    this.rawTrailers = headers;
    dest = this.trailers;
  } else {
    this.rawHeaders = headers;
    dest = this.headers;
  }
  for (let i = 0; i < n; i += 2) this._addHeaderLine(headers[i], headers[i + 1], dest);
};

// Reads the rest of the body and drops it, so that the connection can go on.
IncomingMessage.prototype._dump = function _dump() {
  if (!this._dumped) {
    this._dumped = true;
    this.removeAllListeners('data');
    this.resume();
  }
};

module.exports = {
  IncomingMessage,
  readStart,
  readStop,
};
