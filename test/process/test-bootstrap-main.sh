#!/usr/bin/env bash
# The main bootstrap runs until the first module that needs a binding whose native side is
# not built yet; that failure is an uncaught exception before the fatal-exception handler
# exists: the error and its stack are reported and the process ends with status 6, never
# with a signal. Update this once the main bootstrap completes.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$1/zelk" >"$dir/out" 2>"$dir/err" </dev/null
status=$?
grep -qE "^(TypeError|Error|ReferenceError): " "$dir/err" || {
  echo "no error report:"; cat "$dir/err"; exit 1; }
grep -q "at bootstrapZelkJSCore (internal/bootstrap/zelk.js" "$dir/err" || {
  echo "not stopped in the main bootstrap:"; cat "$dir/err"; exit 1; }
[ "$status" -eq 6 ] || { echo "exit status $status, expected 6"; cat "$dir/err"; exit 1; }
