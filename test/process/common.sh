# Sourced by the process tests with the build directory as $1: $out is that directory, $dir a
# temporary directory that is the working directory and goes away at exit, and fail() counts a
# failure and says what it was.
set -uo pipefail
out="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs the runtime on a server script (with its arguments) that writes its port to the file
# "port" in the working directory; sets server_pid, and base to http://127.0.0.1:<port>.
start_port_server() {
  "$out/zelk-test" "$@" >"$dir/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 1000); do
    [ -s "$dir/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.01
  done
  [ -s "$dir/port" ] || { cat "$dir/server.out"; echo "the server did not start"; exit 1; }
  base="http://127.0.0.1:$(cat "$dir/port")"
}

# Waits up to $2 hundredths of a second for process $1 to end; false while it still runs.
wait_gone() {
  for _ in $(seq 1 "$2"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.01
  done
  ! kill -0 "$1" 2>/dev/null
}

# Waits up to ten seconds for the server of start_port_server to exit by itself.
wait_server_exit() {
  if ! wait_gone "$server_pid" 1000; then
    kill "$server_pid"
    fail "the server did not exit after close()"
  fi
  wait "$server_pid" || fail "server exit status $?"
}
