#!/usr/bin/env bash
# Under an address-space limit (ulimit -v) the runtime either runs the application (without
# the engine's compilers when their code reservation does not fit beside the rest) or ends at
# once with one line on standard error and exit code 1: never a crash.
source "$(dirname "$0")/common.sh"

# The sanitizers' shadow memory alone is far beyond any such limit.
if grep -q '^ZELK_SANITIZE:STRING=.' "$out/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: a sanitizer build cannot run under an address-space limit"
  exit 77
fi

cat >"$dir/app.js" <<'EOF'
const http = require('http');
const wasm = typeof WebAssembly === 'object' ? 'wasm' : 'no wasm';
const server = http.createServer((req, res) => res.end(/a(b+)c/.exec(req.url)[1]));
server.listen(0, '127.0.0.1', () => {
  http.get({ host: '127.0.0.1', port: server.address().port, path: '/abbbc' }, (res) => {
    res.on('data', (d) => console.log(`${d} ${wasm}`));
    res.on('end', () => server.close());
  });
});
EOF

# run <limit in KiB> <expected standard output, or "" for the one-line refusal>
run() {
  local limit=$1 want=$2
  (ulimit -v "$limit" && exec "$out/zelk-test" "$dir/app.js") >"$dir/out" 2>"$dir/err" </dev/null
  local code=$?
  if [ -n "$want" ]; then
    [ "$code" -eq 0 ] && [ "$(cat "$dir/out")" = "$want" ] ||
      fail "ulimit -v $limit: exit code $code, output '$(cat "$dir/out")', $(head -3 "$dir/err")"
  else
    [ "$code" -eq 1 ] && [ "$(wc -l <"$dir/err")" -eq 1 ] && [ ! -s "$dir/out" ] &&
      grep -q '^zelk: .*ulimit -v' "$dir/err" ||
      fail "ulimit -v $limit: exit code $code, stderr $(head -3 "$dir/err")"
  fi
}

run $((4 * 1024 * 1024)) "bbb wasm"
run $((2 * 1024 * 1024)) "bbb no wasm"
run $((1024 * 1024)) "bbb no wasm"
run $((256 * 1024)) "bbb no wasm"
run $((200 * 1024)) ""
# Where the carried files no longer fit beside the executable (below the size of the file itself
# the system cannot start it at all: exec fails in the kernel).
run $((128 * 1024)) ""

[ "$failures" -eq 0 ]
