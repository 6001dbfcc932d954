'use strict';

// The two watchers of the fs module: StatWatcher polls a path's stat record at an interval
// (watchFile), FSWatcher reports the operating system's change events (watch).

const errors = require('internal/errors');
const { kFsStatsFieldsLength, StatWatcher: _StatWatcher } = process.binding('fs');
const { FSEvent } = process.binding('fs_event_wrap');
const { EventEmitter } = require('events');
const { getStatsFromBinding, validatePath } = require('internal/fs/utils');
const {
  defaultTriggerAsyncIdScope,
  symbols: { owner_symbol },
} = require('internal/async_hooks');
const { toNamespacedPath } = require('path');
const { validateUint32 } = require('internal/validators');
const { isUint8Array } = require('internal/util/types');
const util = require('util');

const kOldStatus = Symbol('kOldStatus');
const kUseBigint = Symbol('kUseBigint');

let getPathFromURL;
function toPathIfFileURL(value) {
  if (value === null || typeof value !== 'object' || isUint8Array(value)) return value;
  if (getPathFromURL === undefined) ({ getPathFromURL } = require('internal/url'));
  return getPathFromURL(value);
}

function watchError(errno, path) {
  const error = errors.uvException({ errno, syscall: 'watch', path });
  error.filename = path;
  return error;
}

function emitStop(self) {
  self.emit('stop');
}

function StatWatcher(bigint) {
  EventEmitter.call(this);

  this._handle = null;
  this[kOldStatus] = -1;
  this[kUseBigint] = bigint;
}
util.inherits(StatWatcher, EventEmitter);

// Called by the native watcher with the current record at 0 and the previous one after it.
function onchange(newStatus, stats) {
  const self = this[owner_symbol];
  if (self[kOldStatus] === -1 &&
      newStatus === -1 &&
      stats[2/* new nlink */] === stats[16/* old nlink */]) {
    return;
  }

  self[kOldStatus] = newStatus;
  self.emit('change', getStatsFromBinding(stats),
            getStatsFromBinding(stats, kFsStatsFieldsLength));
}

// A watcher is started once; later calls do nothing. The arguments are checked before the
// native watcher exists, so a call refused here leaves the watcher free to start later.
StatWatcher.prototype.start = function(filename, persistent, interval) {
  if (this._handle !== null) return;

  filename = toPathIfFileURL(filename);
  validatePath(filename, 'filename');
  validateUint32(interval, 'interval');

  this._handle = new _StatWatcher(this[kUseBigint]);
  this._handle[owner_symbol] = this;
  this._handle.onchange = onchange;
  if (!persistent) this._handle.unref();

  this[kOldStatus] = -1;

  const err = this._handle.start(toNamespacedPath(filename), interval);
  if (err) {
    this._handle.close();
    this._handle = null;
    throw watchError(err, filename);
  }
};

StatWatcher.prototype.stop = function() {
  if (this._handle === null) return;

  defaultTriggerAsyncIdScope(this._handle.getAsyncId(), process.nextTick, emitStop, this);
  this._handle.close();
  this._handle = null;
};

function emitCloseNT(self) {
  self.emit('close');
}

function FSWatcher() {
  EventEmitter.call(this);

  this._handle = new FSEvent();
  this._handle[owner_symbol] = this;

  this._handle.onchange = (status, eventType, filename) => {
    if (status < 0) {
      // An error ends the watcher; 'error' stands in for 'close'.
      this._handle.close();
      this._handle = null;
      this.emit('error', watchError(status, filename));
    } else {
      this.emit('change', eventType, filename);
    }
  };
}
util.inherits(FSWatcher, EventEmitter);

FSWatcher.prototype.start = function(filename, persistent, recursive, encoding) {
  if (this._handle === null) return;  // Closed.
  if (this._handle.initialized) return;  // Already started.

  filename = toPathIfFileURL(filename);
  validatePath(filename, 'filename');

  const err = this._handle.start(toNamespacedPath(filename), persistent, recursive, encoding);
  if (err) throw watchError(err, filename);
};

FSWatcher.prototype.close = function() {
  if (this._handle === null) return;  // Closed.
  if (!this._handle.initialized) return;  // Not started.

  this._handle.close();
  this._handle = null;
  process.nextTick(emitCloseNT, this);
};

// The native watcher's owner is its FSWatcher.
Object.defineProperty(FSEvent.prototype, 'owner', {
  get() {
    return this[owner_symbol];
  },
  set(v) {
    this[owner_symbol] = v;
  },
});

module.exports = {
  FSWatcher,
  StatWatcher,
};
