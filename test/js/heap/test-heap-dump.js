'use strict';
// Heap dumps decoded with internal/test/heap: native wrappers merged into the objects that
// wrap them and reachable from their owners, and the embedder graph with its script values.
const assert = require('assert');
const net = require('net');
const { captureWarnings } = require('../common/warnings');

const warnings = captureWarnings();
const heap = require('internal/test/heap');
assert.deepStrictEqual(warnings.map((w) => [w.name, w.message]), [[
  'internal/test/heap',
  'These APIs are exposed only for testing and are not tracked by any versioning system or ' +
  'deprecation process.',
]]);

class Retained { constructor() { this.marker = { deep: 'text of the marker' }; } }
global.retained = new Retained();
const tracing = require('trace_events').createTracing({ categories: ['zelk.one', 'zelk.two'] });

const server = net.createServer().listen(0, '127.0.0.1', () => {
  const nodes = heap.createJSHeapDump();
  // Strings are named by their text: the names in this file are strings too.
  const byName = (name) => nodes.filter((n) => n.name === name && n.type !== 'string');

  // The script object and its class.
  const [instance] = byName('Retained').filter((n) => n.type === 'object');
  assert.ok(instance, 'the Retained instance');
  const marker = instance.outgoingEdges.find((e) => e.name === 'marker').toNode;
  assert.strictEqual(marker.name, 'Object');
  assert.strictEqual(marker.incomingEdges[0].fromNode, instance);
  const deep = marker.outgoingEdges.find((e) => e.name === 'deep').toNode;
  assert.strictEqual(deep.type, 'string');
  assert.strictEqual(deep.name, 'text of the marker');
  assert.ok(nodes[0].outgoingEdges.length > 0, 'the root reaches something');

  // The listening handle: one node, the native wrapper and its object together, held by the
  // server's _handle.
  const tcp = byName('Zelk / TCPServerWrap');
  assert.strictEqual(tcp.length, 1);
  assert.ok(tcp[0].incomingEdges.some((e) => e.name === '_handle' && e.fromNode.name === 'Server'),
            'held by the server');
  assert.ok(tcp[0].self_size > 0);

  // A category set reports its names below it.
  const [set] = byName('Zelk / ZelkCategorySet');
  assert.ok(set, 'the category set');

  const graph = heap.buildEmbedderGraph();
  const tcpNode = graph.find((n) => n.name === 'TCPServerWrap');
  assert.ok(tcpNode);
  assert.strictEqual(tcpNode.wraps.name, '<JS Node>');
  assert.strictEqual(tcpNode.wraps.value, server._handle);
  assert.ok(tcpNode.edges.includes(tcpNode.wraps));
  assert.ok(tcpNode.size > 0);
  const setNode = graph.find((n) => n.name === 'ZelkCategorySet');
  const categories = setNode.edges.find((n) => n.name === 'categories');
  assert.deepStrictEqual(categories.edges.map((n) => [n.name, n.size]).sort(),
                         [['0', 'zelk.one'.length], ['1', 'zelk.two'.length]]);
  // Script values are nodes once each.
  const values = graph.filter((n) => n.value === server._handle);
  assert.strictEqual(values.length, 1);
  server.close();
  tracing.disable();
});
