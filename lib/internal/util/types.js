'use strict';

// Typed-array checks made in script: the typed-array prototype's Symbol.toStringTag getter
// sees the internal type and ignores a value's own tag or prototype.

const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);

const TypedArrayProto_toStringTag =
    Object.getOwnPropertyDescriptor(TypedArrayPrototype, Symbol.toStringTag).get;

const ArrayBufferIsView = ArrayBuffer.isView;

// The getter called on `value`; a bound call costs a third of Reflect.apply, and every stream
// write and push asks.
const tagOf = Function.prototype.call.bind(TypedArrayProto_toStringTag);

function isTypedArray(value) {
  return tagOf(value) !== undefined;
}

function kindCheck(kind) {
  return function(value) {
    return tagOf(value) === kind;
  };
}

module.exports = {
  isArrayBufferView: ArrayBufferIsView,
  isTypedArray,
  isUint8Array: kindCheck('Uint8Array'),
  isUint8ClampedArray: kindCheck('Uint8ClampedArray'),
  isUint16Array: kindCheck('Uint16Array'),
  isUint32Array: kindCheck('Uint32Array'),
  isInt8Array: kindCheck('Int8Array'),
  isInt16Array: kindCheck('Int16Array'),
  isInt32Array: kindCheck('Int32Array'),
  isFloat32Array: kindCheck('Float32Array'),
  isFloat64Array: kindCheck('Float64Array'),
  isBigInt64Array: kindCheck('BigInt64Array'),
  isBigUint64Array: kindCheck('BigUint64Array'),
};
