'use strict';
// The debugger's protocol client against a fake target on 127.0.0.1: the /json lookup and the
// upgrade, requests and answers in frames of every length form, split across reads, and the
// frames it refuses (masked, compressed, fragmented, other op codes, oversized, not JSON),
// which end the connection with the client's own texts. A 2-byte close frame ends it too.
const assert = require('assert');
const { fakeTarget, serverFrame, unmaskFrame } = require('../common/fake-inspector-target');
const Client = require('internal/deps/zelk-inspect/lib/internal/inspect_client');

const { encodeFrame } = Client;

for (const [size, form] of [[0, 0], [125, 125], [126, 126], [65535, 126], [65536, 127]]) {
  const text = 'x'.repeat(size);
  const frame = encodeFrame(text);
  const decoded = unmaskFrame(frame);
  assert.deepStrictEqual([decoded.form, decoded.length, decoded.size, decoded.text === text],
                         [form, size, frame.length, true], `a message of ${size} bytes`);
}

function withClient(options, body) {
  return fakeTarget(options).then((server) => {
    const client = new Client();
    const events = [];
    client.on('error', (err) => events.push(['error', err]));
    client.on('close', () => events.push(['close']));
    const finished = () => server.close();
    return Promise.resolve(body(client, server.address().port, events))
      .then(finished, (err) => {
        finished();
        throw err;
      });
  });
}

// Resolves once fn() is true; bounded.
function until(fn, what) {
  const deadline = Date.now() + 10000;
  return new Promise((resolve, reject) => {
    (function poll() {
      if (fn()) return resolve();
      if (Date.now() > deadline) return reject(new Error(`timed out: ${what}`));
      setTimeout(poll, 5);
    })();
  });
}

const answers = () => withClient({
  respond: ({ id, method, params }) => {
    if (method === 'Test.fail') {
      return [serverFrame(JSON.stringify({ id, error: { code: -32000, message: 'No',
                                                        data: 'detail' } }))];
    }
    if (method === 'Test.empty') return [serverFrame(JSON.stringify({ id, result: {} }))];
    const long = 'y'.repeat(200);
    return [
      serverFrame(JSON.stringify({ method: 'Test.note', params: { n: 1 } })),
      serverFrame(JSON.stringify({ id, result: { echo: params, long } })),
    ];
  },
}, (client, port, events) => {
  const notes = [];
  client.on('debugEvent', (method, params) => notes.push([method, params]));
  client.on('Test.note', (params) => notes.push(['by name', params]));
  return client.connect(port, '127.0.0.1')
    .then(() => client.callMethod('Test.echo', { a: 1 }))
    .then((result) => {
      assert.deepStrictEqual(result.echo, { a: 1 });
      assert.strictEqual(result.long.length, 200);
      assert.deepStrictEqual(notes, [['Test.note', { n: 1 }], ['by name', { n: 1 }]]);
      return client.callMethod('Test.empty');
    })
    .then((result) => {
      assert.strictEqual(result, undefined);
      return client.callMethod('Test.fail').then(() => assert.fail('resolved'), (err) => {
        assert.strictEqual(err.message, 'No - detail');
        assert.strictEqual(err.code, -32000);
      });
    })
    .then(() => {
      client.reset();
      assert.deepStrictEqual(events.map((e) => e[0]), ['close']);
      return client.callMethod('Test.echo').then(() => assert.fail('resolved'), (err) => {
        assert.strictEqual(err.message, 'Use `run` to start the app again.');
      });
    });
});

// Frames the client refuses: the text it reports (null: none, the connection just closes).
const refused = [
  ['a 2-byte close frame', Buffer.from([0x88, 0x00]), null],
  ['a masked frame', Buffer.from([0x81, 0x82, 1, 2, 3, 4, 0x7a, 0x7f]),
   'Masked server frame - not supported'],
  ['a compressed frame', Buffer.from([0xc1, 0x00]), 'Compressed frames not supported'],
  ['a fragment', Buffer.from([0x01, 0x00]), 'Only compression extension is supported'],
  ['RSV2', Buffer.from([0xa1, 0x00]), 'Only compression extension is supported'],
  ['a binary frame', Buffer.from([0x82, 0x00]), 'Unsupported op code 2'],
  ['an oversized frame', Buffer.from([0x81, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]),
   'Frame too large: over 2^53 bytes'],
  ['a frame longer than a buffer', Buffer.from([0x81, 0x7f, 0, 0, 0, 0x10, 0, 0, 0, 0]),
   `Frame too large: ${2 ** 36} bytes`],
  ['text that is not JSON', serverFrame('hello'), 'Payload does not look like JSON: hello'],
  ['broken JSON', serverFrame('{oops}'), /JSON/],
  ['a message with neither id nor method', serverFrame('{"x":1}'),
   'Unsupported response: {"x":1}'],
];

function refusedCase([what, frame, text]) {
  return withClient({ respond: () => [frame] }, (client, port, events) =>
    client.connect(port, '127.0.0.1').then(() => {
      const call = client.callMethod('Test.any').then(() => assert.fail(`${what}: resolved`),
                                                      (err) => err);
      return until(() => events.some((e) => e[0] === 'close'), what).then(() => call);
    }).then((err) => {
      assert.strictEqual(err.message, 'Use `run` to start the app again.', what);
      const errors = events.filter((e) => e[0] === 'error').map((e) => e[1]);
      if (text === null) {
        assert.strictEqual(errors.length, 0, what);
      } else {
        assert.strictEqual(errors.length, 1, what);
        if (text instanceof RegExp) {
          assert.ok(text.test(errors[0].message), `${what}: ${errors[0].message}`);
          assert.strictEqual(errors[0].string, '{oops}');
        } else {
          assert.strictEqual(errors[0].message, text, what);
        }
      }
    }));
}

function lookupFailures() {
  const cases = [
    [{ status: 500, json: 'broken' }, 'Unexpected 500: broken'],
    [{ json: 'not json' }, "Response didn't contain JSON: not json"],
    [{ badAccept: true }, /Sec-WebSocket-Accept/],
  ];
  return cases.reduce((previous, [options, text]) => previous.then(() =>
    withClient(options, (client, port) =>
      client.connect(port, '127.0.0.1').then(() => assert.fail('connected'), (err) => {
        if (text instanceof RegExp) assert.ok(text.test(err.message), err.message);
        else assert.strictEqual(err.message, text);
      }))), Promise.resolve());
}

let state = 'running';
refused.reduce((previous, entry) => previous.then(() => refusedCase(entry)), answers())
  .then(lookupFailures)
  .then(() => {
    state = 'done';
  }, (err) => {
    state = 'failed';
    // A client that hangs keeps its socket: end here, not at the test's time limit.
    console.error(err);
    process.exit(1);
  });
process.on('exit', () => assert.notStrictEqual(state, 'running', 'not all cases finished'));
