#!/usr/bin/env bash
# Workers of a packaged application load their script and require from the payload's
# read-only virtual files as the main thread does: the application of
# test/process/packaged-worker keeps its worker script, a module and a data file as resources
# only, and runs from an empty directory.
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/test/process/common.sh"
app_src="$root/test/process/packaged-worker"

mkdir -p bin run
python3 "$root/tools/package.py" --base "$out/zelk" --out bin/app --entry "$app_src/main.js" \
  --resource "worker.js=$app_src/worker.js" --resource "lib/shared.js=$app_src/lib/shared.js" \
  --resource "lib/data.txt=$app_src/lib/data.txt" || exit 1

(cd run && timeout 60 ../bin/app --experimental-worker >../out.txt 2>../err.txt </dev/null)
status=$?
[ "$status" -eq 0 ] || fail "exit code $status: $(cat err.txt)"
[ "$(cat out.txt)" = ok ] || fail "output '$(cat out.txt)'"
[ -s err.txt ] && fail "standard error: $(cat err.txt)"
[ -z "$(ls run)" ] || fail "files appeared in the working directory: $(ls run)"

exit $((failures > 0))
