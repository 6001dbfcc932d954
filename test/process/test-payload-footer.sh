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

# The copies, <name> <python expression of its bytes, given base (runtime) and wat>: made in one
# go, since the runtime's file is large, and each removed once it has run.
cases=(
  no-footer 'base'
  truncated-footer 'wat[:-5]'
  no-sentinel 'wat[:-32] + b"<ovix~~sentinel!" + wat[-16:]'
  negative-code 'base + b"x" + footer(-1, 0)'
  negative-resources 'base + b"x" + footer(1, -1)'
  fractional 'base + b"x" + footer(0.5, 0)'
  not-a-number 'base + b"x" + footer(float("nan"), 0)'
  infinite 'base + b"x" + footer(float("inf"), 0)'
  larger-than-file 'base + b"x" + footer(len(base) + 100, 0)'
  sum-larger-than-file 'base + b"x" + footer(len(base), len(base))'
)
python3 - "$out/zelk" "$out/zelk-wat" "$dir" "${cases[@]}" <<'PY' || exit 1
import os, struct, sys
base = open(sys.argv[1], "rb").read()
wat = open(sys.argv[2], "rb").read()
def footer(code, res):
    return b"<ovix~~sentinel>" + struct.pack("<dd", code, res)
for name, expression in zip(sys.argv[4::2], sys.argv[5::2]):
    path = os.path.join(sys.argv[3], name)
    with open(path, "wb") as f:
        f.write(eval(expression))
    os.chmod(path, 0o755)
PY

check() {
  local name="$1"
  timeout 20 "$dir/$name" >"$dir/out" 2>"$dir/err" </dev/null
  local code=$?
  rm -f "$dir/$name"
  if [ "$code" != 1 ] || ! grep -q "Invalid Ovix binary" "$dir/err"; then
    echo "FAIL: $name: exit code $code"
    sed 's/^/  /' "$dir/err" | head -5
    failures=$((failures + 1))
  fi
}

for ((i = 0; i < ${#cases[@]}; i += 2)); do
  check "${cases[i]}"
done

[ "$failures" -eq 0 ]
