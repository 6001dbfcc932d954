#!/usr/bin/env bash
# The shipped file runs both bootstrap scripts and its payload, prints "wat" and exits 0,
# whatever kind of file its standard output is: a regular file, a pipe or a terminal.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "$1"; cat "$dir/err"; exit 1; }

"$1/zelk-wat" >"$dir/out" 2>"$dir/err" </dev/null
status=$?
[ "$status" -eq 0 ] || fail "file: exit status $status"
[ "$(cat "$dir/out")" = "wat" ] || fail "file: printed '$(cat "$dir/out")'"
[ -s "$dir/err" ] && fail "file: unexpected standard error"

printed=$("$1/zelk-wat" 2>"$dir/err" </dev/null | cat)
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || fail "pipe: exit status $status"
[ "$printed" = "wat" ] || fail "pipe: printed '$printed'"

# A terminal: script(1) gives the program one; the terminal turns the line end into CR LF.
if command -v script >/dev/null; then
  script -qec "$1/zelk-wat" /dev/null </dev/null >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" -eq 0 ] || fail "terminal: exit status $status"
  [ "$(tr -d '\r' <"$dir/out")" = "wat" ] || fail "terminal: printed '$(cat -v "$dir/out")'"
fi
exit 0
