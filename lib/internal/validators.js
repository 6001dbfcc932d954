'use strict';

// Argument checks that throw the runtime's coded errors.

const {
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_ARG_VALUE,
  ERR_OUT_OF_RANGE,
} = require('internal/errors').codes;

function isInt32(value) {
  return value === (value | 0);
}

function isUint32(value) {
  return value === (value >>> 0);
}

const octalReg = /^[0-7]+$/;
const modeDesc = 'must be a 32-bit unsigned integer or an octal string';

function validateMode(value, name, def) {
  if (isUint32(value)) return value;

  if (typeof value === 'number') {
    if (!Number.isInteger(value)) throw new ERR_OUT_OF_RANGE(name, 'an integer', value);
    throw new ERR_OUT_OF_RANGE(name, '>= 0 && < 4294967296', value);
  }

  if (typeof value === 'string') {
    if (!octalReg.test(value)) throw new ERR_INVALID_ARG_VALUE(name, value, modeDesc);
    return parseInt(value, 8);
  }

  if (def !== undefined) return def;

  throw new ERR_INVALID_ARG_VALUE(name, value, modeDesc);
}

// Range and type errors of the number checks point at the validator's caller.
function hideFrames(err, fn) {
  Error.captureStackTrace(err, fn);
  return err;
}

function validateInteger(value, name) {
  if (typeof value !== 'number')
    throw hideFrames(new ERR_INVALID_ARG_TYPE(name, 'number', value), validateInteger);
  if (!Number.isSafeInteger(value))
    throw hideFrames(new ERR_OUT_OF_RANGE(name, 'an integer', value), validateInteger);
  return value;
}

function validateInt32(value, name, min = -2147483648, max = 2147483647) {
  if (!isInt32(value)) {
    let err;
    if (typeof value !== 'number') {
      err = new ERR_INVALID_ARG_TYPE(name, 'number', value);
    } else if (!Number.isInteger(value)) {
      err = new ERR_OUT_OF_RANGE(name, 'an integer', value);
    } else {
      err = new ERR_OUT_OF_RANGE(name, `>= ${min} && <= ${max}`, value);
    }
    throw hideFrames(err, validateInt32);
  } else if (value < min || value > max) {
    throw hideFrames(new ERR_OUT_OF_RANGE(name, `>= ${min} && <= ${max}`, value), validateInt32);
  }
  return value;
}

function validateUint32(value, name, positive) {
  if (!isUint32(value)) {
    let err;
    if (typeof value !== 'number') {
      err = new ERR_INVALID_ARG_TYPE(name, 'number', value);
    } else if (!Number.isInteger(value)) {
      err = new ERR_OUT_OF_RANGE(name, 'an integer', value);
    } else {
      const min = positive ? 1 : 0;
      err = new ERR_OUT_OF_RANGE(name, `>= ${min} && < 4294967296`, value);
    }
    throw hideFrames(err, validateUint32);
  } else if (positive && value === 0) {
    throw hideFrames(new ERR_OUT_OF_RANGE(name, '>= 1 && < 4294967296', value), validateUint32);
  }
  return value;
}

function validateString(value, name) {
  if (typeof value !== 'string') throw new ERR_INVALID_ARG_TYPE(name, 'string', value);
}

function validateNumber(value, name) {
  if (typeof value !== 'number') throw new ERR_INVALID_ARG_TYPE(name, 'number', value);
}

module.exports = {
  isInt32,
  isUint32,
  validateMode,
  validateInteger,
  validateInt32,
  validateUint32,
  validateString,
  validateNumber,
};
