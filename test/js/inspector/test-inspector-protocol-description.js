'use strict';
// /json/protocol and the dispatchers agree: every command described is one the session
// dispatches (found, and its parameters checked), a method described nowhere is not found,
// Schema.getDomains lists the engine's described domains, and the notifications a session
// receives are described events.
const assert = require('assert');
const http = require('http');
const inspector = require('inspector');
const { Connection } = process.binding('inspector');

inspector.open(0, '127.0.0.1');
const port = Number(/:(\d+)\//.exec(inspector.url())[1]);

function getProtocol(callback) {
  http.get({ host: '127.0.0.1', port, path: '/json/protocol' }, (res) => {
    let body = '';
    res.setEncoding('utf8');
    res.on('data', (chunk) => { body += chunk; });
    res.on('end', () => callback(JSON.parse(body)));
  });
}

// Messages of a raw connection, which sends what Session.post refuses (params that are no
// object).
const received = [];
const connection = new Connection((text) => received.push(JSON.parse(text)));
let nextId = 1;
function send(method, params) {
  const id = nextId++;
  connection.dispatch(JSON.stringify({ id, method, params }));
  const answer = received.find((m) => m.id === id);
  assert.ok(answer, `${method} is answered at once`);
  return answer;
}

getProtocol((protocol) => {
  const names = protocol.domains.map((d) => d.domain);
  assert.deepStrictEqual(names, ['Console', 'Debugger', 'HeapProfiler', 'Profiler', 'Runtime',
                                 'Schema', 'ZelkTracing']);
  const engineDomains = names.filter((name) => name !== 'ZelkTracing');

  // Params that are no object: each engine command is found and refuses them; the runtime's
  // own commands are found (whatever they make of them).
  for (const domain of protocol.domains) {
    for (const command of domain.commands) {
      const method = `${domain.domain}.${command.name}`;
      const answer = send(method, 1);
      if (domain.domain === 'ZelkTracing') {
        assert.ok(!answer.error || answer.error.code !== -32601, method);
      } else {
        assert.deepStrictEqual(answer.error, { code: -32602, message: 'Invalid parameters',
                                               data: 'params: object expected' }, method);
      }
    }
  }
  for (const method of ['Debugger.described', 'Nowhere.method', 'nodot']) {
    assert.deepStrictEqual(send(method, {}).error,
                           { code: -32601, message: `'${method}' wasn't found` });
  }

  const { result } = send('Schema.getDomains', {});
  assert.deepStrictEqual(result.domains.map((d) => d.name), engineDomains);

  // A session's notifications, from each domain that sends some.
  const events = new Set();
  for (const domain of protocol.domains) {
    for (const event of domain.events || []) events.add(`${domain.domain}.${event.name}`);
  }
  received.length = 0;
  send('Runtime.enable', {});
  send('Debugger.enable', {});
  send('Debugger.setBreakpointByUrl', { url: 'later.js', lineNumber: 0 });
  require('vm').runInThisContext('console.log("described")', { filename: 'later.js' });
  send('Debugger.disable', {});
  send('HeapProfiler.takeHeapSnapshot', { reportProgress: true });
  const seen = new Set(received.filter((m) => m.method).map((m) => m.method));
  for (const method of ['Runtime.executionContextCreated', 'Runtime.consoleAPICalled',
                        'Debugger.scriptParsed', 'Debugger.breakpointResolved',
                        'Debugger.paused', 'Debugger.resumed', 'HeapProfiler.addHeapSnapshotChunk',
                        'HeapProfiler.reportHeapSnapshotProgress']) {
    assert.ok(seen.has(method), method);
  }
  for (const method of seen) assert.ok(events.has(method), `${method} is described`);

  connection.disconnect();
  inspector.close();
});
