#!/usr/bin/env bash
# The main bootstrap runs until the first module that needs a binding whose native side is
# not built yet; that failure is an uncaught exception before the fatal-exception handler
# exists: the error is reported and the process ends with status 6, never a crash.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$1/zelk" >"$dir/out" 2>"$dir/err" </dev/null
status=$?
grep -q "kMaxLength is undefined" "$dir/err" || { echo "unexpected report:"; cat "$dir/err"; exit 1; }
grep -q "at setupProcessFatal (internal/bootstrap/zelk.js" "$dir/err" || {
  echo "stopped elsewhere:"; cat "$dir/err"; exit 1; }
[ "$status" -eq 6 ] || { echo "exit status $status, expected 6"; exit 1; }
