#!/usr/bin/env bash
# A server does not grow as connections come and go, and gives memory back after a load.
# - Churn: connections opened and closed one request each against an h2c server, an h2 (TLS)
#   server and an HTTPS server, and peers that open an h2c session and never send a frame or
#   that send garbage (to the h2c and to the TLS server). The server's resident size, measured
#   after every 1,000, stays under MARK times its size after the first 1,000, with no
#   collection asked for: what a closed connection leaves must be freed when it closes or be
#   told to the collector early enough.
# - Give-back: after a thousand h2c sessions at once have ended, the resident size is back
#   under twice what it was before the load within 5 s.
# The default counts and mark are the CI's share (some three minutes on a busy machine):
# before sessions told the collector of their native memory and its schedule was tightened,
# every churn here ended well above its mark (h2c 7x, h2 2.9x, HTTPS 2.5x) and the give-back
# stayed at the load's size.
# The full-size check, which takes many minutes, is
#   test-server-memory.sh BUILD_DIR 100000 20000 50000 4000 3
#   (h2c, h2 and HTTPS connections, bad peers of each kind, mark).
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
for tool in h2load openssl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done
h2c_count=${2:-8000}
h2_count=${3:-4000}
https_count=${4:-12000}
bad_count=${5:-4000}
mark=${6:-2}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
  -days 2 -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null || { echo "no certificate"; exit 1; }

cat >"$dir/server.js" <<'JS'
'use strict';
// The server of one mode (h2c, h2 over TLS, https), answering "hello world".
const fs = require('fs');
const mode = process.argv[2];
const tls = { key: fs.readFileSync('key.pem'), cert: fs.readFileSync('cert.pem') };
const onStream = (stream) => {
  stream.respond({ 'content-type': 'text/plain' });
  stream.end('hello world');
};
const server = mode === 'h2c' ? require('http2').createServer().on('stream', onStream) :
  mode === 'h2' ? require('http2').createSecureServer(tls).on('stream', onStream) :
    require('https').createServer(tls, (req, res) => res.end('hello world'));
// Bad peers end their sessions with errors: those are no news here.
server.on('sessionError', () => {});
server.listen(0, '127.0.0.1', () => fs.writeFileSync('port', String(server.address().port)));
JS

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }

start_server() {
  rm -f "$dir/port"
  start_port_server "$dir/server.js" "$1"
  port=$(cat "$dir/port")
}

stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null
}

# churn SERVER_MODE PEER_MODE:COUNT...: after the first 1,000 connections of the first peer
# mode, the resident size is measured after every 1,000 more; the largest must stay under
# $mark times the first measure.
churn() {
  local mode=$1 first="" largest=0 spec peer count n size started=$SECONDS
  shift
  start_server "$mode"
  for spec in "$@"; do
    peer=${spec%%:*}
    count=${spec#*:}
    while [ "$count" -gt 0 ]; do
      n=$((count < 1000 ? count : 1000))
      python3 "$here/connection_churn.py" "$peer" "$port" "$n" >"$dir/churn.out" 2>&1 ||
        { fail "$mode server, $peer peers: $(cat "$dir/churn.out")"; stop_server; return; }
      count=$((count - n))
      size=$(rss)
      if [ -z "$first" ]; then
        first=$size
      elif [ "$size" -gt "$largest" ]; then
        largest=$size
      fi
    done
  done
  echo "$mode server: $((first / 1024)) MiB after the first 1,000, at most $((largest / 1024)) MiB after ($((SECONDS - started)) s)"
  # In hundredths, to compare without floating point.
  [ $((largest * 100)) -lt $(awk "BEGIN { printf \"%d\", $first * $mark * 100 }") ] ||
    fail "$mode server grew from $first kB to $largest kB (mark ${mark}x)"
  stop_server
}

churn h2c "h2c:$h2c_count" "silent:$bad_count" "garbage:$bad_count"
churn h2 "h2:$h2_count" "garbage:$bad_count"
churn https "https:$https_count"

# Give-back: a thousand sessions at once, then idle.
if [ "$(ulimit -n)" -lt 2200 ]; then ulimit -n 2200 2>/dev/null || echo "open-file limit $(ulimit -n): give-back check skipped"; fi
if [ "$(ulimit -n)" -ge 2200 ]; then
  start_server h2c
  before=$(rss)
  result=$(h2load -n 20000 -c 1000 -m 4 "$base/" 2>&1)
  grep -q ' 20000 succeeded' <<<"$result" || fail "h2load: $(grep 'requests:' <<<"$result")"
  loaded=$(rss)
  [ "$loaded" -gt $((before * 2)) ] || fail "the load grew the server only from $before kB to $loaded kB"
  back=""
  for _ in $(seq 1 50); do
    [ "$(rss)" -lt $((before * 2)) ] && { back=1; break; }
    sleep 0.1
  done
  [ -n "$back" ] || fail "5 s after the load the server holds $(rss) kB (from $before kB, $loaded kB loaded)"
  stop_server
fi

[ "$failures" -eq 0 ] || { cat "$dir/server.out"; exit 1; }
exit 0
