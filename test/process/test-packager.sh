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
# Keys that leave the application are refused.
if python3 "$root/tools/package.py" --base "$tmp/base" --out "$tmp/bad" --entry-text x \
    --resource "../up=$tmp/data.txt" 2>/dev/null; then
  echo "a key outside the application was accepted"; exit 1
fi
