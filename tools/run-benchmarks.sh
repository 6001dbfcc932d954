#!/usr/bin/env bash
# Runs every benchmark: the native bench executables the build put in <build dir>/bench, then
# the script benchmarks under bench/ (with the runtime when it runs scripts, else in the
# engine's shell over lib/; a script whose first line is "// bench: runtime" needs the real
# bindings and runs in the test runner). Benchmarks are not tests: a failing one is reported,
# the rest run.
#
#   tools/run-benchmarks.sh <build dir>
set -u
out="${1:?usage: run-benchmarks.sh <build dir>}"
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0

for exe in "$out"/bench/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" || { echo "!! $(basename "$exe") failed"; status=1; }
done

runner=()
if [ -x "$out/zelk" ] && "$out/zelk" -e 0 >/dev/null 2>&1; then
  runner=("$out/zelk")
elif command -v js102 >/dev/null && [ -f "$root/test/shell/harness.js" ]; then
  runner=(js102 "$root/test/shell/harness.js" "$root/lib")
fi
shopt -s nullglob
for script in "$root"/bench/*.js "$root"/bench/*/*.js; do
  echo "== bench/${script#"$root"/bench/}"
  run=("${runner[@]}")
  if [ "$(head -n 1 "$script")" = "// bench: runtime" ]; then
    run=()
    [ -x "$out/zelk-test" ] && run=("$out/zelk-test")
  fi
  if [ ${#run[@]} -eq 0 ]; then
    echo "!! no script runner available"
    continue
  fi
  (cd "$root" && "${run[@]}" "$script") || { echo "!! ${script#"$root"/} failed"; status=1; }
done
exit $status
