#!/usr/bin/env bash
# --trace-sync-io: a warning with the script stack for every synchronous call that blocks the
# loop, until the exit event; nothing without the option.
source "$(dirname "$0")/common.sh"

cat >"$dir/script.js" <<'SCRIPT'
const fs = require('fs');
function probe() { fs.statSync(__filename); }
probe();
process.on('exit', () => fs.statSync(__filename));
SCRIPT

"$out/zelk-test" --trace-sync-io "$dir/script.js" >/dev/null 2>"$dir/err"
# Only warning lines and frame lines, the frames with or without a function name.
if grep -vE '^\(zelk:[0-9]+\) WARNING: Detected use of sync API$' "$dir/err" |
  grep -vE '^    at (.+ \(.+:[0-9]+:[0-9]+\)|[^ ]+:[0-9]+:[0-9]+)$' | grep -q .; then
  fail "lines of another shape"
  head -20 "$dir/err"
fi
# The call in probe(), from the script's top level.
if ! grep -qF "    at probe ($dir/script.js:2:23)" "$dir/err" ||
  ! grep -qxF "    at $dir/script.js:3:1" "$dir/err"; then
  fail "no warning with the frames of probe()"
  head -20 "$dir/err"
fi
# The exit listener's call comes after the trace was switched off.
if grep -qF "script.js:4:" "$dir/err"; then
  fail "a warning was printed for the call in the exit listener"
fi

"$out/zelk-test" "$dir/script.js" >/dev/null 2>"$dir/err"
if [ -s "$dir/err" ]; then
  fail "warnings without --trace-sync-io"
  head -5 "$dir/err"
fi

[ "$failures" -eq 0 ]
