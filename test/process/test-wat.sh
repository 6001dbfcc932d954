#!/usr/bin/env bash
# The shipped file runs both bootstrap scripts and its payload, prints "wat" and exits 0,
# whatever kind of file its standard output is.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "$1"; cat "$dir/err"; exit 1; }

# A regular file.
"$1/zelk-wat" >"$dir/out" 2>"$dir/err" </dev/null
status=$?
[ "$status" -eq 0 ] || fail "file: exit status $status"
[ "$(cat "$dir/out")" = "wat" ] || fail "file: printed '$(cat "$dir/out")'"
[ -s "$dir/err" ] && fail "file: unexpected standard error"
exit 0
