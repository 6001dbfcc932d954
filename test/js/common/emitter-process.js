// Makes the shell's stand-in process object a real event emitter, as the bootstrap makes the
// runtime's, for tests of modules that listen on it; restore() puts the stand-in back.
'use strict';
const EventEmitter = require('events');

function makeProcessEmitter() {
  const saved = { on: process.on, emit: process.emit, once: process.once };
  delete process.on;
  delete process.emit;
  delete process.once;
  Object.setPrototypeOf(process, EventEmitter.prototype);
  EventEmitter.call(process);
  return function restore() {
    Object.setPrototypeOf(process, Object.prototype);
    delete process._events;
    delete process._eventsCount;
    delete process._maxListeners;
    Object.assign(process, saved);
  };
}

module.exports = { makeProcessEmitter };
