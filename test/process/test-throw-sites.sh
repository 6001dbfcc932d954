#!/usr/bin/env bash
# Where the report of an uncaught exception points: the file and line of the place the value was
# last thrown, its source line, and a caret under the throw (or under the failing expression for
# an error the engine raised), for every kind of value, also when the exception passed through the
# finally blocks of the module loaders and the timer lists on its way out, and when a caught
# error is thrown again.
source "$(dirname "$0")/common.sh"

# check <what> <file as the report names it> <line> <text at the caret>: the report of the last
# run names file:line, shows that line, and puts the caret under the first character of <text>
# there.
check() {
  local what=$1 file=$2 line=$3 text=$4
  local at
  at=$(grep -n -x -F -- "$file:$line" "$dir/err" | head -1 | cut -d: -f1)
  if [ -z "$at" ]; then
    fail "$what: no line $file:$line"
    sed 's/^/  stderr: /' "$dir/err" | head -6
    return
  fi
  local source caret
  source=$(sed -n "$((at + 1))p" "$dir/err")
  caret=$(sed -n "$((at + 2))p" "$dir/err")
  local prefix=${source%%"$text"*}
  if [ "$prefix" = "$source" ]; then
    fail "$what: the source line is '$source', without '$text'"
    return
  fi
  local want
  want="$(printf '%*s' "${#prefix}" '')^"
  if [ "${caret%%^*}^" != "$want" ]; then
    local before=${caret%%^*}
    fail "$what: caret at column ${#before} of '$source', want ${#prefix} (under '$text')"
  fi
}

# run <what> <script text> <line> <text at the caret> [<file>]: runs the script as script.js in
# the test runner, which must end with code 1 and report <line> of script.js (or of <file>).
run() {
  printf '%s\n' "$2" >"$dir/script.js"
  "$out/zelk-test" "$dir/script.js" >"$dir/out" 2>"$dir/err" </dev/null
  local code=$?
  if [ "$code" != 1 ]; then
    fail "$1: exit code $code"
    sed 's/^/  stderr: /' "$dir/err" | head -5
    return
  fi
  check "$1" "${5:-$dir/script.js}" "$3" "$4"
}

run "a string at the top" "throw 'boom';" 1 "throw 'boom'"
run "a number in a function" $'function f() {\n  throw 42;\n}\nf();' 2 "throw 42"
run "null" $'\n\nthrow null;' 3 "throw null"
run "an object" $'const o = { code: 1 };\nthrow o;' 2 "throw o"
run "an Error" $'const x = 1;\n  throw new Error(\'e\');' 2 "throw new Error"
run "an error the engine raised" $'const u = undefined;\nu.foo;' 2 "u.foo"
run "a caught error thrown again" \
  $'try {\n  require(\'fs\').readFileSync(\'/no/such/file\');\n} catch (e) {\n  throw e;\n}' \
  4 "throw e"
run "an Error through the application's finally" \
  $'function f() {\n  try {\n    throw new TypeError(\'t\');\n  } finally {\n    f.done = true;\n  }\n}\nf();' \
  3 "throw new TypeError"
printf '%s\n' 'module.exports = 1;' '' "throw 'from a module';" >"$dir/module.js"
run "a string from a required module" "require('./module.js');" 3 "throw 'from a module'" \
  "$dir/module.js"
run "a timer callback" $'setTimeout(() => {\n  throw \'late\';\n}, 1);' 2 "throw 'late'"
run "an immediate" $'setImmediate(function later() {\n  throw \'soon\';\n});' 2 "throw 'soon'"
run "after many caught throws" \
  $'for (let i = 0; i < 100; i++) try { throw i; } catch (e) {}\nthrow \'the last\';' \
  2 "throw 'the last'"

# An emitter's unhandled 'error' is thrown by the emitter, as there.
printf '%s\n' "new (require('events'))().emit('error', new Error('x'));" >"$dir/script.js"
"$out/zelk-test" "$dir/script.js" >"$dir/out" 2>"$dir/err" </dev/null
line=$(sed -n 's/^events\.js:\([0-9]*\)$/\1/p' "$dir/err" | head -1)
check "an emitter's 'error'" "events.js" "${line:-0}" "throw er"

# Without a payload the loader throws a bare string, reported at its throw.
"$out/zelk" >"$dir/out" 2>"$dir/err" </dev/null
code=$?
[ "$code" = 1 ] || fail "no payload: exit code $code"
line=$(sed -n 's/^_third_party_main\.js:\([0-9]*\)$/\1/p' "$dir/err" | head -1)
check "no payload" "_third_party_main.js" "${line:-0}" "throw 'Invalid Ovix binary'"
grep -qx 'Invalid Ovix binary' "$dir/err" || fail "no payload: the string is not reported"

[ "$failures" -eq 0 ]
