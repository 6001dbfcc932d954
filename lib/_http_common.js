'use strict';

// What the HTTP/1 server and client share: the pool of idle parsers and the functions that
// receive their callbacks, header token and value tests, and the connection 'drain' set-up.

const { methods, HTTPParser } = process.binding('http_parser');
const FreeList = require('internal/freelist');
const { ondrain } = require('internal/http');
const incoming = require('_http_incoming');
const { IncomingMessage, readStart, readStop } = incoming;

const debug = require('util').debuglog('http');

const kIncomingMessage = Symbol('IncomingMessage');
const kOnHeaders = HTTPParser.kOnHeaders | 0;
const kOnHeadersComplete = HTTPParser.kOnHeadersComplete | 0;
const kOnBody = HTTPParser.kOnBody | 0;
const kOnMessageComplete = HTTPParser.kOnMessageComplete | 0;
const kOnExecute = HTTPParser.kOnExecute | 0;

// Entries of the flat header list a parser files: a name and a value are two.
const MAX_HEADER_PAIRS = 2000;

// Header pairs of a long head arrive in batches before its end, and trailers after the body.
function parserOnHeaders(headers, url) {
  if (this.maxHeaderPairs <= 0 || this._headers.length < this.maxHeaderPairs) {
    this._headers = this._headers.concat(headers);
  }
  this._url += url;
}

// The end of a head: makes the message and returns the caller's verdict on the body (0 read
// it, 1 none, 2 none and no further messages).
function parserOnHeadersComplete(versionMajor, versionMinor, headers, method, url, statusCode,
                                 statusMessage, upgrade, shouldKeepAlive) {
  const parser = this;
  if (headers === undefined) {
    headers = parser._headers;
    parser._headers = [];
  }
  if (url === undefined) {
    url = parser._url;
    parser._url = '';
  }

  const socket = parser.socket;
  const server = socket && socket.server;
  const Message = (server && server[kIncomingMessage]) || IncomingMessage;
  const message = parser.incoming = new Message(socket);
  message.httpVersionMajor = versionMajor;
  message.httpVersionMinor = versionMinor;
  message.httpVersion = `${versionMajor}.${versionMinor}`;
  message.url = url;
  message.upgrade = upgrade;

  let n = headers.length;
  if (parser.maxHeaderPairs > 0) n = Math.min(n, parser.maxHeaderPairs);
  message._addHeaderLines(headers, n);

  if (typeof method === 'number') {
    message.method = methods[method];
  } else {
    message.statusCode = statusCode;
    message.statusMessage = statusMessage;
  }
  return parser.onIncoming(message, shouldKeepAlive);
}

function parserOnBody(b, start, len) {
  const message = this.incoming;
  if (message === null) return;
  if (len > 0 && !message._dumped) {
    if (!message.push(b.slice(start, start + len))) readStop(this.socket);
  }
}

function parserOnMessageComplete() {
  const parser = this;
  const message = parser.incoming;
  if (message !== null) {
    message.complete = true;
    // Lines still collected are trailers.
    const headers = parser._headers;
    if (headers.length > 0) {
      message._addHeaderLines(headers, headers.length);
      parser._headers = [];
      parser._url = '';
    }
    message.push(null);
  }
  // The body was read out; the next message may come.
  readStart(parser.socket);
}

const parsers = new FreeList('parsers', 1000, function parsersCb() {
  const parser = new HTTPParser(HTTPParser.REQUEST);
  parser._headers = [];
  parser._url = '';
  parser._consumed = false;
  parser.socket = null;
  parser.incoming = null;
  parser.outgoing = null;
  parser.maxHeaderPairs = MAX_HEADER_PAIRS;
  parser.onIncoming = null;
  parser[kOnHeaders] = parserOnHeaders;
  parser[kOnHeadersComplete] = parserOnHeadersComplete;
  parser[kOnBody] = parserOnBody;
  parser[kOnMessageComplete] = parserOnMessageComplete;
  parser[kOnExecute] = null;
  return parser;
});

function closeParserInstance(parser) {
  parser.close();
}

// Returns a parser to the pool, or closes it when the pool is full. The close waits for an
// immediate: the parser may be the one whose callback is running now.
function freeParser(parser, req, socket) {
  if (parser) {
    parser._headers = [];
    parser._url = '';
    parser.maxHeaderPairs = MAX_HEADER_PAIRS;
    parser.onIncoming = null;
    if (parser._consumed) parser.unconsume();
    parser._consumed = false;
    parser.socket = null;
    parser.incoming = null;
    parser.outgoing = null;
    parser[kOnExecute] = null;
    if (parsers.free(parser) === false) {
      setImmediate(closeParserInstance, parser);
    } else {
      // The pooled parser's resource ends now; reinitialize() starts a new one.
      parser.free();
    }
  }
  if (req) req.parser = null;
  if (socket) socket.parser = null;
}

// One 'drain' forwarder per connection, however often a message is set up on it.
function httpSocketSetup(socket) {
  socket.removeListener('drain', ondrain);
  socket.on('drain', ondrain);
}

// RFC 7230 token characters.
const tokenRegExp = /^[\^_`a-zA-Z\-0-9!#$%&'*+.|~]+$/;
function checkIsHttpToken(val) {
  return tokenRegExp.test(val);
}

// Anything but tab, visible ASCII, the blank and bytes 0x80 to 0xff.
const headerCharRegex = /[^\t\x20-\x7e\x80-\xff]/;
function checkInvalidHeaderChar(val) {
  return headerCharRegex.test(val);
}

module.exports = {
  _checkInvalidHeaderChar: checkInvalidHeaderChar,
  _checkIsHttpToken: checkIsHttpToken,
  chunkExpression: /(?:^|\W)chunked(?:$|\W)/i,
  continueExpression: /(?:^|\W)100-continue(?:$|\W)/i,
  CRLF: '\r\n',
  debug,
  freeParser,
  httpSocketSetup,
  methods,
  parsers,
  kIncomingMessage,
};
