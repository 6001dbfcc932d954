'use strict';

// An uncaught exception of a worker travels to its parent as a Buffer whose first byte says
// how the rest was made: an error of a standard class as its class name and property
// descriptors, any other cloneable value as itself, and anything else as inspected text.

const { Buffer } = require('buffer');
const { serialize, deserialize } = require('v8');

const kSerializedError = 0;
const kSerializedObject = 1;
const kInspectedError = 2;

const errorClasses = {
  Error,
  TypeError,
  RangeError,
  URIError,
  SyntaxError,
  ReferenceError,
  EvalError,
};

const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

// Every data property along the chain of `object`, the nearer ones overriding the farther;
// getters are called on `target` and give values; functions are left out.
function collectProperties(object, target) {
  if (object === null) return Object.create(null);
  const properties = collectProperties(Object.getPrototypeOf(object), target);
  for (const key of Object.getOwnPropertyNames(object)) {
    let descriptor;
    try {
      descriptor = Object.getOwnPropertyDescriptor(object, key);
    } catch {
      continue;
    }
    if (descriptor.get !== undefined && key !== '__proto__') {
      try {
        descriptor = {
          value: Reflect.apply(descriptor.get, target, []),
          writable: true,
          enumerable: descriptor.enumerable,
          configurable: true,
        };
      } catch {
        continue;
      }
    }
    if (!hasOwn(descriptor, 'value') || typeof descriptor.value === 'function') continue;
    properties[key] = descriptor;
  }
  return properties;
}

// The name of the standard error class nearest to the object on its prototype chain.
function standardClassName(error) {
  for (let current = error; current !== null; current = Object.getPrototypeOf(current)) {
    const constructor = Object.getOwnPropertyDescriptor(current, 'constructor');
    if (constructor === undefined || typeof constructor.value !== 'function') continue;
    const name = Object.getOwnPropertyDescriptor(constructor.value, 'name');
    if (name !== undefined && hasOwn(errorClasses, name.value)) return name.value;
  }
  return undefined;
}

function withKind(kind, payload) {
  return Buffer.concat([Buffer.from([kind]), payload]);
}

function serializeError(error) {
  try {
    if (typeof error === 'object' && error !== null &&
        Object.prototype.toString.call(error) === '[object Error]') {
      const constructor = standardClassName(error);
      if (constructor !== undefined) {
        try {
          // The stack text is made on first reading; reading it here makes it a property.
          error.stack;  // eslint-disable-line no-unused-expressions
        } catch {
          // An error without a readable stack still travels.
        }
        const properties = collectProperties(error, error);
        return withKind(kSerializedError, serialize({ constructor, properties }));
      }
    }
  } catch {
    // Not as an error, then.
  }
  try {
    return withKind(kSerializedObject, serialize(error));
  } catch {
    // Not as a value either.
  }
  const { inspect } = require('util');
  return withKind(kInspectedError, Buffer.from(inspect(error), 'utf8'));
}

function deserializeError(buffer) {
  switch (buffer[0]) {
    case kSerializedError: {
      const { constructor, properties } = deserialize(buffer.subarray(1));
      return Object.create(errorClasses[constructor].prototype, properties);
    }
    case kSerializedObject:
      return deserialize(buffer.subarray(1));
    case kInspectedError:
      // Messages carry Buffers as plain Uint8Arrays.
      return Buffer.from(buffer.buffer, buffer.byteOffset + 1, buffer.length - 1).toString('utf8');
  }
  require('assert').fail('This should not happen');
}

module.exports = { serializeError, deserializeError };
