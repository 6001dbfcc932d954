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

# check <name> <expected message> <what to patch: any of stencils, sources, engine-id>
check() {
  python3 - "$out/zelk" "$out/libzelk-runtime.so" "$folder" "$tmp/$1" "${@:3}" <<'PY' || exit 1
import hashlib, os, re, sys
exe = open(sys.argv[1], "rb").read()
library = open(sys.argv[2], "rb").read()
folder = sys.argv[3].encode()
data = library
old, new = "Invalid Ovix binary", "Invalid Ovix binarz"
for what in sys.argv[5:]:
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
for before, after in [(library, data), (hashlib.sha256(library).digest(), hashlib.sha256(data).digest()),
                      (folder, hashlib.sha256(data).hexdigest()[:32].encode())]:
    assert exe.count(before) == 1 and len(before) == len(after)
    exe = exe.replace(before, after)
open(sys.argv[4], "wb").write(exe)
os.chmod(sys.argv[4], 0o755)
PY
  (cd "$tmp" && timeout 20 "$tmp/$1" >/dev/null 2>"$tmp/err" </dev/null)
  local status=$?
  if [ "$status" -ne 1 ] || ! grep -q "^$2\$" "$tmp/err"; then
    echo "FAIL: $1: exit code $status, expected '$2'"
    sed 's/^/  /' "$tmp/err" | head -5
    failures=$((failures + 1))
  fi
}

check cached 'Invalid Ovix binarz' stencils
check stale 'Invalid Ovix binarz' sources
check other-build 'Invalid Ovix binary' stencils engine-id
[ "$failures" -eq 0 ]
