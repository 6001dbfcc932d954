// Adding, removing and listing listeners, and the events announcing them.
'use strict';
const { check, checkThrows } = require('../common/check');
const EventEmitter = require('events');

const join = (arr) => arr.map((f) => f.tag || f.name || '?').join(',');
const tagged = (tag, fn = () => {}) => Object.assign(fn, { tag });

{
  const e = new EventEmitter();
  const a = tagged('a');
  const b = tagged('b');
  const c = tagged('c');
  e.on('x', a);
  check(typeof e._events.x, 'function', 'one listener is a bare function');
  e.on('x', b).prependListener('x', c);
  check(join(e.listeners('x')), 'c,a,b', 'prepend and append order');
  check(e.listenerCount('x'), 3, 'count');
  check(EventEmitter.listenerCount(e, 'x'), 3, 'static count');
  e.on('x', a);
  e.removeListener('x', a);
  check(join(e.listeners('x')), 'c,a,b', 'the last-added copy goes');
  e.off('x', c).off('x', b);
  check(typeof e._events.x, 'function', 'one left is a bare function again');
  e.removeListener('x', b);
  check(e.listenerCount('x'), 1, 'absent listener: nothing happens');
  e.removeListener('x', a);
  check(e.eventNames().length, 0, 'no names left');
  check(e.listeners('nothing').length, 0, 'no listeners');
}

{
  const e = new EventEmitter();
  const sym = Symbol('s');
  e.on('a', () => {}).on(sym, () => {});
  const names = e.eventNames();
  check(names.length === 2 && names[0] === 'a' && names[1] === sym, true, 'symbol event names');
}

{
  const e = new EventEmitter();
  const seen = [];
  const first = (type, fn) => seen.push(`first:${String(type)}:${fn.tag || fn.name}`);
  e.on('newListener', first);
  check(seen.length, 0, 'the first newListener listener is not announced');
  e.on('newListener', tagged('second', () => {}));
  const user = tagged('u');
  e.once('x', user);
  check(seen.join(' '), 'first:newListener:second first:x:u', 'announcements carry user function');
}

{
  const e = new EventEmitter();
  const removed = [];
  e.on('removeListener', (type, fn) => removed.push(`${type}:${fn.tag}`));
  e.on('x', tagged('a')).on('x', tagged('b')).on('y', tagged('c'));
  const o = tagged('o');
  e.once('z', o);
  e.removeListener('z', o);
  check(removed.join(' '), 'z:o', 'removing a once listener announces the user function');
  removed.length = 0;
  e.removeAllListeners('x');
  check(removed.join(' '), 'x:b x:a', 'newest first');
  removed.length = 0;
  e.removeAllListeners();
  check(removed.join(' '), 'y:c', 'all: every other name first');
  check(e.eventNames().length, 0, 'all removed');
}

{
  const e = new EventEmitter();
  e.on('undefined', () => {}).on('k', () => {});
  e.removeAllListeners(undefined);
  check(e.eventNames().join(), 'k', 'an explicit undefined counts as a type');
  e.removeAllListeners();
  check(e.eventNames().length, 0, 'no argument clears all');
}

{
  const e = new EventEmitter();
  let calls = 0;
  const user = tagged('u', function(v) {
    calls++;
    check(this, e, 'once this');
    check(v, 1, 'once argument');
    e.emit('x', 2);
  });
  e.once('x', user);
  check(e.listeners('x')[0], user, 'listeners unwraps once');
  const raw = e.rawListeners('x')[0];
  check(raw !== user && raw.listener === user, true, 'rawListeners keeps the wrapper');
  e.emit('x', 1);
  check(calls, 1, 'once listener re-emitting is not called again');
  check(e.listenerCount('x'), 0, 'once wrapper gone');
  raw(5);
  check(calls, 1, 'a fired wrapper does nothing');
  const order = [];
  e.on('y', () => order.push('on'));
  e.prependOnceListener('y', () => order.push('once'));
  e.emit('y');
  e.emit('y');
  check(order.join(), 'once,on,on', 'prependOnceListener');
}

for (const [what, fn, type] of [
  ['on', (e) => e.on('x', 1), 'number'],
  ['once', (e) => e.once('x', 'f'), 'string'],
  ['prependListener', (e) => e.prependListener('x', null), 'object'],
  ['prependOnceListener', (e) => e.prependOnceListener('x', {}), 'object'],
  ['removeListener', (e) => e.removeListener('x', 1), 'number'],
]) {
  checkThrows(() => fn(new EventEmitter()), 'ERR_INVALID_ARG_TYPE', what,
              `The "listener" argument must be of type Function. Received type ${type}`);
}

{
  // An object that inherits the prototype without the constructor behaves as an empty emitter.
  const o = Object.create(EventEmitter.prototype);
  check(o.emit('x'), false, 'no _events: emit false');
  check(o.listenerCount('x'), 0, 'no _events: count 0');
  o.on('x', () => {});
  check(o.emit('x'), true, 'lazily created _events');
  // init keeps listeners an emitter already has.
  EventEmitter.init.call(o);
  check(o.listenerCount('x'), 1, 'init keeps own listeners');
}
