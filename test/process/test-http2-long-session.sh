#!/usr/bin/env bash
# One HTTP/2 session serves any number of streams: h2load sends 200,000 requests, ten at a
# time, on one h2c connection, and every one is answered. A stream that has closed costs its
# session nothing: before, nghttp2 kept each closed stream, charged to the session's memory
# account, and the session refused every stream after some 38,000.
source "$(dirname "$0")/common.sh"
command -v h2load >/dev/null || { echo "h2load is missing (tools/install-deps.sh installs it)"; exit 1; }

cat >"$dir/server.js" <<'JS'
'use strict';
const http2 = require('http2');
const fs = require('fs');
const server = http2.createServer();
server.on('stream', (stream) => {
  stream.respond({ 'content-type': 'text/plain' });
  stream.end('hello world');
});
server.listen(0, '127.0.0.1', () => fs.writeFileSync('port', String(server.address().port)));
JS

start_port_server "$dir/server.js"
result=$(h2load -n 200000 -c 1 -m 10 "$base/" 2>&1)
grep -q ' 200000 succeeded, 0 failed' <<<"$result" || fail "200,000 requests on one session: $(grep 'requests:' <<<"$result")"
kill "$server_pid"
wait "$server_pid" 2>/dev/null

[ "$failures" -eq 0 ] || { cat "$dir/server.out"; exit 1; }
exit 0
