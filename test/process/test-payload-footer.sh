#!/usr/bin/env bash
# An executable whose payload footer is missing, truncated or corrupt, or whose sizes are
# negative, fractional, not finite or larger than the file, ends with the uncaught
# "Invalid Ovix binary" and exit code 1: never a crash, a hang or a read outside the file.
set -uo pipefail
out="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failures=0

# make <name> <python expression of the new file's bytes, given base (runtime) and wat>
make_exe() {
  python3 - "$out/zelk" "$out/zelk-wat" "$dir/$1" "$2" <<'PY'
import os, struct, sys
base = open(sys.argv[1], "rb").read()
wat = open(sys.argv[2], "rb").read()
def footer(code, res):
    return b"<ovix~~sentinel>" + struct.pack("<dd", code, res)
data = eval(sys.argv[4])
open(sys.argv[3], "wb").write(data)
os.chmod(sys.argv[3], 0o755)
PY
}

check() {
  local name="$1"
  make_exe "$name" "$2"
  timeout 20 "$dir/$name" >"$dir/out" 2>"$dir/err" </dev/null
  local code=$?
  if [ "$code" != 1 ] || ! grep -q "Invalid Ovix binary" "$dir/err"; then
    echo "FAIL: $name: exit code $code"
    sed 's/^/  /' "$dir/err" | head -5
    failures=$((failures + 1))
  fi
}

check no-footer 'base'
check truncated-footer 'wat[:-5]'
check no-sentinel 'wat[:-32] + b"<ovix~~sentinel!" + wat[-16:]'
check negative-code 'base + b"x" + footer(-1, 0)'
check negative-resources 'base + b"x" + footer(1, -1)'
check fractional 'base + b"x" + footer(0.5, 0)'
check not-a-number 'base + b"x" + footer(float("nan"), 0)'
check infinite 'base + b"x" + footer(float("inf"), 0)'
check larger-than-file 'base + b"x" + footer(len(base) + 100, 0)'
check sum-larger-than-file 'base + b"x" + footer(len(base), len(base))'

[ "$failures" -eq 0 ]
