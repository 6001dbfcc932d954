#!/usr/bin/env bash
# A process title longer than the getter's first buffer still reads back whole: the command
# line gives the title room for it.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
long=$(printf 'a%.0s' $(seq 1 3000))
cat >"$dir/title.js" <<'JS'
const title = 'x'.repeat(1500);
process.title = title;
if (process.title !== title) {
  console.error(`read back ${process.title.length} characters`);
  process.exit(1);
}
JS
cd "$dir" && "$1/zelk-test" "$dir/title.js" "$long" >"$dir/out" 2>&1 || { cat "$dir/out"; exit 1; }
