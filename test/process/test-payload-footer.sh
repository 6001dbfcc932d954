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

# Every case is the shipped file (zelk-wat: the runtime's file, zelk, then a payload) cut after
# some bytes, with some bytes of its own after them. The runtime's file is large, so one copy
# takes each case in turn, cut shorter each time: <name> <where it is cut: "wat" or "base",
# less a number of bytes> <python expression of what follows, given footer(), base (the
# runtime's length) and tail (the shipped file's last 32 bytes)>.
cases=(
  truncated-footer 'wat 5' 'b""'
  no-sentinel 'wat 32' 'b"<ovix~~sentinel!" + tail[16:]'
  no-footer 'base 0' 'b""'
  negative-code 'base 0' 'b"x" + footer(-1, 0)'
  negative-resources 'base 0' 'b"x" + footer(1, -1)'
  fractional 'base 0' 'b"x" + footer(0.5, 0)'
  not-a-number 'base 0' 'b"x" + footer(float("nan"), 0)'
  infinite 'base 0' 'b"x" + footer(float("inf"), 0)'
  larger-than-file 'base 0' 'b"x" + footer(base + 100, 0)'
  sum-larger-than-file 'base 0' 'b"x" + footer(base, base)'
)
base=$(stat -c %s "$out/zelk")
wat=$(stat -c %s "$out/zelk-wat")
if ! cmp -s -n "$base" "$out/zelk" "$out/zelk-wat"; then
  echo "FAIL: zelk-wat does not start with zelk"
  exit 1
fi
# What follows the cut in each case, made in one go: <dir>/add.<case number>.
python3 - "$out/zelk-wat" "$base" "$dir" "${cases[@]}" <<'PY' || exit 1
import struct, sys
with open(sys.argv[1], "rb") as f:
    f.seek(-32, 2)
    tail = f.read()
base = int(sys.argv[2])
def footer(code, res):
    return b"<ovix~~sentinel>" + struct.pack("<dd", code, res)
for number, expression in enumerate(sys.argv[6::3]):
    with open(f"{sys.argv[3]}/add.{number * 3}", "wb") as f:
        f.write(eval(expression))
PY
cp "$out/zelk-wat" "$dir/exe"
chmod 755 "$dir/exe"

for ((i = 0; i < ${#cases[@]}; i += 3)); do
  name=${cases[i]}
  read -r from less <<<"${cases[i + 1]}"
  [ "$from" = wat ] && length=$((wat - less)) || length=$((base - less))
  truncate -s "$length" "$dir/exe" && cat "$dir/add.$i" >>"$dir/exe" || exit 1
  timeout 20 "$dir/exe" >"$dir/out" 2>"$dir/err" </dev/null
  code=$?
  if [ "$code" != 1 ] || ! grep -q "Invalid Ovix binary" "$dir/err"; then
    echo "FAIL: $name: exit code $code"
    sed 's/^/  /' "$dir/err" | head -5
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ]
