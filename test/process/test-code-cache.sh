#!/usr/bin/env bash
# The embedded compile cache is used, and only while it belongs to this build and to the text
# it was encoded from. Copies of the runtime (no payload, so it ends with "Invalid Ovix
# binary") carry a patched runtime library (with its hash and cache folder name to match): the
# message's text in the cached stencils alone (a bare string there; the cache's copy of each
# script's text and the module table hold it quoted) shows whether the cache ran; the same text
# changed in the module table makes the entry stale, which must be compiled afresh; a changed
# engine build id in the cache makes the whole cache unusable.
set -uo pipefail
out="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
export XDG_CACHE_HOME="$tmp/cache"
"$out/zelk" >/dev/null 2>&1 </dev/null
folder=$(ls "$XDG_CACHE_HOME/zelk")

# The copies, <name> <what to patch: any of stencils, sources, engine-id>: made in one go, since
# the runtime's file is large. Each is a copy of it with the library's bytes patched where they
# lie in it, and the library's hash and cache folder name changed to match.
cases=(
  cached stencils
  stale sources
  other-build stencils,engine-id
)
python3 - "$out/zelk" "$out/libzelk-runtime.so" "$folder" "$tmp" "${cases[@]}" <<'PY' || exit 1
import hashlib, re, shutil, sys
exe_path, library_path, folder, tmp = sys.argv[1], sys.argv[2], sys.argv[3].encode(), sys.argv[4]
exe = open(exe_path, "rb").read()
library = open(library_path, "rb").read()
digest = hashlib.sha256(library).digest()
places = {}
for what, value in [("library", library), ("hash", digest), ("folder", folder)]:
    at = exe.find(value)
    assert at >= 0 and exe.find(value, at + 1) < 0, what
    places[what] = at
del exe
old, new = "Invalid Ovix binary", "Invalid Ovix binarz"
for name, whats in zip(sys.argv[5::2], sys.argv[6::2]):
    data = library
    for what in whats.split(","):
        if what == "stencils":
            # Not right after a quote: only the cached stencils hold the text so.
            bare = re.compile(b"(?<!')" + old.encode("latin1"))
            assert bare.search(data)
            data = bare.sub(new.encode("latin1"), data)
        elif what == "sources":
            assert data.count(old.encode("utf-16-le")) > 0
            data = data.replace(old.encode("utf-16-le"), new.encode("utf-16-le"))
        elif what == "engine-id":
            ids = re.findall(rb"\d+/JavaScript-C[0-9.]+/[0-9a-f]{40}", data)
            assert len(set(ids)) == 1, ids
            data = data.replace(ids[0], ids[0][:-1] + (b"0" if ids[0][-1:] != b"0" else b"1"))
    assert len(data) == len(library)
    path = f"{tmp}/{name}"
    shutil.copyfile(exe_path, path)
    shutil.copymode(exe_path, path)
    with open(path, "r+b") as f:
        # Only the pages that differ are written.
        for at in range(0, len(data), 4096):
            if data[at:at + 4096] != library[at:at + 4096]:
                f.seek(places["library"] + at)
                f.write(data[at:at + 4096])
        f.seek(places["hash"])
        f.write(hashlib.sha256(data).digest())
        f.seek(places["folder"])
        f.write(hashlib.sha256(data).hexdigest()[:32].encode())
PY

# check <name> <expected message>
check() {
  (cd "$tmp" && timeout 20 "$tmp/$1" >/dev/null 2>"$tmp/err" </dev/null)
  local status=$?
  rm -f "$tmp/$1"
  if [ "$status" -ne 1 ] || ! grep -q "^$2\$" "$tmp/err"; then
    echo "FAIL: $1: exit code $status, expected '$2'"
    sed 's/^/  /' "$tmp/err" | head -5
    failures=$((failures + 1))
  fi
}

check cached 'Invalid Ovix binarz'
check stale 'Invalid Ovix binarz'
check other-build 'Invalid Ovix binary'
[ "$failures" -eq 0 ]
