#!/usr/bin/env bash
# zelk's client with a keep-alive agent against Python's http.server on 127.0.0.1, serving a
# temporary directory: files byte for byte over one reused connection, a missing file, and a
# server that closes after each answer (HTTP/1.0).
source "$(dirname "$0")/common.sh"

mkdir -p "$dir/www/sub"
head -c 1500000 /dev/urandom >"$dir/www/big.bin"
printf 'hello from python\n' >"$dir/www/hello.txt"
printf 'nested\n' >"$dir/www/sub/inner.txt"

cat >"$dir/client.js" <<'JS'
'use strict';
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const path = require('path');
const [port, root, version] = process.argv.slice(2);
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

const sockets = new Set();
function get(urlPath) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: urlPath, agent }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => resolve({ res, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.on('socket', (socket) => sockets.add(socket));
  });
}

(async () => {
  for (const file of ['hello.txt', 'big.bin', 'sub/inner.txt', 'big.bin', 'hello.txt']) {
    const { res, body } = await get(`/${file}`);
    assert.strictEqual(res.statusCode, 200, file);
    assert(body.equals(fs.readFileSync(path.join(root, file))), `${file} differs`);
  }
  // HTTP/1.1 keeps the one connection; HTTP/1.0 closes it after every answer.
  const expected = version === 'HTTP/1.1' ? 1 : 5;
  assert.strictEqual(sockets.size, expected, `${sockets.size} connections for 5 requests`);
  // Python closes the connection after an error page.
  const missing = await get('/nothing-here');
  assert.strictEqual(missing.res.statusCode, 404);
  const listing = await get('/sub/');
  assert(/inner\.txt/.test(listing.body.toString()), 'directory listing');
  agent.destroy();
  console.log('ok');
})().catch((e) => {
  console.error(e.stack);
  process.exit(1);
});
JS

for version in HTTP/1.1 HTTP/1.0; do
  rm -f "$dir/py.out"
  python3 -u -m http.server --bind 127.0.0.1 --protocol "$version" --directory "$dir/www" 0 \
    >"$dir/py.out" 2>&1 &
  py_pid=$!
  port=
  for _ in $(seq 1 1000); do
    port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$dir/py.out" | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$py_pid" 2>/dev/null || break
    sleep 0.01
  done
  if [ -z "$port" ]; then
    fail "$version: http.server did not start: $(cat "$dir/py.out")"
    kill "$py_pid" 2>/dev/null
    continue
  fi
  result=$(timeout 60 "$out/zelk-test" "$dir/client.js" "$port" "$dir/www" "$version" 2>&1)
  [ "$result" = "ok" ] || fail "$version: $result"
  kill "$py_pid"
  wait "$py_pid" 2>/dev/null
done
[ "$failures" -eq 0 ] || exit 1
exit 0
