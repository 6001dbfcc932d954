'use strict';
// The debugger's protocol client: finds the target over HTTP, upgrades to a WebSocket and
// exchanges inspector protocol messages as RFC 6455 text frames.
const { Buffer, kMaxLength } = require('buffer');
const crypto = require('crypto');
const { EventEmitter } = require('events');
const http = require('http');
const { URL } = require('url');

const kWebSocketGuid = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

const kFinal = 0x80;
const kRsv1 = 0x40;
const kRsv2 = 0x20;
const kRsv3 = 0x10;
const kOpCodeMask = 0x0f;
const kMaskBit = 0x80;
const kLengthMask = 0x7f;
const kOpText = 0x1;
const kOpClose = 0x8;
const kTwoByteLength = 126;
const kEightByteLength = 127;
const kMaskKeyLength = 4;

const kRunAgain = 'Use `run` to start the app again.';

function encodeFrame(text) {
  const payload = Buffer.from(text, 'utf8');
  const length = payload.length;
  let header;
  if (length <= 125) {
    header = Buffer.from([kFinal | kOpText, kMaskBit | length]);
  } else if (length <= 0xffff) {
    header = Buffer.alloc(4);
    header[0] = kFinal | kOpText;
    header[1] = kMaskBit | kTwoByteLength;
    header.writeUInt16BE(length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = kFinal | kOpText;
    header[1] = kMaskBit | kEightByteLength;
    header.writeUInt32BE(Math.floor(length / 0x100000000), 2);
    header.writeUInt32BE(length % 0x100000000, 6);
  }
  const key = crypto.randomBytes(kMaskKeyLength);
  for (let i = 0; i < length; i++) payload[i] ^= key[i % kMaskKeyLength];
  return Buffer.concat([header, key, payload]);
}

// One frame from the start of `buffer`: null while it is incomplete, else
// { closed, payload, rest }. Throws on frames this client does not take.
function decodeFrame(buffer) {
  if (buffer.length < 2) return null;
  const first = buffer[0];
  const second = buffer[1];
  if (first & kRsv1) throw new Error('Compressed frames not supported');
  if (!(first & kFinal) || (first & kRsv2) || (first & kRsv3)) {
    throw new Error('Only compression extension is supported');
  }
  if (second & kMaskBit) throw new Error('Masked server frame - not supported');
  const opCode = first & kOpCodeMask;
  if (opCode !== kOpClose && opCode !== kOpText) {
    throw new Error(`Unsupported op code ${opCode}`);
  }
  let length = second & kLengthMask;
  let offset = 2;
  if (length === kTwoByteLength) {
    if (buffer.length < 4) return null;
    length = buffer.readUInt16BE(2);
    offset = 4;
  } else if (length === kEightByteLength) {
    if (buffer.length < 10) return null;
    const high = buffer.readUInt32BE(2);
    length = high * 0x100000000 + buffer.readUInt32BE(6);
    offset = 10;
    // A length no buffer can hold would be waited for without end.
    if (high >= 0x200000 || length > kMaxLength) {
      throw new Error(`Frame too large: ${high >= 0x200000 ? 'over 2^53' : length} bytes`);
    }
  }
  if (buffer.length < offset + length) return null;
  return {
    closed: opCode === kOpClose,
    payload: buffer.slice(offset, offset + length),
    rest: buffer.slice(offset + length),
  };
}

function parseMessage(text) {
  if (!text.startsWith('{') || !text.endsWith('}')) {
    throw new Error(`Payload does not look like JSON: ${text}`);
  }
  try {
    return JSON.parse(text);
  } catch (parseError) {
    parseError.string = text;
    throw parseError;
  }
}

function getJSON(host, port, path) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host, port, path }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('error', reject);
      res.on('end', () => {
        const body = Buffer.concat(chunks).toString();
        if (res.statusCode !== 200) {
          reject(new Error(`Unexpected ${res.statusCode}: ${body}`));
          return;
        }
        try {
          resolve(JSON.parse(body));
        } catch (parseError) {
          reject(new Error(`Response didn't contain JSON: ${body}`));
        }
      });
    });
    req.on('error', reject);
  });
}

class Client extends EventEmitter {
  constructor() {
    super();
    this.handleChunk = this._handleChunk.bind(this);
    this._port = undefined;
    this._host = undefined;
    this.reset();
  }

  _handleChunk(chunk) {
    this._unprocessed = Buffer.concat([this._unprocessed, chunk]);
    // Bounded by the buffer: every frame taken shortens it.
    while (this._socket && this._unprocessed.length >= 2) {
      let frame;
      try {
        frame = decodeFrame(this._unprocessed);
      } catch (err) {
        this._fail(err);
        return;
      }
      if (frame === null) return;
      this._unprocessed = frame.rest;
      if (frame.closed) {
        this.reset();
        return;
      }
      const text = frame.payload.toString('utf8');
      let message;
      try {
        message = parseMessage(text);
      } catch (err) {
        this._fail(err);
        return;
      }
      this._handleMessage(message, text);
    }
  }

  // A peer that breaks the protocol: the connection ends and the error is reported.
  _fail(err) {
    this.reset();
    this.emit('error', err);
  }

  _handleMessage(message, text) {
    const { id, method, params, result, error } = message;
    if (id !== undefined) {
      const handler = this._pending[id];
      if (handler === undefined) return;
      delete this._pending[id];
      if (error) {
        const err = new Error(`${error.message} - ${error.data}`);
        err.code = error.code;
        handler.reject(err);
      } else {
        handler.resolve(result && Object.keys(result).length === 0 ? undefined : result);
      }
    } else if (method !== undefined) {
      this.emit('debugEvent', method, params);
      this.emit(method, params);
    } else {
      this._fail(new Error(`Unsupported response: ${text}`));
    }
  }

  reset() {
    const pending = this._pending;
    const socket = this._socket;
    this._http = null;
    this._lastId = 0;
    this._socket = null;
    this._pending = {};
    this._unprocessed = Buffer.alloc(0);
    // Nobody would answer these any more.
    if (pending) {
      for (const id of Object.keys(pending)) pending[id].reject(new Error(kRunAgain));
    }
    if (socket) {
      socket.removeListener('data', this.handleChunk);
      socket.destroy();
      this.emit('close');
    }
  }

  callMethod(method, params) {
    return new Promise((resolve, reject) => {
      if (!this._socket) {
        reject(new Error(kRunAgain));
        return;
      }
      const id = ++this._lastId;
      this._pending[id] = { resolve, reject };
      this._socket.write(encodeFrame(JSON.stringify({ id, method, params })));
    });
  }

  _fetchWebSocketPath() {
    return getJSON(this._host, this._port, '/json').then((targets) => {
      const target = Array.isArray(targets) ? targets[0] : undefined;
      if (!target || typeof target.webSocketDebuggerUrl !== 'string') {
        throw new Error(`Response didn't contain JSON: ${JSON.stringify(targets)}`);
      }
      return new URL(target.webSocketDebuggerUrl).pathname;
    });
  }

  _connectWebSocket(urlPath) {
    this.reset();
    const key = crypto.randomBytes(16).toString('base64');
    const httpReq = this._http = http.request({
      host: this._host,
      port: this._port,
      path: urlPath,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Key': key,
        'Sec-WebSocket-Version': '13',
      },
    });
    httpReq.end();

    return new Promise((resolve, reject) => {
      httpReq.on('error', reject);
      httpReq.on('response', (res) => {
        if (res.statusCode >= 400) {
          process.stderr.write(`Unexpected HTTP code: ${res.statusCode}\n`);
        }
        res.pipe(process.stderr);
        res.on('end', () => reject(new Error('The target refused the WebSocket upgrade')));
      });
      httpReq.on('upgrade', (res, socket, head) => {
        const expected = crypto.createHash('sha1').update(key + kWebSocketGuid)
          .digest('base64');
        if (res.headers['sec-websocket-accept'] !== expected) {
          socket.destroy();
          reject(new Error('WebSocket connection failed: wrong Sec-WebSocket-Accept'));
          return;
        }
        this._socket = socket;
        socket.on('data', this.handleChunk);
        socket.on('error', (err) => {
          if (this._socket === socket) this._fail(err);
        });
        socket.on('close', () => {
          if (this._socket === socket) this.reset();
        });
        this.once('ready', resolve);
        this.emit('ready');
        if (head && head.length) this.handleChunk(head);
      });
    });
  }

  connect(port, host) {
    this._port = port;
    this._host = host;
    return this._fetchWebSocketPath().then((urlPath) => this._connectWebSocket(urlPath));
  }
}

module.exports = Client;
module.exports.encodeFrame = encodeFrame;
module.exports.decodeFrame = decodeFrame;
