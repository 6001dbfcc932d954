# Sourced by the server memory tests after common.sh: a server of one mode (h2c, h2 over TLS,
# https) answering "hello world", and churn(), which opens and closes connections against it
# (connection_churn.py) and fails when the server's resident size grows past $mark times its
# size after the first 1,000. No collection is asked for anywhere: what a closed connection
# leaves must be freed when it closes or be told to the collector early enough.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in h2load openssl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
  -days 2 -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null || { echo "no certificate"; exit 1; }

cat >"$dir/server.js" <<'JS'
'use strict';
const fs = require('fs');
const mode = process.argv[2];
const tls = mode === 'h2c' ? {} : { key: fs.readFileSync('key.pem'), cert: fs.readFileSync('cert.pem') };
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

# The sanitizers' allocator keeps freed blocks in a quarantine of its own (up to 256 MiB), out of
# malloc's reach: a sanitizer build runs the churn, for the sanitizers' sake, but judges no size.
sanitized=
grep -q '^ZELK_SANITIZE:STRING=.' "$out/CMakeCache.txt" 2>/dev/null && sanitized=1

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
  [ -n "$sanitized" ] ||
    [ $((largest * 100)) -lt $(awk "BEGIN { printf \"%d\", $first * $mark * 100 }") ] ||
    fail "$mode server grew from $first kB to $largest kB (mark ${mark}x)"
  stop_server
}
