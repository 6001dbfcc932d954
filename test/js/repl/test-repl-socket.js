'use strict';
// A REPL on a TCP connection (one socket for both directions) over 127.0.0.1: lines typed by
// the peer are answered on the connection, each REPL keeps its own context, and .exit ends it.
const assert = require('assert');
const net = require('net');
const repl = require('repl');

const exits = [];
const server = net.createServer((socket) => {
  const r = repl.start({ socket, prompt: 'net> ', terminal: false });
  r.on('exit', () => {
    exits.push(r);
    socket.end();
  });
});

// Types `lines` one after another's answer; resolves with what the peer read.
function converse(port, lines) {
  return new Promise((resolve, reject) => {
    const client = net.connect(port, '127.0.0.1');
    let text = '';
    client.setEncoding('utf8');
    client.on('data', (d) => {
      text += d;
      if (text.endsWith('net> ') && lines.length) client.write(`${lines.shift()}\n`);
    });
    client.on('end', () => resolve(text));
    client.on('error', reject);
    client.setTimeout(10000, () => reject(new Error(`stalled: ${JSON.stringify(text)}`)));
  });
}

server.listen(0, '127.0.0.1', async () => {
  try {
    const { port } = server.address();
    const [a, b] = await Promise.all([
      converse(port, ['var who = "a"', 'who', 'process.domain === null', '.exit']),
      converse(port, ['typeof who', '[1, 2].map((x) => x * 2)', '.exit']),
    ]);
    assert.strictEqual(a, "net> undefined\nnet> 'a'\nnet> false\nnet> ");
    assert.strictEqual(b, "net> 'undefined'\nnet> [ 2, 4 ]\nnet> ");
    assert.strictEqual(exits.length, 2);
    assert.ok(exits.includes(repl.repl), 'the first server started is the module repl');
  } catch (err) {
    process.exitCode = 1;
    console.error(err);
  }
  server.close();
});
