#!/usr/bin/env bash
# Runs every benchmark: the native bench executables the build put in <build dir>/bench, then
# the script benchmarks under bench/ (with the runtime, or its test runner, when it runs
# scripts, else in the engine's shell over lib/). Benchmarks are not tests: a failing one is reported, the rest run.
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
probe=$(mktemp --suffix=.js)
trap 'rm -f "$probe"' EXIT
echo 0 >"$probe"
if [ -x "$out/zelk" ] && "$out/zelk" -e 0 >/dev/null 2>&1; then
  runner=("$out/zelk")
elif [ -x "$out/zelk-test" ] && "$out/zelk-test" "$probe" >/dev/null 2>&1 </dev/null; then
  # The test runner: the runtime with a payload that runs the script named after it.
  runner=("$out/zelk-test")
elif command -v js102 >/dev/null && [ -f "$root/test/shell/harness.js" ]; then
  runner=(js102 "$root/test/shell/harness.js" "$root/lib")
fi
shopt -s nullglob
for script in "$root"/bench/*.js "$root"/bench/*/*.js; do
  echo "== bench/${script#"$root"/bench/}"
  if [ ${#runner[@]} -eq 0 ]; then
    echo "!! no script runner available"
    continue
  fi
  (cd "$root" && "${runner[@]}" "$script") || { echo "!! ${script#"$root"/} failed"; status=1; }
done
exit $status
