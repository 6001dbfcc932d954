// Stack frames of the runtime's own call paths read as V8 prints them: receiver types of method
// calls and of the module wrapper, and columns in UTF-16 units.
'use strict';
const { check } = require('../common/check');

class Greeter {
  greet() { return new Error('in method').stack.split('\n'); }
  static make() { return new Error('in static').stack.split('\n'); }
}

const frames = new Greeter().greet();
check(frames[1].startsWith(`    at Greeter.greet (${__filename}:7:`), true, 'class method: ' + frames[1]);
check(frames[2], `    at Object.<anonymous> (${__filename}:11:30)`, 'module top level');
check(frames[3].startsWith('    at Module._compile (internal/modules/cjs/loader.js:'), true,
      'prototype method: ' + frames[3]);
check(frames[4].startsWith('    at Object.Module._extensions..js ('), true,
      'function on a plain object: ' + frames[4]);
check(frames.some((f) => f.startsWith('    at Function.Module._load (')), true,
      'function on a constructor');
check(Greeter.make()[1].startsWith('    at Function.make ('), true, 'static method');

// A declared function stored on a constructor's prototype under another name (net's
// `Server.prototype._listen2 = setupListenHandle;`) is a method of that constructor's objects.
function Server() {}
function impl() { return new Error('stored').stack.split('\n')[1]; }
Server.prototype._listen2 = impl;
check(new Server()._listen2().startsWith(`    at Server.impl [as _listen2] (${__filename}:`), true,
      'stored on a prototype: ' + new Server()._listen2());
check(impl().startsWith(`    at impl (${__filename}:`), true, 'the same function called plainly');

// '\u{1F600}' takes two columns before the error, as in V8.
const emoji = '😀'; const later = new Error('after').stack.split('\n')[1];
check(later, `    at Object.<anonymous> (${__filename}:32:35)`, 'column after an astral character');

// Every error made by a constructor has a stack of its own, subclasses' too, and the global
// constructors keep their shape.
{
  class Custom extends TypeError {}
  for (const e of [new Error('e'), TypeError('t'), new RangeError('r'), new Custom('c')]) {
    check(Object.prototype.hasOwnProperty.call(e, 'stack'), true, `own stack of ${e.name}`);
    // The first frame is the caller's, or a subclass's constructor: the built-in leaves none.
    const first = e instanceof Custom ? '    at new Custom (' : '    at Object.<anonymous> (';
    check(e.stack.split('\n')[1].startsWith(`${first}${__filename}:`), true, e.stack);
  }
  check(new Custom('c') instanceof TypeError && new Custom('c') instanceof Error, true,
        'instanceof through the chain');
  check(Object.getPrototypeOf(TypeError), Error, 'TypeError inherits from Error');
  check(Error.prototype.constructor, Error, 'the prototype points back');
  check([Error.name, Error.length, TypeError.name].join(), 'Error,1,TypeError', 'name and length');
  check(typeof Error.captureStackTrace, 'function', 'captureStackTrace stays');
  const limit = Error.stackTraceLimit;
  Error.stackTraceLimit = 1;
  check(new Error('short').stack.split('\n').length, 2, 'stackTraceLimit on the global Error');
  Error.stackTraceLimit = limit;
}

// Top-level code that a native runs is no method of the caller's call, whatever the caller's
// line reads like; an anonymous function goes by the property it was called through.
{
  const vm = require('vm');
  check(vm.runInThisContext('new Error().stack').split('\n')[1],
        '    at evalmachine.<anonymous>:1:1', 'script run by vm');
  const holder = { f: vm.runInThisContext('(function () { return new Error().stack; })') };
  check(holder.f().split('\n')[1], '    at Object.f (evalmachine.<anonymous>:1:23)',
        'anonymous method');
}

// A method of the process object is the process's, as its constructor's name says.
{
  process.frameProbe = function probe() { return new Error().stack.split('\n')[1]; };
  check(process.frameProbe().startsWith('    at process.probe [as frameProbe] ('), true,
        'method of process');
  delete process.frameProbe;
}
