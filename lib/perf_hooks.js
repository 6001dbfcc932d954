'use strict';

// Performance timing: the process milestones, user marks and measures, timed functions, and
// observers that receive the entries of the types they subscribe to.

const {
  PerformanceEntry,
  mark: _mark,
  clearMark: _clearMark,
  measure: _measure,
  milestones,
  observerCounts,
  setupObservers,
  timeOrigin,
  timeOriginTimestamp,
  timerify,
  constants,
} = process.binding('performance');

const {
  ZELK_PERFORMANCE_ENTRY_TYPE_ZELK,
  ZELK_PERFORMANCE_ENTRY_TYPE_MARK,
  ZELK_PERFORMANCE_ENTRY_TYPE_MEASURE,
  ZELK_PERFORMANCE_ENTRY_TYPE_GC,
  ZELK_PERFORMANCE_ENTRY_TYPE_FUNCTION,
  ZELK_PERFORMANCE_ENTRY_TYPE_HTTP2,

  ZELK_PERFORMANCE_MILESTONE_ZELK_START,
  ZELK_PERFORMANCE_MILESTONE_V8_START,
  ZELK_PERFORMANCE_MILESTONE_LOOP_START,
  ZELK_PERFORMANCE_MILESTONE_LOOP_EXIT,
  ZELK_PERFORMANCE_MILESTONE_BOOTSTRAP_COMPLETE,
  ZELK_PERFORMANCE_MILESTONE_ENVIRONMENT,
} = constants;

const L = require('internal/linkedlist');
const { AsyncResource } = require('async_hooks');
const { customInspectSymbol: kInspect } = require('internal/util');
const {
  ERR_INVALID_CALLBACK,
  ERR_INVALID_ARG_TYPE,
  ERR_INVALID_OPT_VALUE,
  ERR_VALID_PERFORMANCE_ENTRY_TYPE,
  ERR_INVALID_PERFORMANCE_MARK,
} = require('internal/errors').codes;

const kCallback = Symbol('callback');
const kTypes = Symbol('types');
const kEntries = Symbol('entries');
const kBuffer = Symbol('buffer');
const kBuffering = Symbol('buffering');
const kQueued = Symbol('queued');
const kTimerified = Symbol('timerified');
const kInsertEntry = Symbol('insert-entry');
const kGetEntries = Symbol('get-entries');
const kClearEntries = Symbol('clear-entries');
const kCount = Symbol('count');

const observableTypes = ['zelk', 'mark', 'measure', 'gc', 'function', 'http2'];
const typeNumbers = {
  zelk: ZELK_PERFORMANCE_ENTRY_TYPE_ZELK,
  mark: ZELK_PERFORMANCE_ENTRY_TYPE_MARK,
  measure: ZELK_PERFORMANCE_ENTRY_TYPE_MEASURE,
  gc: ZELK_PERFORMANCE_ENTRY_TYPE_GC,
  function: ZELK_PERFORMANCE_ENTRY_TYPE_FUNCTION,
  http2: ZELK_PERFORMANCE_ENTRY_TYPE_HTTP2,
};

// The subscriptions of each entry type, oldest first.
const observers = {};

function now() {
  const hr = process.hrtime();
  return hr[0] * 1000 + hr[1] / 1e6;
}

function getMilestoneTimestamp(milestoneIdx) {
  const ns = milestones[milestoneIdx];
  if (ns === -1) return ns;
  return ns / 1e6 - timeOrigin;
}

class PerformanceZelkTiming extends PerformanceEntry {
  get name() {
    return 'zelk';
  }

  get entryType() {
    return 'zelk';
  }

  get startTime() {
    return 0;
  }

  get duration() {
    return now() - timeOrigin;
  }

  get zelkStart() {
    return getMilestoneTimestamp(ZELK_PERFORMANCE_MILESTONE_ZELK_START);
  }

  get v8Start() {
    return getMilestoneTimestamp(ZELK_PERFORMANCE_MILESTONE_V8_START);
  }

  get environment() {
    return getMilestoneTimestamp(ZELK_PERFORMANCE_MILESTONE_ENVIRONMENT);
  }

  get loopStart() {
    return getMilestoneTimestamp(ZELK_PERFORMANCE_MILESTONE_LOOP_START);
  }

  get loopExit() {
    return getMilestoneTimestamp(ZELK_PERFORMANCE_MILESTONE_LOOP_EXIT);
  }

  get bootstrapComplete() {
    return getMilestoneTimestamp(ZELK_PERFORMANCE_MILESTONE_BOOTSTRAP_COMPLETE);
  }

  [kInspect]() {
    return {
      name: 'zelk',
      entryType: 'zelk',
      startTime: this.startTime,
      duration: this.duration,
      zelkStart: this.zelkStart,
      v8Start: this.v8Start,
      bootstrapComplete: this.bootstrapComplete,
      environment: this.environment,
      loopStart: this.loopStart,
      loopExit: this.loopExit,
      thirdPartyMainStart: this.thirdPartyMainStart,
      thirdPartyMainEnd: this.thirdPartyMainEnd,
      clusterSetupStart: this.clusterSetupStart,
      clusterSetupEnd: this.clusterSetupEnd,
      moduleLoadStart: this.moduleLoadStart,
      moduleLoadEnd: this.moduleLoadEnd,
      preloadModuleLoadStart: this.preloadModuleLoadStart,
      preloadModuleLoadEnd: this.preloadModuleLoadEnd,
    };
  }
}

const zelkTiming = new PerformanceZelkTiming();

// Entries in the order of their start times; an entry that starts with another goes before it.
function sortedInsert(list, entry) {
  const startTime = entry.startTime;
  if (list.length === 0 || list[list.length - 1].startTime < startTime) {
    list.push(entry);
    return;
  }
  if (list[0].startTime > startTime) {
    list.unshift(entry);
    return;
  }
  let start = 0;
  let end = list.length;
  while (start < end) {
    const pivot = (end + start) >>> 1;
    if (list[pivot].startTime === startTime) {
      start = pivot;
      break;
    }
    if (list[pivot].startTime < startTime) {
      start = pivot + 1;
    } else {
      end = pivot;
    }
  }
  list.splice(start, 0, entry);
}

class PerformanceObserverEntryList {
  constructor() {
    Object.defineProperties(this, {
      [kEntries]: { writable: true, enumerable: false, value: {} },
      [kCount]: { writable: true, enumerable: false, value: 0 },
    });
    L.init(this[kEntries]);
  }

  [kInsertEntry](entry) {
    L.append(this[kEntries], { entry });
    this[kCount]++;
  }

  [kClearEntries]() {
    L.init(this[kEntries]);
  }

  // Counts every entry this list was given, also those emptied out since.
  get length() {
    return this[kCount];
  }

  [kGetEntries](name, type) {
    const ret = [];
    const list = this[kEntries];
    if (!L.isEmpty(list)) {
      let item = L.peek(list);
      while (item && item !== list) {
        const entry = item.entry;
        if ((name === undefined || entry.name === name) &&
            (type === undefined || entry.entryType === type)) {
          sortedInsert(ret, entry);
        }
        item = item._idlePrev;
      }
    }
    return ret;
  }

  getEntries() {
    return this[kGetEntries]();
  }

  getEntriesByType(type) {
    return this[kGetEntries](undefined, `${type}`);
  }

  getEntriesByName(name, type) {
    return this[kGetEntries](`${name}`, type !== undefined ? `${type}` : undefined);
  }
}

function getObserversList(type) {
  let list = observers[type];
  if (list === undefined) {
    list = observers[type] = {};
    L.init(list);
  }
  return list;
}

class PerformanceObserver extends AsyncResource {
  constructor(callback) {
    if (typeof callback !== 'function') throw new ERR_INVALID_CALLBACK();
    super('PerformanceObserver');
    Object.defineProperties(this, {
      [kTypes]: { enumerable: false, writable: true, value: {} },
      [kCallback]: { enumerable: false, writable: true, value: callback },
      [kBuffer]: { enumerable: false, writable: true, value: new PerformanceObserverEntryList() },
      [kBuffering]: { enumerable: false, writable: true, value: false },
      [kQueued]: { enumerable: false, writable: true, value: false },
    });
  }

  disconnect() {
    const types = this[kTypes];
    for (const type of Object.keys(types)) {
      L.remove(types[type]);
      observerCounts[type]--;
    }
    this[kTypes] = {};
  }

  observe(options) {
    if (typeof options !== 'object' || options === null)
      throw new ERR_INVALID_ARG_TYPE('options', 'Object', options);
    if (!Array.isArray(options.entryTypes))
      throw new ERR_INVALID_OPT_VALUE('entryTypes', options);
    const entryTypes = [];
    for (const name of options.entryTypes) {
      const text = `${name}`;
      if (!observableTypes.includes(text)) continue;
      const type = typeNumbers[text];
      // A type named twice is one subscription: disconnect must find all there are.
      if (!entryTypes.includes(type)) entryTypes.push(type);
    }
    if (entryTypes.length === 0) throw new ERR_VALID_PERFORMANCE_ENTRY_TYPE();
    this.disconnect();
    this[kBuffer][kClearEntries]();
    this[kBuffering] = Boolean(options.buffered);
    for (const type of entryTypes) {
      const item = { obs: this };
      this[kTypes][type] = item;
      L.append(getObserversList(type), item);
      observerCounts[type]++;
    }
  }
}

class Performance {
  constructor() {
    this[kEntries] = new Set();  // the names of the marks set from here
  }

  get zelkTiming() {
    return zelkTiming;
  }

  get timeOrigin() {
    return timeOriginTimestamp;
  }

  now() {
    return now() - timeOrigin;
  }

  mark(name) {
    name = `${name}`;
    _mark(name);
    this[kEntries].add(name);
  }

  measure(name, startMark, endMark) {
    name = `${name}`;
    endMark = `${endMark}`;
    startMark = startMark !== undefined ? `${startMark}` : '';
    if (!this[kEntries].has(endMark) && !(endMark in zelkTiming))
      throw new ERR_INVALID_PERFORMANCE_MARK(endMark);
    _measure(name, startMark, endMark);
  }

  clearMarks(name) {
    if (name !== undefined) {
      name = `${name}`;
      this[kEntries].delete(name);
      _clearMark(name);
    } else {
      this[kEntries].clear();
      _clearMark();
    }
  }

  timerify(fn) {
    if (typeof fn !== 'function') throw new ERR_INVALID_ARG_TYPE('fn', 'Function', fn);
    if (fn[kTimerified]) return fn[kTimerified];
    const ret = timerify(fn, fn.length);
    Object.defineProperty(fn, kTimerified, {
      enumerable: false,
      configurable: true,
      writable: false,
      value: ret,
    });
    Object.defineProperties(ret, {
      [kTimerified]: { enumerable: false, configurable: true, writable: false, value: ret },
      name: {
        enumerable: false,
        configurable: true,
        writable: false,
        value: `timerified ${fn.name}`,
      },
    });
    return ret;
  }

  [kInspect]() {
    return {
      zelkTiming: this.zelkTiming,
      timeOrigin: this.timeOrigin,
    };
  }
}

const performance = new Performance();

// The statistics of HTTP/2 entries, read from the http2 binding's shared arrays when one is
// dispatched.
function collectHttp2Stats(entry) {
  const http2 = process.binding('http2');
  switch (entry.name) {
    case 'Http2Stream': {
      const stats = http2.streamStats;
      if (stats === undefined) return;
      entry.id = stats[0] >>> 0;
      entry.timeToFirstByte = stats[1];
      entry.timeToFirstHeader = stats[2];
      entry.timeToFirstByteSent = stats[3];
      entry.bytesWritten = stats[4];
      entry.bytesRead = stats[5];
      break;
    }
    case 'Http2Session': {
      const stats = http2.sessionStats;
      if (stats === undefined) return;
      entry.type = (stats[0] >>> 0) === 0 ? 'server' : 'client';
      entry.pingRTT = stats[1];
      entry.framesReceived = stats[2];
      entry.framesSent = stats[3];
      entry.streamCount = stats[4];
      entry.streamAverageDuration = stats[5];
      entry.bytesWritten = stats[6];
      entry.bytesRead = stats[7];
      entry.maxConcurrentStreams = stats[8];
      break;
    }
  }
}

function doNotify(observer) {
  observer[kQueued] = false;
  observer.runInAsyncScope(observer[kCallback], observer, observer[kBuffer], observer);
  observer[kBuffer][kClearEntries]();
}

// Called by the binding with each entry of an observed type.
function observersCallback(entry) {
  const type = typeNumbers[entry.entryType];
  if (type === undefined) return;
  if (type === ZELK_PERFORMANCE_ENTRY_TYPE_HTTP2) collectHttp2Stats(entry);
  const list = getObserversList(type);
  let current = L.peek(list);
  while (current && current.obs) {
    const observer = current.obs;
    // Taken first: the observer may disconnect when it is told.
    const next = current._idlePrev;
    observer[kBuffer][kInsertEntry](entry);
    if (!observer[kBuffering]) {
      doNotify(observer);
    } else if (!observer[kQueued]) {
      observer[kQueued] = true;
      setImmediate(doNotify, observer);
    }
    current = next;
  }
}

setupObservers(observersCallback);

module.exports = {
  performance,
  PerformanceObserver,
};

Object.defineProperty(module.exports, 'constants', {
  configurable: false,
  enumerable: true,
  value: constants,
});
