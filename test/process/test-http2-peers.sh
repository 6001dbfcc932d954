#!/usr/bin/env bash
# Real HTTP/2 peers on 127.0.0.1 with prior knowledge (h2c): curl and nghttp against a zelk
# server (a file fetched, posted back byte for byte, HEAD, pushes, tiny flow-control windows),
# and zelk's client against nghttpd serving a temporary directory.
source "$(dirname "$0")/common.sh"
for tool in curl nghttp nghttpd; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done

head -c 3000000 /dev/urandom >"$dir/payload"
cat >"$dir/server.js" <<'JS'
'use strict';
const http2 = require('http2');
const fs = require('fs');
const server = http2.createServer();
server.on('stream', (stream, headers) => {
  switch (headers[':path']) {
    case '/payload':
      return stream.respondWithFile(process.argv[2]);
    case '/echo':
      stream.respond({ 'x-method': headers[':method'] });
      return stream.pipe(stream);
    case '/push':
      return stream.pushStream({ ':path': '/pushed' }, (err, push) => {
        if (err) throw err;
        push.respond();
        push.end('pushed body');
        stream.respond();
        stream.end('main body');
      });
    case '/quit':
      stream.respond();
      stream.end('bye');
      return server.close();
    default:
      stream.respond({ 'x-path': headers[':path'] });
      // A HEAD request's stream has no writable side.
      if (!stream.headRequest) stream.end(`path ${headers[':path']}\n`);
  }
});
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync('port', String(server.address().port));
});
JS

start_port_server "$dir/server.js" "$dir/payload"
c() { curl --http2-prior-knowledge --silent --show-error --max-time 20 "$@"; }

c -o "$dir/got" "$base/payload" || fail "curl GET failed"
cmp -s "$dir/payload" "$dir/got" || fail "curl GET body differs"
c -o "$dir/echo" --data-binary "@$dir/payload" "$base/echo" || fail "curl POST failed"
cmp -s "$dir/payload" "$dir/echo" || fail "curl POST body differs"
headers=$(c -I "$base/somewhere") || fail "curl HEAD failed"
grep -q '^HTTP/2 200' <<<"$headers" || fail "curl HEAD: $headers"
grep -qi '^x-path: /somewhere' <<<"$headers" || fail "curl HEAD headers: $headers"

n() { timeout 30 nghttp "$@"; }
pushes=$(n -v "$base/push" 2>&1) || fail "nghttp push failed: $pushes"
grep -q 'recv PUSH_PROMISE' <<<"$pushes" || fail "no PUSH_PROMISE: $pushes"
grep -q 'pushed body' <<<"$pushes" || fail "no pushed body: $pushes"
grep -q 'main body' <<<"$pushes" || fail "no main body: $pushes"
n -d "$dir/payload" "$base/echo" >"$dir/nupload" || fail "nghttp upload failed"
cmp -s "$dir/payload" "$dir/nupload" || fail "nghttp upload body differs"
# Windows of 2^10 bytes for the stream and the connection.
n -w 10 -W 10 "$base/payload" >"$dir/nsmall" || fail "nghttp small windows failed"
cmp -s "$dir/payload" "$dir/nsmall" || fail "nghttp small-window body differs"
n -w 10 -W 10 -d "$dir/payload" "$base/echo" >"$dir/nsmallup" || fail "nghttp small-window upload failed"
cmp -s "$dir/payload" "$dir/nsmallup" || fail "nghttp small-window upload differs"

[ "$(c "$base/quit")" = "bye" ] || fail "quit"
wait_server_exit

# zelk's client against nghttpd.
mkdir "$dir/htdocs"
cp "$dir/payload" "$dir/htdocs/file"
cat >"$dir/free-port.js" <<'JS'
'use strict';
const server = require('net').createServer().listen(0, '127.0.0.1', () => {
  console.log(server.address().port);
  server.close();
});
JS
port=$("$out/zelk-test" "$dir/free-port.js")
nghttpd --no-tls -a 127.0.0.1 -d "$dir/htdocs" "$port" >"$dir/nghttpd.out" 2>&1 &
nghttpd_pid=$!
cat >"$dir/client.js" <<'JS'
'use strict';
const http2 = require('http2');
const fs = require('fs');
const assert = require('assert');
const [port, file] = process.argv.slice(2);
const expected = fs.readFileSync(file);
function get(client, path) {
  return new Promise((resolve, reject) => {
    const req = client.request({ ':path': path });
    const chunks = [];
    let status;
    req.on('response', (headers) => { status = headers[':status']; });
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => resolve([status, Buffer.concat(chunks)]));
    req.on('error', reject);
  });
}
(function attempt(left) {
  const client = http2.connect(`http://127.0.0.1:${port}`);
  client.on('error', (err) => {
    // nghttpd may not listen yet (for up to 20 s on a busy machine).
    if (left > 0 && err.code === 'ECONNREFUSED') return setTimeout(attempt, 20, left - 1);
    throw err;
  });
  client.on('connect', async () => {
    const [status, body] = await get(client, '/file');
    assert.strictEqual(status, 200);
    assert(body.equals(expected), 'the file differs');
    const [missing] = await get(client, '/missing');
    assert.strictEqual(missing, 404);
    client.close();
    console.log('client ok');
  });
})(1000);
JS
result=$(timeout 60 "$out/zelk-test" "$dir/client.js" "$port" "$dir/payload" 2>&1) || fail "client: $result"
[ "$result" = "client ok" ] || fail "client said: $result"
kill "$nghttpd_pid" 2>/dev/null
wait "$nghttpd_pid" 2>/dev/null

[ "$failures" -eq 0 ] || { cat "$dir/server.out" "$dir/nghttpd.out"; exit 1; }
exit 0
