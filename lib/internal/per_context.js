// Runs in every new context before any other script, with `this` bound to the
// context's global object.
'use strict';

(function(global) {
  // Not a standard part of Intl; keep scripts from depending on it.
  if (global.Intl !== undefined) delete global.Intl.v8BreakIterator;

  const { Atomics, Object, Reflect } = global;
  if (Atomics === undefined) return;

  // The context's own implementations, kept before anything can replace them.
  const apply = Reflect.apply;
  const originalWake = Atomics.wake !== undefined ? Atomics.wake : Atomics.notify;
  let warned = false;

  // Method definitions give the functions their names and no prototype.
  const methods = {
    notify(...args) {
      return apply(originalWake, this, args);
    },
    wake(...args) {
      if (!warned) {
        warned = true;
        const text = 'Atomics.wake will be removed in a future version, ' +
                     'use Atomics.notify instead.';
        if (global.process !== undefined) {
          global.process.emitWarning(text, 'Atomics');
        } else {
          global.console.error(`Atomics: ${text}`);
        }
      }
      return apply(originalWake, this, args);
    }
  };

  Object.defineProperties(Atomics, {
    notify: { value: methods.notify, writable: true, enumerable: false, configurable: true },
    wake: { value: methods.wake, writable: true, enumerable: false, configurable: true }
  });
}(this));
