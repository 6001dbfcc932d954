#!/usr/bin/env bash
# dgram against a peer that is not zelk: a small python3 UDP echo on 127.0.0.1 that also sends
# an empty datagram, every byte value, and the largest IPv4 datagram. zelk gets each as bytes
# with the sender's address.
source "$(dirname "$0")/common.sh"
peer_pid=
trap '[ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null; rm -rf "$dir"' EXIT

cat >"$dir/peer.py" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(30)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    data, addr = s.recvfrom(65535)
    if data == b"burst":
        for reply in (b"", bytes(range(256)), b"\xab" * 65507):
            s.sendto(reply, addr)
    elif data == b"quit":
        break
    else:
        s.sendto(data, addr)
EOF

cat >"$dir/client.js" <<'EOF'
'use strict';
const assert = require('assert');
const dgram = require('dgram');
const port = Number(process.env.PEER_PORT);
const s = dgram.createSocket('udp4');
const got = [];
s.on('message', (msg, rinfo) => {
  assert.strictEqual(rinfo.address, '127.0.0.1');
  assert.strictEqual(rinfo.port, port);
  assert.strictEqual(rinfo.size, msg.length);
  got.push(msg);
  if (got.length === 1) {
    assert.strictEqual(msg.toString(), 'echo \u00e9');
    s.send('burst', port, '127.0.0.1');
  } else if (got.length === 4) {
    assert.strictEqual(got[1].length, 0);
    assert.deepStrictEqual([...got[2]], [...Array(256).keys()]);
    assert.strictEqual(got[3].length, 65507);
    assert.ok(got[3].every((b) => b === 0xab));
    s.send('quit', port, '127.0.0.1', () => {
      s.close();
      console.log('ok');
    });
  }
});
s.send(['echo ', Buffer.from('\u00e9')], port, '127.0.0.1');
EOF

python3 "$dir/peer.py" "$dir/port" &
peer_pid=$!
for _ in $(seq 1 1000); do
  [ -s "$dir/port" ] && break
  kill -0 "$peer_pid" 2>/dev/null || break
  sleep 0.01
done
[ -s "$dir/port" ] || { echo "FAIL: the python peer did not start"; exit 1; }

PEER_PORT=$(cat "$dir/port") timeout 60 "$out/zelk-test" "$dir/client.js" >"$dir/out" 2>"$dir/err" </dev/null
status=$?
[ "$status" -eq 0 ] || fail "client exited with $status: $(cat "$dir/err")"
[ "$(cat "$dir/out")" = "ok" ] || fail "client printed: $(cat "$dir/out")"
wait "$peer_pid" || fail "the peer did not end cleanly"
peer_pid=
exit $((failures > 0))
