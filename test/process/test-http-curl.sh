#!/usr/bin/env bash
# curl against a zelk HTTP server on 127.0.0.1: a file fetched and posted back byte for byte,
# an HTTP/1.0 request, Expect: 100-continue, and several URLs on one kept-alive connection.
source "$(dirname "$0")/common.sh"
command -v curl >/dev/null || { echo "curl is missing (tools/install-deps.sh installs it)"; exit 1; }

head -c 3000000 /dev/urandom >"$dir/payload"
cat >"$dir/server.js" <<'JS'
'use strict';
const http = require('http');
const fs = require('fs');
const payload = fs.readFileSync(process.argv[2]);
const server = http.createServer((req, res) => {
  res.setHeader('X-Version', req.httpVersion);
  res.setHeader('X-Expect', req.headers.expect || 'none');
  if (req.url === '/payload') return res.end(payload);
  if (req.url === '/echo') return req.pipe(res);
  if (req.url === '/quit') {
    res.end('bye');
    return server.close();
  }
  res.end(`path ${req.url}\n`);
});
server.keepAliveTimeout = 30000;
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync('port', String(server.address().port));
});
JS

start_port_server "$dir/server.js" "$dir/payload"
c() { curl --silent --show-error --max-time 20 "$@"; }

c -o "$dir/got" "$base/payload" || fail "GET failed"
cmp -s "$dir/payload" "$dir/got" || fail "GET body differs"

c -o "$dir/echo" --data-binary "@$dir/payload" -H 'Expect:' "$base/echo" || fail "POST failed"
cmp -s "$dir/payload" "$dir/echo" || fail "POST body differs"

headers=$(c --http1.0 -D - -o "$dir/old" "$base/payload") || fail "HTTP/1.0 failed"
cmp -s "$dir/payload" "$dir/old" || fail "HTTP/1.0 body differs"
grep -qi '^X-Version: 1.0' <<<"$headers" || fail "HTTP/1.0 not seen: $headers"
grep -qi '^Connection: close' <<<"$headers" || fail "HTTP/1.0 kept alive: $headers"
grep -qi 'chunked' <<<"$headers" && fail "HTTP/1.0 got a chunked body"

headers=$(c -D - -o "$dir/continued" --data-binary "@$dir/payload" \
  -H 'Expect: 100-continue' "$base/echo") || fail "Expect failed"
grep -q '^HTTP/1.1 100 Continue' <<<"$headers" || fail "no 100 Continue: $headers"
grep -qi '^X-Expect: 100-continue' <<<"$headers" || fail "Expect not seen: $headers"
cmp -s "$dir/payload" "$dir/continued" || fail "Expect body differs"

# One connection for all four: curl reports how many it opened for each.
connects=$(c -w '%{num_connects} ' -o /dev/null -o /dev/null -o /dev/null -o "$dir/last" \
  "$base/a" "$base/b" "$base/payload" "$base/c")
[ "$connects" = "1 0 0 0 " ] || fail "connections per URL: $connects"
[ "$(cat "$dir/last")" = "path /c" ] || fail "last body: $(cat "$dir/last")"

[ "$(c "$base/quit")" = "bye" ] || fail "quit"
wait_server_exit
[ "$failures" -eq 0 ] || { cat "$dir/server.out"; exit 1; }
exit 0
