'use strict';

// Deep equality in the loose mode (assert.deepEqual) and the strict mode (assert.deepStrictEqual,
// util.isDeepStrictEqual).

const { compare } = process.binding('buffer');
const { isArrayBufferView } = require('internal/util/types');
const { internalBinding } = require('internal/bootstrap/loaders');
const { isDate, isMap, isRegExp, isSet } = internalBinding('types');
const {
  getOwnNonIndexProperties,
  propertyFilter: { ONLY_ENUMERABLE },
} = process.binding('util');

const ReflectApply = Reflect.apply;
const uncurryThis = (fn) => (receiver, ...args) => ReflectApply(fn, receiver, args);
const objectToString = uncurryThis(Object.prototype.toString);
const hasOwnProperty = uncurryThis(Object.prototype.hasOwnProperty);
const propertyIsEnumerable = uncurryThis(Object.prototype.propertyIsEnumerable);
const objectKeys = Object.keys;
const getPrototypeOf = Object.getPrototypeOf;
const getOwnPropertySymbols = Object.getOwnPropertySymbols;
const objectIs = Object.is;
const numberIsNaN = Number.isNaN;

const kStrict = true;
const kLoose = false;

const kNoIterator = 0;
const kIsArray = 1;
const kIsSet = 2;
const kIsMap = 3;

function isObjectOrNull(v) {
  return typeof v === 'object';
}

function areSimilarRegExps(a, b) {
  return a.source === b.source && a.flags === b.flags;
}

// Float arrays compare by value: NaN differs from itself and 0 equals -0 in the loose mode.
function areSimilarFloatArrays(a, b) {
  if (a.byteLength !== b.byteLength) return false;
  for (let offset = 0; offset < a.length; offset++) {
    if (a[offset] !== b[offset]) return false;
  }
  return true;
}

function areSimilarTypedArrays(a, b) {
  if (a.byteLength !== b.byteLength) return false;
  return compare(new Uint8Array(a.buffer, a.byteOffset, a.byteLength),
                 new Uint8Array(b.buffer, b.byteOffset, b.byteLength)) === 0;
}

function isFloatTag(tag) {
  return tag === '[object Float32Array]' || tag === '[object Float64Array]';
}

function innerDeepEqual(val1, val2, strict, memos) {
  if (val1 === val2) {
    if (val1 !== 0) return true;
    return strict ? objectIs(val1, val2) : true;
  }
  if (strict) return strictDeepEqual(val1, val2, memos);
  return looseDeepEqual(val1, val2, memos);
}

function strictDeepEqual(val1, val2, memos) {
  if (typeof val1 !== 'object') return typeof val1 === 'number' && numberIsNaN(val1) && numberIsNaN(val2);
  if (typeof val2 !== 'object' || val1 === null || val2 === null) return false;
  const val1Tag = objectToString(val1);
  const val2Tag = objectToString(val2);
  if (val1Tag !== val2Tag) return false;
  if (getPrototypeOf(val1) !== getPrototypeOf(val2)) return false;

  if (val1Tag === '[object Array]') {
    if (val1.length !== val2.length) return false;
    const keys1 = getOwnNonIndexProperties(val1, ONLY_ENUMERABLE);
    const keys2 = getOwnNonIndexProperties(val2, ONLY_ENUMERABLE);
    if (keys1.length !== keys2.length) return false;
    return keyCheck(val1, val2, kStrict, memos, kIsArray, keys1);
  }
  if (val1Tag === '[object Object]') return keyCheck(val1, val2, kStrict, memos, kNoIterator);
  if (isDate(val1)) {
    if (val1.getTime() !== val2.getTime()) return false;
  } else if (isRegExp(val1)) {
    if (!areSimilarRegExps(val1, val2)) return false;
  } else if (val1Tag === '[object Error]') {
    // The name follows from the equal prototypes; the stack is not compared.
    if (val1.message !== val2.message) return false;
  } else if (isArrayBufferView(val1)) {
    if (!areSimilarTypedArrays(val1, val2)) return false;
    const keys1 = getOwnNonIndexProperties(val1, ONLY_ENUMERABLE);
    const keys2 = getOwnNonIndexProperties(val2, ONLY_ENUMERABLE);
    if (keys1.length !== keys2.length) return false;
    return keyCheck(val1, val2, kStrict, memos, kNoIterator, keys1);
  } else if (isSet(val1)) {
    if (!isSet(val2) || val1.size !== val2.size) return false;
    return keyCheck(val1, val2, kStrict, memos, kIsSet);
  } else if (isMap(val1)) {
    if (!isMap(val2) || val1.size !== val2.size) return false;
    return keyCheck(val1, val2, kStrict, memos, kIsMap);
  } else if (typeof val1.valueOf === 'function') {
    // Boxed primitives and other wrappers compare by their primitive value.
    const val1Value = val1.valueOf();
    if (val1Value !== val1) {
      if (typeof val2.valueOf !== 'function') return false;
      if (!innerDeepEqual(val1Value, val2.valueOf(), true)) return false;
    }
  }
  return keyCheck(val1, val2, kStrict, memos, kNoIterator);
}

function looseDeepEqual(val1, val2, memos) {
  if (val1 === null || typeof val1 !== 'object') {
    if (val2 === null || typeof val2 !== 'object') {
      return val1 == val2;
    }
    return false;
  }
  if (val2 === null || typeof val2 !== 'object') return false;
  const val1Tag = objectToString(val1);
  const val2Tag = objectToString(val2);
  if (val1Tag === val2Tag) {
    if (val1Tag === '[object Object]' || val1Tag === '[object Array]')
      return keyCheck(val1, val2, kLoose, memos, kNoIterator);
    if (isArrayBufferView(val1)) {
      if (isFloatTag(val1Tag)) return areSimilarFloatArrays(val1, val2);
      return areSimilarTypedArrays(val1, val2);
    }
    if (isDate(val1) && isDate(val2)) return val1.getTime() === val2.getTime();
    if (isRegExp(val1) && isRegExp(val2)) return areSimilarRegExps(val1, val2);
    if (val1 instanceof Error && val2 instanceof Error) {
      if (val1.message !== val2.message || val1.name !== val2.name) return false;
    }
  } else if (val1Tag === '[object Arguments]' || val2Tag === '[object Arguments]') {
    return false;
  }
  if (isSet(val1)) {
    if (!isSet(val2) || val1.size !== val2.size) return false;
    return keyCheck(val1, val2, kLoose, memos, kIsSet);
  }
  if (isMap(val1)) {
    if (!isMap(val2) || val1.size !== val2.size) return false;
    return keyCheck(val1, val2, kLoose, memos, kIsMap);
  }
  if (isSet(val2) || isMap(val2)) return false;
  return keyCheck(val1, val2, kLoose, memos, kNoIterator);
}

function keyCheck(val1, val2, strict, memos, iterationType, aKeys) {
  if (arguments.length === 5) {
    aKeys = objectKeys(val1);
    const bKeys = objectKeys(val2);
    if (aKeys.length !== bKeys.length) return false;
  }

  // Every key must be present before any value is compared.
  for (let i = 0; i < aKeys.length; i++) {
    if (!hasOwnProperty(val2, aKeys[i])) return false;
  }

  if (strict && arguments.length === 5) {
    const symbolKeysA = getOwnPropertySymbols(val1);
    if (symbolKeysA.length !== 0) {
      let count = 0;
      for (let i = 0; i < symbolKeysA.length; i++) {
        const key = symbolKeysA[i];
        if (propertyIsEnumerable(val1, key)) {
          if (!propertyIsEnumerable(val2, key)) return false;
          aKeys.push(key);
          count++;
        } else if (propertyIsEnumerable(val2, key)) {
          return false;
        }
      }
      const symbolKeysB = getOwnPropertySymbols(val2);
      if (symbolKeysA.length !== symbolKeysB.length &&
          getEnumerables(val2, symbolKeysB).length !== count) {
        return false;
      }
    } else {
      const symbolKeysB = getOwnPropertySymbols(val2);
      if (symbolKeysB.length !== 0 && getEnumerables(val2, symbolKeysB).length !== 0) return false;
    }
  }

  if (aKeys.length === 0 &&
      (iterationType === kNoIterator || (iterationType === kIsArray && val1.length === 0) ||
       val1.size === 0)) {
    return true;
  }

  // Cycles: both sides entered at the same step are equal as far as this walk can tell.
  if (memos === undefined) {
    memos = { val1: new Map(), val2: new Map(), position: 0 };
  } else {
    const val2MemoA = memos.val1.get(val1);
    if (val2MemoA !== undefined) {
      const val2MemoB = memos.val2.get(val2);
      if (val2MemoB !== undefined) return val2MemoA === val2MemoB;
    }
    memos.position++;
  }

  memos.val1.set(val1, memos.position);
  memos.val2.set(val2, memos.position);

  const areEq = objEquiv(val1, val2, strict, aKeys, memos, iterationType);

  memos.val1.delete(val1);
  memos.val2.delete(val2);

  return areEq;
}

function getEnumerables(val, keys) {
  return keys.filter((k) => propertyIsEnumerable(val, k));
}

function setHasEqualElement(set, val1, strict, memo) {
  // The search is quadratic: only object members and loose primitives get here.
  for (const val2 of set) {
    if (innerDeepEqual(val1, val2, strict, memo)) {
      set.delete(val2);
      return true;
    }
  }
  return false;
}

// The alternative that a loose primitive may equal: null for undefined and the reverse;
// true means "a match may exist", false "no match is possible".
function looseAlternative(prim) {
  switch (typeof prim) {
    case 'undefined':
      return null;
    case 'object':
      return undefined;
    case 'symbol':
      return false;
    case 'string':
      prim = +prim;
      // A numeric string goes on to the number test.
    case 'number':
      if (numberIsNaN(prim)) return false;
  }
  return true;
}

function setMayHoldLooseMatch(a, b, prim) {
  const altValue = looseAlternative(prim);
  if (altValue != null) return altValue;
  return b.has(altValue) && !a.has(altValue);
}

function mapMayHoldLooseMatch(a, b, prim, item, memo) {
  const altValue = looseAlternative(prim);
  if (altValue != null) return altValue;
  const curB = b.get(altValue);
  if ((curB === undefined && !b.has(altValue)) || !innerDeepEqual(item, curB, false, memo))
    return false;
  return !a.has(altValue) || innerDeepEqual(item, a.get(altValue), false, memo);
}

function setEquiv(a, b, strict, memo) {
  let set = null;
  for (const val of a) {
    if (typeof val === 'object' && val !== null) {
      if (set === null) set = new Set();
      set.add(val);
    } else if (!b.has(val)) {
      if (strict) return false;
      if (!setMayHoldLooseMatch(a, b, val)) return false;
      if (set === null) set = new Set();
      set.add(val);
    }
  }

  if (set !== null) {
    for (const val of b) {
      if (typeof val === 'object' && val !== null) {
        if (!setHasEqualElement(set, val, strict, memo)) return false;
      } else if (!strict && !a.has(val) && !setHasEqualElement(set, val, strict, memo)) {
        return false;
      }
    }
    return set.size === 0;
  }
  return true;
}

function mapHasEqualEntry(set, map, key1, item1, strict, memo) {
  for (const key2 of set) {
    if (innerDeepEqual(key1, key2, strict, memo) &&
        innerDeepEqual(item1, map.get(key2), strict, memo)) {
      set.delete(key2);
      return true;
    }
  }
  return false;
}

function mapEquiv(a, b, strict, memo) {
  let set = null;

  for (const [key, item1] of a) {
    if (typeof key === 'object' && key !== null) {
      if (set === null) set = new Set();
      set.add(key);
    } else {
      const item2 = b.get(key);
      if ((item2 === undefined && !b.has(key)) || !innerDeepEqual(item1, item2, strict, memo)) {
        if (strict) return false;
        if (!mapMayHoldLooseMatch(a, b, key, item1, memo)) return false;
        if (set === null) set = new Set();
        set.add(key);
      }
    }
  }

  if (set !== null) {
    for (const [key, item] of b) {
      if (typeof key === 'object' && key !== null) {
        if (!mapHasEqualEntry(set, a, key, item, strict, memo)) return false;
      } else if (!strict && (!a.has(key) || !innerDeepEqual(a.get(key), item, false, memo)) &&
                 !mapHasEqualEntry(set, a, key, item, false, memo)) {
        return false;
      }
    }
    return set.size === 0;
  }
  return true;
}

function objEquiv(a, b, strict, keys, memos, iterationType) {
  if (iterationType === kIsSet) {
    if (!setEquiv(a, b, strict, memos)) return false;
  } else if (iterationType === kIsMap) {
    if (!mapEquiv(a, b, strict, memos)) return false;
  } else if (iterationType === kIsArray) {
    for (let i = 0; i < a.length; i++) {
      if (hasOwnProperty(a, i)) {
        if (!hasOwnProperty(b, i) || !innerDeepEqual(a[i], b[i], strict, memos)) return false;
      } else if (hasOwnProperty(b, i)) {
        return false;
      } else {
        // A hole: the rest is decided by the remaining keys.
        const keysA = objectKeys(a);
        for (; i < keysA.length; i++) {
          const key = keysA[i];
          if (!hasOwnProperty(b, key) || !innerDeepEqual(a[key], b[key], strict, memos)) return false;
        }
        return keysA.length === objectKeys(b).length;
      }
    }
  }

  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    if (!innerDeepEqual(a[key], b[key], strict, memos)) return false;
  }
  return true;
}

function isDeepEqual(val1, val2) {
  return innerDeepEqual(val1, val2, kLoose);
}

function isDeepStrictEqual(val1, val2) {
  return innerDeepEqual(val1, val2, kStrict);
}

module.exports = {
  isDeepEqual,
  isDeepStrictEqual,
};
