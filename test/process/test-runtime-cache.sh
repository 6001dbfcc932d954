#!/usr/bin/env bash
# The cache of the shared objects the shipped file carries: eight first starts at once in an
# empty cache all run and leave exactly the files; a cached file that was changed is never
# loaded (and is written again); a folder of another user's, or one that others may write, is
# not used; without a writable home the file still runs, from memory.
source "$(dirname "$0")/common.sh"
lib=libzelk-runtime.so
files="libmozjs-102.so.0 libz.so.1 $lib"

# Where the running runtime library was loaded from: its file, or "memory".
cat >"$dir/where.js" <<'EOF'
const maps = require('fs').readFileSync('/proc/self/maps', 'latin1').split('\n');
const line = maps.find((l) => l.includes('libzelk-runtime.so'));
console.log(line.includes('/memfd:') ? 'memory' : line.slice(line.indexOf('/')));
EOF
# where <expected> <environment...>: runs where.js with that environment alone.
where() {
  local expected=$1
  shift
  local got
  got=$(env -i PATH="$PATH" "$@" "$out/zelk-test" "$dir/where.js" 2>"$dir/err")
  [ "$got" = "$expected" ] || fail "$*: loaded from '$got', not '$expected' $(head -3 "$dir/err")"
  [ -s "$dir/err" ] && fail "$*: printed on standard error: $(head -3 "$dir/err")"
}
folder_of() { echo "$1/zelk/$(ls "$1/zelk")"; }

# Eight first starts at once.
cache="$dir/eight"
mkdir "$cache"
pids=()
for i in 1 2 3 4 5 6 7 8; do
  env XDG_CACHE_HOME="$cache" "$out/zelk-wat" >"$dir/wat$i" 2>&1 &
  pids+=($!)
done
for i in 1 2 3 4 5 6 7 8; do
  wait "${pids[$((i - 1))]}" || fail "start $i of eight: exit status $?"
  [ "$(cat "$dir/wat$i")" = wat ] || fail "start $i of eight printed: $(head -3 "$dir/wat$i")"
done
folder=$(folder_of "$cache")
hash=$(basename "$folder")
[ "$(ls -A "$folder" | sort | tr '\n' ' ')" = ".verified $files " ] ||
  fail "the cache folder holds: $(ls -A "$folder" | tr '\n' ' ')"
for f in "$cache/zelk" "$folder"; do
  [ "$(stat -c %a "$f")" = 700 ] || fail "$f has mode $(stat -c %a "$f")"
done
cmp -s "$folder/$lib" "$out/$lib" || fail "the cached runtime library differs from the build's"
where "$folder/$lib" XDG_CACHE_HOME="$cache"

# A changed file is never loaded: a library whose loading would say so takes its place (same
# size, same modification time) in each way a file can change; the next start writes the
# carried one again and loads that.
printf '#include <unistd.h>\n__attribute__((constructor)) static void said(void) {
  write(2, "changed file loaded\\n", 20); }\n' >"$dir/changed.c"
cc -shared -fPIC -o "$dir/changed.so" "$dir/changed.c" || fail "cannot build the changed library"
truncate -s "$(stat -c %s "$out/$lib")" "$dir/changed.so"
for how in in-place renamed truncated link; do
  case $how in
    in-place)
      chmod u+w "$folder/$lib"
      cat "$dir/changed.so" >"$folder/$lib"
      touch -r "$out/$lib" "$folder/$lib" ;;
    renamed)
      cp "$dir/changed.so" "$folder/new" && chmod 500 "$folder/new"
      touch -r "$folder/$lib" "$folder/new" && mv "$folder/new" "$folder/$lib" ;;
    truncated) truncate -s 4096 "$folder/$lib" ;;
    link) rm "$folder/$lib" && ln -s "$dir/changed.so" "$folder/$lib" ;;
  esac
  where "$folder/$lib" XDG_CACHE_HOME="$cache"
  cmp -s "$folder/$lib" "$out/$lib" || fail "$how: the runtime library was not written again"
done

# A file whose carried copy of the runtime library was damaged says so and stops: loading that
# copy from memory would run the damage.
python3 - "$out/zelk-wat" "$out/$lib" "$dir/damaged" <<'PY'
import os, sys
exe = bytearray(open(sys.argv[1], "rb").read())
library = open(sys.argv[2], "rb").read()
at = exe.find(library)
assert at > 0
exe[at + len(library) // 2] ^= 1
open(sys.argv[3], "wb").write(exe)
os.chmod(sys.argv[3], 0o755)
PY
env XDG_CACHE_HOME="$dir/damaged-cache" "$dir/damaged" >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" -eq 1 ] || fail "a damaged file: exit status $status"
grep -qx "zelk: this executable is damaged: its copy of $lib does not match its hash" "$dir/err" ||
  fail "a damaged file said: $(head -3 "$dir/err")"
[ -z "$(find "$dir/damaged-cache" -name "*$lib*")" ] || fail "a damaged file left its copy in the cache"
rm -f "$dir/damaged"

# Folders that may not be used: nothing in them is loaded or changed.
for case in "hash folder of another user" "zelk folder of another user" \
  "hash folder writable by its group" "zelk folder writable by others"; do
  cache="$dir/refused"
  rm -rf "$cache"
  cp -a "$dir/eight" "$cache"
  folder=$(folder_of "$cache")
  case $case in
    "hash folder of another user") chown -R 65534:65534 "$folder" ;;
    "zelk folder of another user") chown 65534:65534 "$cache/zelk" ;;
    "hash folder writable by its group") chmod 770 "$folder" ;;
    "zelk folder writable by others") chmod 707 "$cache/zelk" ;;
  esac
  before=$(ls -lAR --time-style=full-iso "$cache")
  where memory XDG_CACHE_HOME="$cache"
  [ "$(ls -lAR --time-style=full-iso "$cache")" = "$before" ] || fail "$case: the cache was changed"
done

# No writable home, or none at all: the file runs from memory. A relative XDG_CACHE_HOME is
# ignored, as the convention asks.
where memory HOME=/nonexistent/home
where memory
where memory XDG_CACHE_HOME=relative HOME=/nonexistent/home
mkdir "$dir/home"
where "$dir/home/.cache/zelk/$hash/$lib" XDG_CACHE_HOME=relative HOME="$dir/home"
[ "$failures" -eq 0 ]
