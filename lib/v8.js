'use strict';

// The engine seen from script: its code-cache tag, heap statistics, run-time flags, and value
// serialization in its structured-clone format, where the default serializer writes typed
// arrays, DataViews and Buffers as compact host objects.

const { Buffer } = require('buffer');
const { FastBuffer } = require('internal/buffer');
const { ERR_INVALID_ARG_TYPE } = require('internal/errors').codes;
const { objectToString } = require('internal/util');
const { Serializer: _Serializer, Deserializer: _Deserializer } = process.binding('serdes');
const { copy } = process.binding('buffer');
const {
  cachedDataVersionTag,
  setFlagsFromString: _setFlagsFromString,
  heapStatisticsArrayBuffer,
  heapSpaceStatisticsArrayBuffer,
  updateHeapStatisticsArrayBuffer,
  updateHeapSpaceStatisticsArrayBuffer,

  // Indexes into the overall statistics.
  kTotalHeapSizeIndex,
  kTotalHeapSizeExecutableIndex,
  kTotalPhysicalSizeIndex,
  kTotalAvailableSize,
  kUsedHeapSizeIndex,
  kHeapSizeLimitIndex,
  kMallocedMemoryIndex,
  kPeakMallocedMemoryIndex,
  kDoesZapGarbageIndex,

  // Indexes into each heap space's record.
  kHeapSpaces,
  kHeapSpaceStatisticsPropertiesCount,
  kSpaceSizeIndex,
  kSpaceUsedSizeIndex,
  kSpaceAvailableSizeIndex,
  kPhysicalSpaceSizeIndex,
} = process.binding('v8');

const heapStatistics = new Float64Array(heapStatisticsArrayBuffer);
const heapSpaceStatistics = new Float64Array(heapSpaceStatisticsArrayBuffer);

function setFlagsFromString(flags) {
  if (typeof flags !== 'string') throw new ERR_INVALID_ARG_TYPE('flags', 'string', flags);
  _setFlagsFromString(flags);
}

function getHeapStatistics() {
  const buffer = heapStatistics;
  updateHeapStatisticsArrayBuffer();
  return {
    'total_heap_size': buffer[kTotalHeapSizeIndex],
    'total_heap_size_executable': buffer[kTotalHeapSizeExecutableIndex],
    'total_physical_size': buffer[kTotalPhysicalSizeIndex],
    'total_available_size': buffer[kTotalAvailableSize],
    'used_heap_size': buffer[kUsedHeapSizeIndex],
    'heap_size_limit': buffer[kHeapSizeLimitIndex],
    'malloced_memory': buffer[kMallocedMemoryIndex],
    'peak_malloced_memory': buffer[kPeakMallocedMemoryIndex],
    'does_zap_garbage': buffer[kDoesZapGarbageIndex],
  };
}

function getHeapSpaceStatistics() {
  const spaces = new Array(kHeapSpaces.length);
  const buffer = heapSpaceStatistics;
  updateHeapSpaceStatisticsArrayBuffer();
  for (let i = 0; i < kHeapSpaces.length; i++) {
    const at = i * kHeapSpaceStatisticsPropertiesCount;
    spaces[i] = {
      space_name: kHeapSpaces[i],
      space_size: buffer[at + kSpaceSizeIndex],
      space_used_size: buffer[at + kSpaceUsedSizeIndex],
      space_available_size: buffer[at + kSpaceAvailableSizeIndex],
      physical_space_size: buffer[at + kPhysicalSpaceSizeIndex],
    };
  }
  return spaces;
}

// Classes over the binding's, so that calling them without `new` fails in script with the
// language's own error.
class Serializer extends _Serializer {}
Serializer.prototype._getDataCloneError = Error;

class Deserializer extends _Deserializer {}

// Bytes of the input, as a Buffer over its memory (whether `buffer` is a Buffer or not).
Deserializer.prototype.readRawBytes = function readRawBytes(length) {
  const offset = this._readRawBytes(length);
  return new FastBuffer(this.buffer.buffer, this.buffer.byteOffset + offset, length);
};

// The host-object type index of each view class, by its object-to-string tag; Buffer last.
const arrayBufferViewTypes = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array,
                              Int32Array, Uint32Array, Float32Array, Float64Array, DataView];
const arrayBufferViewTypeToIndex = new Map();
for (let i = 0; i < arrayBufferViewTypes.length; i++) {
  const tag = objectToString(new arrayBufferViewTypes[i](new ArrayBuffer(0)));
  arrayBufferViewTypeToIndex.set(tag, i);
}
const bufferIndex = arrayBufferViewTypes.length;
arrayBufferViewTypes.push(FastBuffer);

class DefaultSerializer extends Serializer {
  constructor() {
    super();
    this._setTreatArrayBufferViewsAsHostObjects(true);
  }

  // Only the view's own bytes: a pooled Buffer does not carry its neighbours along.
  _writeHostObject(abView) {
    let i = 0;
    if (abView.constructor === Buffer) {
      i = bufferIndex;
    } else {
      const tag = objectToString(abView);
      i = arrayBufferViewTypeToIndex.get(tag);
      if (i === undefined) {
        throw new this._getDataCloneError(`Unknown host object type: ${tag}`);
      }
    }
    this.writeUint32(i);
    this.writeUint32(abView.byteLength);
    this.writeRawBytes(new Uint8Array(abView.buffer, abView.byteOffset, abView.byteLength));
  }
}

class DefaultDeserializer extends Deserializer {
  // Over the input's memory when the alignment allows, else over an aligned copy.
  _readHostObject() {
    const typeIndex = this.readUint32();
    const ctor = arrayBufferViewTypes[typeIndex];
    const byteLength = this.readUint32();
    const byteOffset = this._readRawBytes(byteLength);
    const BYTES_PER_ELEMENT = ctor.BYTES_PER_ELEMENT || 1;
    // A length the elements do not fill is corrupt input, not a shorter view.
    if (byteLength % BYTES_PER_ELEMENT !== 0) {
      throw new Error('Unable to deserialize cloned data.');
    }

    const offset = this.buffer.byteOffset + byteOffset;
    if (offset % BYTES_PER_ELEMENT === 0) {
      return new ctor(this.buffer.buffer, offset, byteLength / BYTES_PER_ELEMENT);
    }
    const copied = Buffer.allocUnsafe(byteLength);
    copy(this.buffer, copied, 0, byteOffset, byteOffset + byteLength);
    return new ctor(copied.buffer, copied.byteOffset, byteLength / BYTES_PER_ELEMENT);
  }
}

function serialize(value) {
  const ser = new DefaultSerializer();
  ser.writeHeader();
  ser.writeValue(value);
  return ser.releaseBuffer();
}

function deserialize(buffer) {
  const der = new DefaultDeserializer(buffer);
  der.readHeader();
  return der.readValue();
}

module.exports = {
  cachedDataVersionTag,
  getHeapStatistics,
  getHeapSpaceStatistics,
  setFlagsFromString,
  Serializer,
  Deserializer,
  DefaultSerializer,
  DefaultDeserializer,
  deserialize,
  serialize,
};
