// The Profiler and HeapProfiler domains. CPU profiles come from the engine layer's sampler,
// which records the stack's positions at isolate interrupts; here each position becomes the
// function holding it and the samples become a call tree. Coverage reads the engine's counts
// per bytecode offset, kept for scripts compiled after counting was switched on.
'use strict';

const kDefaultSamplingInterval = 1000;  // microseconds
// The sampler's samples outside script, by their negated number.
const kOutsideScript = [undefined, '(idle)', '(program)', '(garbage collector)'];

Object.assign(Session.prototype, {
  initProfilerState() {
    this.samplingInterval = kDefaultSamplingInterval;
    this.profiling = false;
    this.coverage = null;
    this.heapSampling = null;
    this.trackingHeapObjects = false;
    this.lastSeenObjectId = 0;
  },

  closeProfiler() {
    if (this.profiling) host.profilerStop();
    this.profiling = false;
    this.stopCoverage();
    this.stopHeapSampling();
    this.trackingHeapObjects = false;
  },

  // ----- CPU profiles -----

  // {key, callFrame} of the function holding a sampled position.
  functionAt(position, sources, cache) {
    const [sourceId, url, line, column, name, layerId] = position;
    const cacheKey = `${sourceId}:${line}:${column}`;
    const cached = cache.get(cacheKey);
    if (cached) return cached;
    const scriptId = String(scriptIdOfSourceId(sourceId, layerId));
    let found = null;
    const source = sources.get(sourceId);
    if (source) {
      const starts = lineStarts(sourceText(source));
      const offset = offsetOf(starts, line - ((source.startLine || 1) - 1), Math.max(0, column - 1));
      for (const script of this.dbg.findScripts({ source })) {
        const start = script.sourceStart;
        if (offset < start || offset > start + script.sourceLength) continue;
        if (!found || script.sourceLength < found.sourceLength) found = script;
      }
    }
    let result;
    if (found) {
      result = {
        key: `${sourceId}:${found.sourceStart}`,
        callFrame: {
          functionName: found.displayName || '',
          scriptId,
          url,
          lineNumber: found.startLine - 1,
          columnNumber: found.startColumn,
        },
      };
    } else {
      result = {
        key: `${sourceId}:${name}`,
        callFrame: { functionName: name, scriptId, url, lineNumber: -1, columnNumber: -1 },
      };
    }
    cache.set(cacheKey, result);
    return result;
  },

  // The .cpuprofile of the sampler's raw record.
  buildProfile(raw) {
    const sources = new Map();
    if (this.dbg) for (const source of this.dbg.findSources()) sources.set(source.id, source);
    const cache = new Map();
    const nodes = [];
    const makeNode = (callFrame) => {
      const node = { id: nodes.length + 1, callFrame, hitCount: 0, children: [] };
      node.childByKey = new Map();
      node.ticks = new Map();
      nodes.push(node);
      return node;
    };
    const root = makeNode({ functionName: '(root)', scriptId: '0', url: '', lineNumber: -1,
      columnNumber: -1 });
    // Nodes under the root for time outside script, made when first sampled.
    const outside = new Map();
    const outsideNode = (name) => {
      let node = outside.get(name);
      if (!node) {
        node = makeNode({ functionName: name, scriptId: '0', url: '', lineNumber: -1,
          columnNumber: -1 });
        root.children.push(node.id);
        outside.set(name, node);
      }
      return node;
    };
    const samples = [];
    const timeDeltas = [];
    let last = raw.startTime;
    for (let i = 0; i < raw.samples.length; i++) {
      let node = root;
      const stack = raw.samples[i];
      let top = null;
      if (stack.length === 1 && stack[0] < 0) {
        node = outsideNode(kOutsideScript[-stack[0]]);
      }
      for (let j = stack.length - 1; j >= 0 && stack[j] >= 0; j--) {
        const position = raw.positions[stack[j]];
        if (position[1].startsWith(kInternalURLPrefix)) continue;
        const fn = this.functionAt(position, sources, cache);
        let child = node.childByKey.get(fn.key);
        if (!child) {
          child = makeNode(fn.callFrame);
          node.childByKey.set(fn.key, child);
          node.children.push(child.id);
        }
        node = child;
        top = position;
      }
      // Only the back end's own frames: its work is the engine's, not the application's.
      if (node === root) node = outsideNode('(program)');
      node.hitCount++;
      if (top) node.ticks.set(top[2], (node.ticks.get(top[2]) || 0) + 1);
      samples.push(node.id);
      timeDeltas.push(Math.max(0, raw.timestamps[i] - last));
      last = raw.timestamps[i];
    }
    for (const node of nodes) {
      if (node.ticks.size) {
        node.positionTicks = Array.from(node.ticks, ([line, ticks]) => ({ line, ticks }));
      }
      delete node.ticks;
      delete node.childByKey;
      if (!node.children.length) delete node.children;
    }
    return { nodes, startTime: raw.startTime, endTime: raw.endTime, samples, timeDeltas };
  },

  // ----- Coverage -----

  startCoverage(callCount, detailed) {
    const dbg = this.debugger();
    if (!this.coverage) host.exactCounts(true);
    this.coverage = { callCount, detailed, baseline: new WeakMap() };
    if (dbg.collectCoverageInfo) return;
    try {
      dbg.collectCoverageInfo = true;
    } catch (e) {
      // Script is running (a session of the process itself): switch once it has returned.
      whenIdle(() => {
        if (!this.coverage || !this.dbg) return;
        try {
          this.dbg.collectCoverageInfo = true;
        } catch (e2) {
          // counts only what the engine already counts
        }
      });
    }
  },

  stopCoverage() {
    if (!this.coverage) return;
    this.coverage = null;
    host.exactCounts(false);
    try {
      if (this.dbg) this.dbg.collectCoverageInfo = false;
    } catch (e) {
      // stays on until the session ends
    }
  },

  // Counts per offset of a script since the last take (when resetting).
  countsOf(script, reset) {
    const counts = script.getOffsetsCoverage();
    if (!counts || !this.coverage) return counts;
    const baseline = this.coverage.baseline;
    const before = baseline.get(script);
    const out = counts.map((entry, i) => {
      const previous = before && before[i] && before[i].offset === entry.offset ? before[i].count : 0;
      return Object.assign({}, entry, { count: entry.count - previous });
    });
    if (reset) baseline.set(script, counts);
    return out;
  },

  functionCoverage(script, counts, starts, startLine, detailed, callCount) {
    const start = script.sourceStart;
    const end = start + script.sourceLength;
    const scale = (count) => (callCount ? count : Math.min(count, 1));
    const entryCount = counts && counts.length ? scale(counts[0].count) : 0;
    const ranges = [{ startOffset: start, endOffset: end, count: entryCount }];
    if (detailed && counts && counts.length) {
      const positions = counts
        .map((c) => ({
          at: offsetOf(starts, c.lineNumber - startLine + 1, c.columnNumber),
          count: scale(c.count),
        }))
        .filter((p) => p.at >= start && p.at < end)
        .sort((a, b) => a.at - b.at);
      // Blocks run from each counted position to the next one with another count.
      const blocks = [];
      for (const p of positions) {
        const previous = blocks[blocks.length - 1];
        if (previous && previous.count === p.count) continue;
        if (previous) previous.endOffset = p.at;
        blocks.push({ startOffset: p.at, endOffset: end, count: p.count });
      }
      for (const block of blocks) {
        if (block.count !== entryCount && block.endOffset > block.startOffset) ranges.push(block);
      }
    }
    return {
      functionName: script.isFunction ? script.displayName || '' : '',
      ranges,
      isBlockCoverage: !!detailed,
    };
  },

  collectCoverage(detailed, callCount, reset) {
    const bySource = new Map();
    for (const script of this.debugger().findScripts()) {
      const source = script.source;
      if (!source || isInternalSource(source)) continue;
      let entry = bySource.get(source.id);
      if (!entry) bySource.set(source.id, (entry = { source, scripts: [] }));
      entry.scripts.push(script);
    }
    const result = [];
    for (const id of Array.from(bySource.keys()).sort((a, b) => a - b)) {
      const { source, scripts } = bySource.get(id);
      scripts.sort((a, b) => a.sourceStart - b.sourceStart || b.sourceLength - a.sourceLength);
      // Compiled before counting began: nothing to say of it.
      if (!scripts[0].getOffsetsCoverage()) continue;
      const starts = lineStarts(sourceText(source));
      const startLine = source.startLine || 1;
      const functions = scripts.map((script) =>
        this.functionCoverage(script, this.countsOf(script, reset), starts, startLine, detailed,
          callCount));
      result.push({ scriptId: String(this.rememberSource(source)), url: protocolURL(source),
        functions });
    }
    return result;
  },
});

// ----- Allocation sampling, heap statistics -----

// The debugger samples allocations, each with one probability; a front end asks for one sample
// per so many bytes. A sample of a typical small cell then comes about as often as asked, and
// each sample stands for its size divided by the probability, which keeps the sums unbiased.
const kDefaultHeapSamplingInterval = 32768;  // bytes
const kTypicalCellBytes = 64;
const kMaxAllocationsLog = 1 << 20;

Object.assign(Session.prototype, {
  startHeapSampling(interval) {
    const memory = this.debugger().memory;
    const probability = Math.min(1, kTypicalCellBytes / interval);
    memory.maxAllocationsLogLength = kMaxAllocationsLog;
    memory.allocationSamplingProbability = probability;
    memory.trackingAllocationSites = true;
    this.heapSampling = { probability, sources: null, cache: new Map(), nodes: new Map(),
      head: null, samples: [], nextId: 1 };
    this.heapSampling.head = this.newSamplingNode(null, {
      functionName: '(root)', scriptId: '0', url: '', lineNumber: -1, columnNumber: -1 });
  },

  stopHeapSampling() {
    if (!this.heapSampling) return;
    this.heapSampling = null;
    if (this.dbg) {
      // The log is readable only while tracking: emptied first.
      this.dbg.memory.drainAllocationsLog();
      this.dbg.memory.trackingAllocationSites = false;
    }
  },

  newSamplingNode(parent, callFrame) {
    const sampling = this.heapSampling;
    const node = { callFrame, selfSize: 0, id: sampling.nextId++, children: [],
      byKey: new Map() };
    if (parent) parent.children.push(node);
    return node;
  },

  // Takes what the debugger sampled since the last time into the tree.
  drainHeapSamples() {
    const sampling = this.heapSampling;
    const log = this.dbg.memory.drainAllocationsLog();
    if (!log.length) return;
    if (!sampling.sources) sampling.sources = new Map();
    for (const source of this.dbg.findSources()) sampling.sources.set(source.id, source);
    for (const entry of log) {
      const frames = [];
      for (let frame = entry.frame; frame; frame = frame.parent) {
        const url = frame.source || '';
        if (url.startsWith(kInternalURLPrefix) || url === 'self-hosted') continue;
        frames.push(frame);
      }
      let node = sampling.head;
      if (!frames.length) {
        node = this.samplingChild(node, '(program)', () => ({ functionName: '(program)',
          scriptId: '0', url: '', lineNumber: -1, columnNumber: -1 }));
      }
      for (let i = frames.length - 1; i >= 0; i--) {
        const f = frames[i];
        const position = [f.sourceId, f.source || '', f.line, f.column,
          f.functionDisplayName || '', 0];
        const fn = this.functionAt(position, sampling.sources, sampling.cache);
        node = this.samplingChild(node, fn.key, () => fn.callFrame);
      }
      const size = Math.round(entry.size / sampling.probability);
      node.selfSize += size;
      sampling.samples.push({ size, nodeId: node.id, ordinal: sampling.samples.length + 1 });
    }
  },

  samplingChild(parent, key, callFrame) {
    let child = parent.byKey.get(key);
    if (!child) {
      child = this.newSamplingNode(parent, callFrame());
      parent.byKey.set(key, child);
    }
    return child;
  },

  samplingProfile() {
    this.drainHeapSamples();
    const copy = (node) => ({ callFrame: node.callFrame, selfSize: node.selfSize, id: node.id,
      children: node.children.map(copy) });
    return { head: copy(this.heapSampling.head), samples: this.heapSampling.samples.slice() };
  },

  // The live heap as one fragment, with the last object id: what a front end's timeline of
  // allocations draws.
  sendHeapStats() {
    const census = this.debugger().memory.takeCensus({
      breakdown: { by: 'count', count: true, bytes: true } });
    this.lastSeenObjectId = Math.max(this.lastSeenObjectId, 2 * census.count + 1);
    this.notify('HeapProfiler.lastSeenObjectId', { lastSeenObjectId: this.lastSeenObjectId,
      timestamp: host.now() });
    this.notify('HeapProfiler.heapStatsUpdate', { statsUpdate: [0, census.count, census.bytes] });
  },
});

// ----- Profiler -----

defineDomain('Profiler', 'CPU profiles sampled from running script, and coverage.');

defineType('Profiler.PositionTickInfo', {
  type: 'object',
  description: 'The samples taken on one line of a function.',
  properties: { line: { type: 'integer', description: '1-based.' }, ticks: 'integer' },
});
defineType('Profiler.ProfileNode', {
  type: 'object',
  description: 'A function with the callers above it, one node of the call tree.',
  properties: {
    id: 'integer',
    callFrame: 'Runtime.CallFrame',
    hitCount: { type: '?integer', description: 'Samples taken with this node on top.' },
    children: { type: '?integer[]', description: 'The ids of the nodes it called.' },
    positionTicks: '?PositionTickInfo[]',
  },
});
defineType('Profiler.Profile', {
  type: 'object',
  properties: {
    nodes: { type: 'ProfileNode[]', description: 'The call tree; the first node is its root.' },
    startTime: { type: 'number', description: 'Microseconds.' },
    endTime: { type: 'number', description: 'Microseconds.' },
    samples: { type: '?integer[]', description: 'The node on top at each sample.' },
    timeDeltas: { type: '?integer[]', description: 'Microseconds since the sample before.' },
  },
});
defineType('Profiler.CoverageRange', {
  type: 'object',
  description: 'How often a range of a script ran (offsets in UTF-16 units of its text).',
  properties: { startOffset: 'integer', endOffset: 'integer', count: 'integer' },
});
defineType('Profiler.FunctionCoverage', {
  type: 'object',
  properties: {
    functionName: 'string',
    ranges: { type: 'CoverageRange[]', description: 'The whole function first.' },
    isBlockCoverage: 'boolean',
  },
});
defineType('Profiler.ScriptCoverage', {
  type: 'object',
  properties: { scriptId: 'Runtime.ScriptId', url: 'string', functions: 'FunctionCoverage[]' },
});

defineMethod('Profiler.enable', {}, (session) => {
  session.profilerEnabled = true;
  session.debugger();
});

defineMethod('Profiler.disable', {}, (session) => {
  if (session.profiling) host.profilerStop();
  session.profiling = false;
  session.profilerEnabled = false;
});

function requireProfiler(session) {
  if (!session.profilerEnabled) throw serverError('Profiler is not enabled');
}

defineMethod('Profiler.setSamplingInterval', {
  description: 'The time between samples of the next profile.',
  parameters: { interval: { type: 'integer', description: 'Microseconds.' } },
}, (session, params) => {
  requireProfiler(session);
  if (session.profiling) throw serverError('Cannot change sampling interval when profiling.');
  if (params.interval <= 0) throw serverError('Invalid sampling interval');
  session.samplingInterval = params.interval;
});

defineMethod('Profiler.start', { description: 'Starts a CPU profile.' }, (session) => {
  requireProfiler(session);
  if (session.profiling) return;
  if (!host.profilerStart(session.samplingInterval)) {
    throw serverError('Another session is profiling');
  }
  session.profiling = true;
});

defineMethod('Profiler.stop', {
  description: 'Ends the CPU profile and answers it.',
  returns: { profile: 'Profile' },
}, (session) => {
  requireProfiler(session);
  if (!session.profiling) throw serverError('No recording profiles found');
  session.profiling = false;
  const raw = JSON.parse(host.profilerStop());
  return { profile: session.buildProfile(raw) };
});

defineMethod('Profiler.startPreciseCoverage', {
  description: 'Counts what runs from now on, for takePreciseCoverage.',
  parameters: {
    callCount: { type: '?boolean', description: 'Counts, not only whether it ran.' },
    detailed: { type: '?boolean', description: 'Blocks, not only functions.' },
  },
}, (session, params) => {
  requireProfiler(session);
  session.startCoverage(!!params.callCount, !!params.detailed);
});

defineMethod('Profiler.stopPreciseCoverage', {}, (session) => {
  requireProfiler(session);
  session.stopCoverage();
});

defineMethod('Profiler.takePreciseCoverage', {
  description: 'What ran since coverage started (counts restart with each take).',
  returns: { result: 'ScriptCoverage[]' },
}, (session) => {
  requireProfiler(session);
  if (!session.coverage) throw serverError('Precise coverage has not been started.');
  const { detailed, callCount } = session.coverage;
  return { result: session.collectCoverage(detailed, callCount, true) };
});

defineMethod('Profiler.getBestEffortCoverage', {
  description: 'What the engine counted anyway, without starting coverage.',
  returns: { result: 'ScriptCoverage[]' },
}, (session) => {
  requireProfiler(session);
  return { result: session.collectCoverage(false, true, false) };
});

// ----- HeapProfiler -----

defineDomain('HeapProfiler', 'Heap snapshots, allocation sampling and the live heap.');

defineEvent('HeapProfiler.addHeapSnapshotChunk', {
  description: 'A piece of the snapshot being taken, in order.',
  parameters: { chunk: 'string' },
});
defineEvent('HeapProfiler.reportHeapSnapshotProgress', {
  parameters: { done: 'integer', total: 'integer', finished: '?boolean' },
});

defineMethod('HeapProfiler.enable', {}, (session) => {
  session.heapProfilerEnabled = true;
});

defineMethod('HeapProfiler.disable', {}, (session) => {
  session.heapProfilerEnabled = false;
});

defineMethod('HeapProfiler.collectGarbage', { description: 'A full collection.' }, () => {
  host.collectGarbage();
});

defineType('HeapProfiler.SamplingHeapProfileNode', {
  type: 'object',
  description: 'A function with the callers above it, and the bytes its sampled allocations ' +
    'stand for.',
  properties: {
    callFrame: 'Runtime.CallFrame',
    selfSize: { type: 'number', description: 'Estimated bytes allocated with it on top.' },
    id: 'integer',
    children: 'SamplingHeapProfileNode[]',
  },
});
defineType('HeapProfiler.SamplingHeapProfileSample', {
  type: 'object',
  description: 'One sampled allocation.',
  properties: {
    size: { type: 'number', description: 'The bytes it stands for.' },
    nodeId: 'integer',
    ordinal: { type: 'number', description: 'Its place in the order of the samples.' },
  },
});
defineType('HeapProfiler.SamplingHeapProfile', {
  type: 'object',
  properties: { head: 'SamplingHeapProfileNode', samples: 'SamplingHeapProfileSample[]' },
});

defineEvent('HeapProfiler.lastSeenObjectId', {
  description: 'While heap objects are tracked: the last object id with the time.',
  parameters: { lastSeenObjectId: 'integer', timestamp: { type: 'number',
    description: 'Milliseconds since the epoch.' } },
});
defineEvent('HeapProfiler.heapStatsUpdate', {
  description: 'While heap objects are tracked: the live heap as triples of fragment index, ' +
    'object count and bytes (one fragment, the whole heap).',
  parameters: { statsUpdate: 'integer[]' },
});

defineMethod('HeapProfiler.startSampling', {
  description: 'Samples allocations from now on, for getSamplingProfile and stopSampling.',
  parameters: {
    samplingInterval: { type: '?number', description: 'Average bytes between samples.' },
    includeObjectsCollectedByMajorGC: { type: '?boolean',
      description: 'Collected objects are always included.' },
    includeObjectsCollectedByMinorGC: { type: '?boolean',
      description: 'Collected objects are always included.' },
  },
}, (session, params) => {
  const interval = params.samplingInterval === undefined
    ? kDefaultHeapSamplingInterval : params.samplingInterval;
  if (!(interval > 0)) throw serverError('Invalid sampling interval');
  if (session.heapSampling) throw serverError('Heap sampling is already started');
  session.startHeapSampling(interval);
});

defineMethod('HeapProfiler.getSamplingProfile', {
  description: 'What was sampled so far.',
  returns: { profile: 'SamplingHeapProfile' },
}, (session) => {
  if (!session.heapSampling) throw serverError('V8 sampling heap profiler was not started.');
  return { profile: session.samplingProfile() };
});

defineMethod('HeapProfiler.stopSampling', {
  description: 'Ends the sampling and answers what was sampled.',
  returns: { profile: 'SamplingHeapProfile' },
}, (session) => {
  if (!session.heapSampling) throw serverError('V8 sampling heap profiler was not started.');
  const profile = session.samplingProfile();
  session.stopHeapSampling();
  return { profile };
});

defineMethod('HeapProfiler.startTrackingHeapObjects', {
  description: 'Reports the live heap (heapStatsUpdate, lastSeenObjectId) now and when ' +
    'tracking stops.',
  parameters: { trackAllocations: { type: '?boolean', description: 'No allocation sites are ' +
    'recorded.' } },
}, (session) => {
  session.trackingHeapObjects = true;
  session.sendHeapStats();
});

// Ends with a snapshot of the heap, as the timeline of allocations is read against one.
defineMethod('HeapProfiler.stopTrackingHeapObjects', {
  description: 'Reports the live heap, then sends a snapshot as takeHeapSnapshot does.',
  parameters: { reportProgress: '?boolean' },
}, (session, params) => {
  if (session.trackingHeapObjects) session.sendHeapStats();
  session.trackingHeapObjects = false;
  if (!host.takeHeapSnapshot(session.id, !!params.reportProgress)) {
    throw serverError('Failed to take heap snapshot');
  }
});

defineMethod('HeapProfiler.takeHeapSnapshot', {
  description: 'Sends a snapshot of the heap as addHeapSnapshotChunk notifications before ' +
    'answering.',
  parameters: { reportProgress: '?boolean' },
}, (session, params) => {
  if (!host.takeHeapSnapshot(session.id, !!params.reportProgress)) {
    throw serverError('Failed to take heap snapshot');
  }
});
