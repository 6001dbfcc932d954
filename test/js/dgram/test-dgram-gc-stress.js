// Datagrams echoed between two sockets under the collector's stress mode: the bytes of each
// send are held only by its request while the collector runs, and each received Buffer owns a
// copy of its bytes, made before the next datagram is read into the same block, and its sender
// is made by script from the parts the handle passes. Small buffers (kept inside their objects)
// and large ones, single and in lists, must come back intact.
// Env: ZELK_GC_STRESS=1
'use strict';
const assert = require('assert');
const dgram = require('dgram');

const ROUNDS = 150;

function pattern(round, length) {
  const buf = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) buf[i] = (round * 31 + i * 7) & 0xff;
  return buf;
}

// The message of one round: its size and shape vary with the round.
function message(round) {
  const length = 1 + (round * 97) % 3000;
  if (round % 3 === 0) return pattern(round, length);
  // A list of pieces of at most 64 bytes.
  const whole = pattern(round, length);
  const pieces = [];
  for (let at = 0; at < length; at += 64) pieces.push(Buffer.from(whole.slice(at, at + 64)));
  if (round % 3 === 2) pieces.push('');
  return pieces;
}

const echo = dgram.createSocket('udp4');
echo.on('message', (msg, rinfo) => echo.send(msg, rinfo.port, rinfo.address));
echo.bind(0, '127.0.0.1', () => {
  const client = dgram.createSocket('udp4');
  let round = 0;
  let garbage = [];
  const next = () => {
    const withCallback = round % 2 === 0;
    client.send(message(round), echo.address().port, '127.0.0.1',
                withCallback ? (err) => assert.ifError(err) : undefined);
  };
  client.on('message', (msg) => {
    const want = pattern(round, 1 + (round * 97) % 3000);
    assert.ok(msg.equals(want), `round ${round} came back intact`);
    // Work for the collector between rounds.
    garbage.push(new Array(50).fill({ round }));
    if (garbage.length > 20) garbage = [];
    if (++round === ROUNDS) {
      client.close();
      echo.close();
      return;
    }
    next();
  });
  client.bind(0, '127.0.0.1', next);
});
process.on('exit', () => assert.strictEqual(echo._handle, null));
