'use strict';

// The script half of the native stream write and read paths, shared by every stream class
// whose handle is a native stream (net sockets, and through them TLS; HTTP/2 streams). Writes
// go to the handle's writer for the chunk's encoding; the outcome, immediate or later, becomes
// the owner's write callback or its destruction. `onStreamRead` is installed as the handle's
// `onread` and feeds the owner's readable side.

const { Buffer } = require('buffer');
const { WriteWrap } = process.binding('stream_wrap');
const { UV_EOF } = process.binding('uv');
const { errnoException } = require('internal/errors');
const { owner_symbol } = require('internal/async_hooks').symbols;

const kMaybeDestroy = Symbol('kMaybeDestroy');
const kUpdateTimer = Symbol('kUpdateTimer');

function createWriteWrap(handle, oncomplete) {
  const req = new WriteWrap();
  req.handle = handle;
  req.oncomplete = oncomplete;
  // The writers set both; made here, so that they only overwrite.
  req.async = false;
  req.bytes = 0;
  return req;
}

// The native writer for an encoding name; names are matched exactly, anything else goes
// through a Buffer made in script.
function handleWriteReq(req, data, encoding) {
  const { handle } = req;
  switch (encoding) {
    case 'buffer':
      return handle.writeBuffer(req, data);
    case 'latin1':
    case 'binary':
      return handle.writeLatin1String(req, data);
    case 'utf8':
    case 'utf-8':
      return handle.writeUtf8String(req, data);
    case 'ascii':
      return handle.writeAsciiString(req, data);
    case 'ucs2':
    case 'ucs-2':
    case 'utf16le':
    case 'utf-16le':
      return handle.writeUcs2String(req, data);
    default:
      return handle.writeBuffer(req, Buffer.from(data, encoding));
  }
}

function writevGeneric(self, req, data, cb) {
  const allBuffers = data.allBuffers;
  let chunks;
  if (allBuffers) {
    chunks = data;
    for (let i = 0; i < data.length; i++) data[i] = data[i].chunk;
  } else {
    chunks = new Array(data.length << 1);
    for (let i = 0; i < data.length; i++) {
      const entry = data[i];
      chunks[i * 2] = entry.chunk;
      chunks[i * 2 + 1] = entry.encoding;
    }
  }
  const err = req.handle.writev(req, chunks, allBuffers);
  // The chunks must stay reachable until the native write is done with them.
  if (err === 0) req._chunks = chunks;
  afterWriteDispatched(self, req, err, cb);
}

function writeGeneric(self, req, data, encoding, cb) {
  const err = handleWriteReq(req, data, encoding);
  afterWriteDispatched(self, req, err, cb);
}

function afterWriteDispatched(self, req, err, cb) {
  if (err !== 0) return self.destroy(errnoException(err, 'write', req.error), cb);

  if (!req.async) {
    cb();
  } else {
    req.callback = cb;
  }
}

function onStreamRead(nread, buf) {
  const handle = this;
  const stream = this[owner_symbol];

  stream[kUpdateTimer]();

  if (nread > 0) {
    if (stream.destroyed) return;
    if (!stream.push(buf)) {
      // The readable buffer is full: stop reading until the owner's _read asks again.
      handle.reading = false;
      if (!stream.destroyed) {
        const err = handle.readStop();
        if (err) stream.destroy(errnoException(err, 'read'));
      }
    }
    return;
  }

  if (nread === 0) return;

  if (nread !== UV_EOF) {
    stream.destroy(errnoException(nread, 'read'));
    return;
  }

  if (stream._readableState.endEmitted) {
    if (stream[kMaybeDestroy]) stream[kMaybeDestroy]();
  } else {
    if (stream[kMaybeDestroy]) stream.on('end', stream[kMaybeDestroy]);
    // Push the end so that 'end' comes before the owner's 'close'.
    stream.push(null);
    stream.read(0);
  }
}

module.exports = {
  createWriteWrap,
  writevGeneric,
  writeGeneric,
  onStreamRead,
  kMaybeDestroy,
  kUpdateTimer,
};
