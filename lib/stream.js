'use strict';

// The public stream module: the legacy Stream constructor carrying the stream classes and
// utilities as properties.

const { Buffer } = require('buffer');
const pipeline = require('internal/streams/pipeline');
const eos = require('internal/streams/end-of-stream');

// Set before the classes load: they require this module back.
const Stream = module.exports = require('internal/streams/legacy');

Stream.Readable = require('_stream_readable');
Stream.Writable = require('_stream_writable');
Stream.Duplex = require('_stream_duplex');
Stream.Transform = require('_stream_transform');
Stream.PassThrough = require('_stream_passthrough');

Stream.pipeline = pipeline;
Stream.finished = eos;

// require('stream').Stream is how very old code reaches the base class.
Stream.Stream = Stream;

// Buffer checks that work before util.types exists and while buffer and util load each other.
try {
  const types = require('util').types;
  if (types && typeof types.isUint8Array === 'function') {
    Stream._isUint8Array = types.isUint8Array;
  } else {
    Stream._isUint8Array = process.binding('util').isUint8Array;
  }
} catch (e) {
}

if (!Stream._isUint8Array) {
  Stream._isUint8Array = function _isUint8Array(obj) {
    return Object.prototype.toString.call(obj) === '[object Uint8Array]';
  };
}

// A Buffer over the same memory as the Uint8Array, without a copy.
try {
  const { FastBuffer } = require('internal/buffer');
  Stream._uint8ArrayToBuffer = function _uint8ArrayToBuffer(chunk) {
    return new FastBuffer(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  };
} catch (e) {
}

if (!Stream._uint8ArrayToBuffer) {
  Stream._uint8ArrayToBuffer = function _uint8ArrayToBuffer(chunk) {
    return Buffer.prototype.slice.call(chunk);
  };
}
