#!/usr/bin/env bash
# Runs every benchmark: the native bench executables the build put in <build dir>/bench, then
# the script benchmarks under bench/ in the test runner (the runtime with a payload that runs
# the script named after it). Benchmarks are not tests: a failing one is reported, the rest run.
#
#   tools/run-benchmarks.sh <build dir>
set -u
out="$(cd "${1:?usage: run-benchmarks.sh <build dir>}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0

for exe in "$out"/bench/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" || { echo "!! $(basename "$exe") failed"; status=1; }
done

# The test runner: the runtime with a payload that runs the script named after it.
runner=("$out/zelk-test")
shopt -s nullglob
for script in "$root"/bench/*.js "$root"/bench/*/*.js; do
  echo "== bench/${script#"$root"/bench/}"
  (cd "$root" && "${runner[@]}" "$script") || { echo "!! ${script#"$root"/} failed"; status=1; }
done
exit $status
