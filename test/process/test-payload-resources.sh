#!/usr/bin/env bash
# The resource table of a payload is checked before anything reads through it: an entry that is
# not two whole, non-negative byte counts inside the resource region ends the start with one
# clear reason and exit code 1, never a read of the executable's own bytes. A resource whose
# bytes are no longer all there (the executable replaced by a shorter file since it started)
# is an error, not a resource cut short or filled with zeros.
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/test/process/common.sh"

# make <file> <entry script> <JSON manifest> <resource bytes>: a payload with that very table;
# the resource bytes come first in the region, the entry after them.
make_app() {
  python3 - "$root/tools" "$out/zelk" "$@" <<'PY'
import json, os, shutil, struct, sys
sys.path.insert(0, sys.argv[1])
import package
entry = sys.argv[4].encode()
extra = sys.argv[6].encode()
manifest = dict(json.loads(sys.argv[5]), **{"./__ovix_stdin.js": [len(extra), len(entry)]})
resources = extra + entry
code = package.payload_code(manifest)
footer = package.SENTINEL + struct.pack("<dd", len(code), len(resources))
# The runtime is copied by the system (it is large, and a CI machine may be loaded).
shutil.copyfile(sys.argv[2], sys.argv[3])
with open(sys.argv[3], "ab") as f:
    f.write(code + resources + footer)
os.chmod(sys.argv[3], 0o755)
PY
}

entry="console.log(require('fs').readFileSync('a.txt', 'latin1'))"
make_app "$dir/good" "$entry" '{"./a.txt": [0, 3]}' abc
"$dir/good" >"$dir/out" 2>"$dir/err" </dev/null
[ "$(cat "$dir/out")" = abc ] || fail "good table: $(cat "$dir/out" "$dir/err")"

# check <name> <JSON manifest> <key named in the reason>
check() {
  make_app "$dir/$1" "$entry" "$2" abc
  timeout 20 "$dir/$1" >"$dir/out" 2>"$dir/err" </dev/null
  local code=$?
  local reason="Invalid Ovix binary: the resource \"$3\" lies outside the resource region"
  if [ "$code" != 1 ] || [ -s "$dir/out" ] || ! grep -qxF "$reason" "$dir/err"; then
    fail "$1: exit code $code"
    sed 's/^/  /' "$dir/out" "$dir/err" | head -8
  fi
  rm -f "$dir/$1"
}
# (Each case is a copy of the runtime: a few cover every test the table gets.)
check negative-offset '{"./a.txt": [-40, 3]}' ./a.txt
check fractional '{"./b": [0, 1], "./a.txt": [0.5, 1]}' ./a.txt
check past-the-region '{"./a.txt": [1, 100000]}' ./a.txt
check huge '{"./a.txt": [9007199254740991, 1]}' ./a.txt
check not-a-pair-of-numbers '{"./a.txt": ["0"]}' ./a.txt

# Replaced by a copy cut short while running: each way of reading the resource says so.
cat >"$dir/replace.js" <<'EOF'
const assert = require('assert');
const fs = require('fs');
const { resourceStart } = process.__ovix.layout;
const short = process.execPath + '.short';
fs.copyFileSync(process.execPath, short);
fs.truncateSync(short, resourceStart + 1);
fs.renameSync(short, process.execPath);
const readShort = { code: 'EIO', syscall: 'read', path: 'a.txt', message: "EIO: i/o error, read 'a.txt'" };
assert.throws(() => fs.readFileSync('a.txt'), readShort);
const seen = [];
fs.readFile('a.txt', (err) => {
  assert.throws(() => { throw err; }, readShort);
  seen.push('readFile');
});
fs.createReadStream('a.txt').on('data', () => {}).on('error', (err) => {
  assert.throws(() => { throw err; }, readShort);
  seen.push('stream');
});
process.on('exit', () => {
  assert.deepStrictEqual(seen.sort(), ['readFile', 'stream']);
  console.log('ok');
});
EOF
make_app "$dir/replaced" "$(cat "$dir/replace.js")" '{"./a.txt": [0, 100]}' "$(printf 'x%.0s' {1..100})"
"$dir/replaced" >"$dir/out" 2>"$dir/err" </dev/null
[ "$(cat "$dir/out")" = ok ] || { fail "replaced executable"; sed 's/^/  /' "$dir/err" | head -20; }

[ "$failures" -eq 0 ]
