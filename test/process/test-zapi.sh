#!/usr/bin/env bash
# The Z-API as a process sees it: the exported zapi_ symbols, an addon that breaks the scope
# contract, zapi_fatal_error, cleanup hooks and a live thread-safe function at teardown.
source "$(dirname "$0")/common.sh"
addons="$out/test/addons"

# Exactly the interface's functions and the loader's entry are exported as zapi_ symbols, by the
# runtime library the shipped file carries.
expected=$(grep -v '^#' "$(dirname "$0")/zapi_symbols.txt")
actual=$(nm -D --defined-only "$out/libzelk-runtime.so" | awk '{print $3}' | grep '^zapi_' | sort)
if [ "$expected" != "$actual" ]; then
  fail "exported zapi_ symbols differ"
  diff <(echo "$expected") <(echo "$actual") | head -10
fi
[ "$(echo "$actual" | wc -l)" -eq 132 ] || fail "$(echo "$actual" | wc -l) zapi_ symbols, not 132"

# run <expected code> <script>: leaves the output in $dir/out and $dir/err.
run() {
  printf '%s\n' "$2" >"$dir/script.js"
  "$out/zelk-test" "$dir/script.js" >"$dir/out" 2>"$dir/err" </dev/null
  local code=$?
  if [ "$code" != "$1" ]; then
    fail "$2: exit code $code (want $1)"
    sed 's/^/  stderr: /' "$dir/err" | head -5
    return 1
  fi
}

# An addon callback that returns with a scope open ends the process with the assertion.
for kind in handle callback; do
  if run 134 "require('$addons/zapi_scopes.zelk').leaveOpen('$kind')"; then
    grep -qF "Assertion \`(((env))->open_${kind}_scopes) == (open_${kind}_scopes)' failed." \
      "$dir/err" || fail "no open_${kind}_scopes assertion: $(head -1 "$dir/err")"
  fi
done

if run 134 "require('$addons/zapi_env.zelk').fatalError()"; then
  [ "$(head -1 "$dir/err")" = "FATAL ERROR: loc boom" ] ||
    fail "fatal error printed: $(head -1 "$dir/err")"
fi

# Cleanup hooks run at teardown, newest first; a removed one does not.
if run 0 "const e = require('$addons/zapi_env.zelk');
e.addCleanupHook('first'); e.addCleanupHook('second'); e.addCleanupHook('third');
e.removeCleanupHook('second'); console.log('end of script');"; then
  [ "$(cat "$dir/out")" = $'end of script\ncleanup third\ncleanup first' ] ||
    fail "cleanup hooks printed: $(cat "$dir/out")"
fi

# A wrapped object still alive at the end counts as collected at teardown: its finalizer
# runs once, after the addon's cleanup hooks.
if run 0 "const e = require('$addons/zapi_env.zelk');
globalThis.kept = {}; e.wrapPrinting(kept, 'kept'); e.addCleanupHook('hook');
console.log('end of script');"; then
  [ "$(cat "$dir/out")" = $'end of script\ncleanup hook\nfinalized kept' ] ||
    fail "teardown with a live wrap printed: $(cat "$dir/out")"
fi

# A thread-safe function that was never released, only unreferenced, lets the process end;
# its finalizer still runs at teardown, once.
if run 0 "const t = require('$addons/zapi_tsfn.zelk');
t.keep(() => {}, true); t.unrefKept(); console.log('end of script');"; then
  [ "$(cat "$dir/out")" = $'end of script\ntsfn finalized' ] ||
    fail "teardown with a live thread-safe function printed: $(cat "$dir/out")"
fi

[ "$failures" -eq 0 ]
