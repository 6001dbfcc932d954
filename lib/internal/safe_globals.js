'use strict';

// Map, Set and Promise as the loader uses them: subclasses that carry their own copies of the
// originals' properties and inherit nothing else, so that an application changing the globals
// or their prototypes later cannot change how the loader behaves.

function copyOwnProperties(from, to) {
  for (const key of Reflect.ownKeys(from)) {
    if (Reflect.getOwnPropertyDescriptor(to, key) === undefined) {
      Reflect.defineProperty(to, key, Reflect.getOwnPropertyDescriptor(from, key));
    }
  }
}

function makeSafe(unsafe, safe) {
  copyOwnProperties(unsafe.prototype, safe.prototype);
  copyOwnProperties(unsafe, safe);
  Object.setPrototypeOf(safe.prototype, null);
  Object.freeze(safe.prototype);
  Object.freeze(safe);
  return safe;
}

module.exports = {
  SafeMap: makeSafe(Map, class SafeMap extends Map {}),
  SafeSet: makeSafe(Set, class SafeSet extends Set {}),
  SafePromise: makeSafe(Promise, class SafePromise extends Promise {}),
};
