#!/usr/bin/env bash
# The packager appends code, resources and the footer; the shipped file carries the 18-byte
# entry "console.log('wat')" as its only resource.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'BASE' > "$tmp/base"
printf 'hello' > "$tmp/data.txt"
printf 'entry();' | python3 "$root/tools/package.py" --base "$tmp/base" --out "$tmp/app" \
  --resource "assets/data.txt=$tmp/data.txt"
[ -x "$tmp/app" ] || { echo "packaged file is not executable"; exit 1; }
python3 - "$tmp/app" "$1/zelk-wat" <<'PY'
import json, re, struct, sys

def layout(path):
    data = open(path, "rb").read()
    assert data[-32:-16] == b"<ovix~~sentinel>", "no sentinel"
    code_size, res_size = struct.unpack("<dd", data[-16:])
    assert code_size == int(code_size) and res_size == int(res_size)
    code_start = len(data) - 32 - int(res_size) - int(code_size)
    code = data[code_start:code_start + int(code_size)].decode()
    resources = data[code_start + int(code_size):len(data) - 32]
    manifest = json.loads(re.search(r"resources: (\{.*?\}) \};", code).group(1))
    return data, code_start, manifest, resources

data, start, manifest, res = layout(sys.argv[1])
assert data[:start] == b"BASE", "base executable not kept"
assert manifest == {"./__ovix_stdin.js": [0, 8], "./assets/data.txt": [8, 5]}, manifest
assert res == b"entry();hello", res
_, _, manifest, res = layout(sys.argv[2])
assert manifest == {"./__ovix_stdin.js": [0, 18]}, manifest
assert res == b"console.log('wat')", res
PY
# Bad input is refused with one line on standard error and no file written: a key that leaves
# the application or is not a normal path to a file, a resource that does not exist, a
# directory given as a file.
refused() {
  local what=$1
  shift
  if python3 "$root/tools/package.py" --base "$tmp/base" --out "$tmp/bad" --entry-text x "$@" \
      2>"$tmp/err"; then
    echo "$what was accepted"; exit 1
  fi
  if [ "$(wc -l <"$tmp/err")" != 1 ] || ! grep -q '^package.py: ' "$tmp/err"; then
    echo "$what: not a one-line error:"; cat "$tmp/err"; exit 1
  fi
  [ ! -e "$tmp/bad" ] || { echo "$what: a file was written"; exit 1; }
}
refused "a key outside the application" --resource "../up=$tmp/data.txt"
for key in '' . ./ a/./b a//b a/ ././a; do
  refused "the key '$key'" --resource "$key=$tmp/data.txt"
done
refused "a missing resource" --resource "a=$tmp/no-such-file"
refused "a directory as a resource" --resource "a=$tmp"
refused "a missing resource folder" --resource-dir "$tmp/no-such-dir"

# A folder of resources: every regular file under it, in sorted order, under the folder's name
# or the key given.
mkdir -p "$tmp/mods/foo/lib" "$tmp/mods/bar"
printf '{"main":"lib/main.js"}' >"$tmp/mods/foo/package.json"
printf 'main' >"$tmp/mods/foo/lib/main.js"
printf 'b' >"$tmp/mods/bar/index.js"
python3 "$root/tools/package.py" --base "$tmp/base" --out "$tmp/dirs" --entry-text e \
  --resource-dir "$tmp/mods" --resource-dir "$tmp/mods/foo=pkg/foo"
# The temporary file is private: a link where a predictable name would be is left alone.
ln -s "$tmp/victim" "$tmp/dirs.tmp"
python3 "$root/tools/package.py" --base "$tmp/base" --out "$tmp/dirs" --entry-text e \
  --resource-dir "$tmp/mods" --resource-dir "$tmp/mods/foo=pkg/foo"
[ ! -e "$tmp/victim" ] || { echo "the packager wrote through a link"; exit 1; }
[ -z "$(find "$tmp" -maxdepth 1 -name '.dirs.*')" ] || { echo "a temporary file is left"; exit 1; }
python3 - "$tmp/dirs" <<'PY'
import json, re, sys
data = open(sys.argv[1], "rb").read()
code = data.decode("latin1")
manifest = json.loads(re.search(r"resources: (\{.*?\}) \};", code).group(1))
assert list(manifest) == ["./__ovix_stdin.js", "./mods/bar/index.js", "./mods/foo/lib/main.js",
                          "./mods/foo/package.json", "./pkg/foo/lib/main.js",
                          "./pkg/foo/package.json"], list(manifest)
PY
