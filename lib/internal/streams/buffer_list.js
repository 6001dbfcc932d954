'use strict';

// The chunks a Readable holds, as a singly linked list so that taking from the front is cheap.
const { Buffer } = require('buffer');
const { customInspectSymbol } = require('internal/util');

function copyBuffer(src, target, offset) {
  Buffer.prototype.copy.call(src, target, offset);
}

module.exports = class BufferList {
  constructor() {
    this.head = null;
    this.tail = null;
    this.length = 0;
  }

  push(v) {
    const entry = { data: v, next: null };
    if (this.length > 0) this.tail.next = entry;
    else this.head = entry;
    this.tail = entry;
    ++this.length;
  }

  unshift(v) {
    const entry = { data: v, next: this.head };
    if (this.length === 0) this.tail = entry;
    this.head = entry;
    ++this.length;
  }

  shift() {
    if (this.length === 0) return;
    const ret = this.head.data;
    if (this.length === 1) this.head = this.tail = null;
    else this.head = this.head.next;
    --this.length;
    return ret;
  }

  clear() {
    this.head = this.tail = null;
    this.length = 0;
  }

  join(s) {
    if (this.length === 0) return '';
    let p = this.head;
    let ret = '' + p.data;
    while (p = p.next) ret += s + p.data;
    return ret;
  }

  concat(n) {
    if (this.length === 0) return Buffer.alloc(0);
    const ret = Buffer.allocUnsafe(n >>> 0);
    let p = this.head;
    let i = 0;
    while (p) {
      copyBuffer(p.data, ret, i);
      i += p.data.length;
      p = p.next;
    }
    return ret;
  }

  // Takes n bytes (or characters) from the front: a part of the head, the head itself, or a
  // gathering of several entries; a partly used last entry stays as the new head.
  consume(n, hasStrings) {
    const head = this.head.data;
    if (n < head.length) {
      this.head.data = head.slice(n);
      return head.slice(0, n);
    }
    if (n === head.length) return this.shift();
    return hasStrings ? this._gather(n, '') : this._gather(n, Buffer.allocUnsafe(n));
  }

  first() {
    return this.head.data;
  }

  // Collects n units into `into` (a string to extend, or a Buffer to fill).
  _gather(n, into) {
    const total = n;
    let removed = 0;
    let p = this.head;
    while (p !== null && n > 0) {
      const data = p.data;
      const take = n < data.length ? n : data.length;
      const part = take === data.length ? data : data.slice(0, take);
      if (typeof into === 'string') into += part;
      else copyBuffer(part, into, total - n);
      n -= take;
      if (take < data.length) {
        p.data = data.slice(take);
        break;
      }
      ++removed;
      p = p.next;
    }
    this.head = p;
    if (p === null) this.tail = null;
    this.length -= removed;
    return into;
  }

  [customInspectSymbol]() {
    const { inspect } = require('util');
    return `${this.constructor.name} ${inspect({ length: this.length })}`;
  }
};
