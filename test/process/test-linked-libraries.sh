#!/usr/bin/env bash
# The shipped files need nothing but the C and C++ runtime libraries, and the shared objects
# they carry need nothing else but each other: every symbol of those resolves when all are bound
# at once. Child processes get the environment as it was, with nothing added for the loader.
source "$(dirname "$0")/common.sh"
allowed=" libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6 ld-linux-x86-64.so.2 "
# A sanitizer build needs the sanitizers' runtimes besides.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -Ev '^lib(a|ub|l|t)san\.so'; }

for exe in zelk zelk-wat zelk-test; do
  for lib in $(needed "$out/$exe"); do
    [[ "$allowed" == *" $lib "* ]] || fail "$exe needs $lib"
  done
done
carried=" libz.so.1 libmozjs-102.so.0 libzelk-runtime.so "
for lib in $(needed "$out/libzelk-runtime.so") $(needed /usr/lib/x86_64-linux-gnu/libmozjs-102.so.0); do
  [[ "$allowed$carried" == *" $lib "* ]] || fail "a carried library needs $lib"
done

export XDG_CACHE_HOME="$dir/cache"
printed=$(LD_BIND_NOW=1 "$out/zelk-wat" 2>&1)
[ "$printed" = wat ] || fail "with every symbol bound at start: $printed"

printf '%s\n' "console.log(require('child_process').execFileSync('/usr/bin/env', { encoding: 'latin1' }))" \
  >"$dir/env.js"
env -i PATH="$PATH" HOME="$dir" XDG_CACHE_HOME="$dir/cache" ZELK_MARK=1 "$out/zelk-test" "$dir/env.js" \
  >"$dir/child-env" 2>&1
[ "$(grep -v '^$' "$dir/child-env" | sort | tr '\n' ' ')" = \
  "HOME=$dir PATH=$PATH XDG_CACHE_HOME=$dir/cache ZELK_MARK=1 " ] ||
  fail "a child's environment: $(cat "$dir/child-env")"
[ "$failures" -eq 0 ]
