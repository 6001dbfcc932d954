#!/usr/bin/env bash
# Packaged applications run end to end: the application of test/process/packaged, packaged
# with tools/package.py, checks its arguments, header, virtual files and modules from the
# directory it starts in, also once moved and renamed; the loader's checks show up with
# DEBUG=ovix:require; an empty entry (no resource bytes at all) runs; and payload code of
# our own sees the header null before its write-once assignment.
set -uo pipefail
out="$1"
root=$(cd "$(dirname "$0")/../.." && pwd)
app_src="$root/test/process/packaged"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $1"
  sed 's/^/  /' "$tmp/err" | head -20
  failures=$((failures + 1))
}

resources=()
for f in lib/helper.js data/hello.txt data/empty.txt data/sub/deep.json; do
  resources+=(--resource "$f=$app_src/$f")
done
mkdir -p "$tmp/bin" "$tmp/moved"
python3 "$root/tools/package.py" --base "$out/zelk" --out "$tmp/bin/app" \
  --entry "$app_src/main.js" "${resources[@]}" --resource-dir "$app_src/zelk_modules" || exit 1

# A working directory with real entries beside the virtual ones.
make_dir() {
  mkdir -p "$1/realdir"
  printf 'real file\n' >"$1/real.txt"
  printf 'inner\n' >"$1/realdir/inner.txt"
  printf "module.exports = 'real';\n" >"$1/real-module.js"
  # A package of the same name on disk: the packaged one is found first.
  mkdir -p "$1/zelk_modules/foo"
  printf '{ "main": "not-packaged.js" }\n' >"$1/zelk_modules/foo/package.json"
  cp "$app_src/main.js" "$1/main-copy.js"
}

# run <name> <directory> <executable> [environment...]: expects "ok" and exit code 0.
run_app() {
  local name=$1 dir=$2 exe=$3
  shift 3
  (cd "$dir" && env "$@" "$exe" --no-deprecation one --two >"$tmp/out" 2>"$tmp/err" </dev/null)
  local status=$?
  if [ "$status" -ne 0 ] || [ "$(cat "$tmp/out")" != ok ]; then
    fail "$name: exit code $status, output '$(cat "$tmp/out")'"
    return 1
  fi
}

make_dir "$tmp/run"
if run_app plain "$tmp/run" "$tmp/bin/app" -u DEBUG; then
  [ -s "$tmp/err" ] && fail "plain: unexpected standard error"
fi

# The payload is found from the file's end, wherever the file lives and whatever its name;
# resources appear under the directory the application starts in.
mv "$tmp/bin/app" "$tmp/moved/renamed"
make_dir "$tmp/elsewhere"
# A worker id in the environment without a channel to a master: the application still runs.
run_app moved "$tmp/elsewhere" "$tmp/moved/renamed" -u DEBUG ZELK_UNIQUE_ID=7

if run_app debug "$tmp/run" "$tmp/moved/renamed" DEBUG=x,OVIX:REQUIRE; then
  d="$tmp/run"
  for line in "stat     (hit)              $d/__ovix_stdin.js   0" \
              "stat dir (hit)              $d/lib   1" \
              "stat     (hit)              $d/lib/helper.js   0" \
              "stat          (miss)        $d/real-module.js   0" \
              "stat                 (fail) $d/data/missing   -2"; do
    grep -qxF "[ovix] - $line" "$tmp/err" || fail "debug: no line '[ovix] - $line'"
  done
  grep -v '^\[ovix\] - ' "$tmp/err" | grep -q . && fail "debug: other standard error"
fi

# An empty entry: no resource bytes, the code sits right before the footer.
python3 "$root/tools/package.py" --base "$out/zelk" --out "$tmp/empty" --entry-text '' || exit 1
python3 - "$tmp/empty" <<'PY' || fail "empty: footer does not give a resource size of 0"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert struct.unpack("<dd", data[-16:])[1] == 0.0
PY
(cd "$tmp/run" && "$tmp/empty" >"$tmp/out" 2>"$tmp/err" </dev/null)
status=$?
[ "$status" -eq 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] || fail "empty: exit code $status"

# Payload code of our own: the header is null until its first assignment, which copies the
# given object, adds the layout and freezes it; a second assignment throws.
cat >"$tmp/code.js" <<'JS'
'use strict';
const assert = require('assert');
assert.strictEqual(process.__ovix, null);
const given = { resources: { a: [0, 3] }, blobPath: 'given', layout: 'given', extra: 1 };
process.__ovix = given;
const header = process.__ovix;
assert.notStrictEqual(header, given);
assert.deepStrictEqual(Object.keys(header).sort(), ['blobPath', 'extra', 'layout', 'resources']);
assert.strictEqual(header.resources, given.resources);
assert.strictEqual(header.blobPath, process.execPath);
assert.ok(Object.isFrozen(header) && !Object.isFrozen(header.layout));
const { contentSize, contentStart, resourceSize, resourceStart, stat } = header.layout;
assert.deepStrictEqual([contentSize, resourceSize], [CODE_SIZE, 3]);
assert.strictEqual(resourceStart, contentStart + contentSize);
assert.strictEqual(stat.size, resourceStart + resourceSize + 32);
assert.throws(() => { process.__ovix = {}; }, { message: 'This property is readonly' });
assert.strictEqual(__filename, process.execPath);
assert.strictEqual(module.filename, null);
assert.strictEqual(require.resolve('./real-module'), process.cwd() + '/real-module.js');
console.log('ok');
JS
python3 - "$out/zelk" "$tmp/code.js" "$tmp/custom" <<'PY' || exit 1
import os, struct, sys
base = open(sys.argv[1], "rb").read()
code = open(sys.argv[2], encoding="utf-8").read()
# The code's own size goes into it: pad the placeholder to a fixed width.
code = code.replace("CODE_SIZE", "%-9s" % "X")
size = len(code.encode())
code = code.replace("%-9s" % "X", "%-9d" % size).encode()
assert len(code) == size
with open(sys.argv[3], "wb") as f:
    f.write(base + code + b"abc" + b"<ovix~~sentinel>" + struct.pack("<dd", size, 3))
os.chmod(sys.argv[3], 0o755)
PY
(cd "$tmp/run" && "$tmp/custom" >"$tmp/out" 2>"$tmp/err" </dev/null)
status=$?
[ "$status" -eq 0 ] && [ "$(cat "$tmp/out")" = ok ] || fail "custom payload: exit code $status"

[ "$failures" -eq 0 ]
