#!/usr/bin/env bash
# What a broken invariant and an engine fatal error print through the real executable: the
# assertion record or the FATAL ERROR line, then a native backtrace with symbol names, and the
# end by SIGABRT. An addon built against the versioned interface loads and runs.
source "$(dirname "$0")/common.sh"

# run <expected code> <script>: leaves the output in $dir/out and $dir/err.
run() {
  printf '%s\n' "$2" >"$dir/script.js"
  "$out/zelk-test" "$dir/script.js" >"$dir/out" 2>"$dir/err" </dev/null
  local code=$?
  if [ "$code" != "$1" ]; then
    fail "$2"
    echo "  exit code $code (want $1)"
    sed 's/^/  stderr: /' "$dir/err" | head -5
    return 1
  fi
}

# expect_line <line or sed range of lines> <extended regular expression> <what>
expect_line() {
  if ! sed -n "$1p" "$dir/err" | grep -qE -- "$2"; then
    fail "$3: no stderr line $1 matches $2"
    sed 's/^/  stderr: /' "$dir/err" | head -4
  fi
}

# The first frames are the dumping function's; one of them is the abort with its name, in the
# runtime library the shipped file loads.
backtrace_line='^ *[0-9]+: 0x[0-9a-f]+ zelk::Abort\(\) \[.*/libzelk-runtime\.so\]$'

# The record: process title and pid, file, line, function, condition.
if run 134 "process.binding('async_wrap').queueDestroyAsyncId('x')"; then
  expect_line 1 "^.*zelk-test\[[0-9]+\]: src/core/async_wrap.cc:[0-9]+:void zelk::.*QueueDestroyAsyncId\(.*\): Assertion \`args\[0\]->IsNumber\(\)' failed\.$" \
    "assertion record"
  expect_line 2,4 "$backtrace_line" "assertion backtrace"
fi

if run 134 "require('$out/test/addons/fatal_error.zelk')"; then
  expect_line 1 '^FATAL ERROR: v8::ToLocalChecked Empty MaybeLocal\.$' "fatal error"
  expect_line 2,4 "$backtrace_line" "fatal error backtrace"
fi

# A heap that cannot grow any more ends with the engine's out-of-memory record, not with an
# exception that is none (which ended the run as if it had been terminated, with code 0).
printf 'const a = [];\nfor (;;) a.push({ n: a.length });\n' >"$dir/script.js"
"$out/zelk-test" --max-old-space-size=64 "$dir/script.js" >"$dir/out" 2>"$dir/err" </dev/null
code=$?
if [ "$code" != 134 ]; then
  fail "heap exhaustion: exit code $code"
  sed 's/^/  stderr: /' "$dir/err" | head -5
else
  expect_line 1 '^FATAL ERROR: CALL_AND_RETRY_LAST Allocation failed - JavaScript heap out of memory$' \
    "heap exhaustion"
  expect_line 2,4 "$backtrace_line" "heap exhaustion backtrace"
fi

if run 0 "console.log(require('$out/test/addons/hello.zelk').hello)" &&
  [ "$(cat "$dir/out")" != "world" ]; then
  fail "the hello addon printed $(cat "$dir/out")"
fi

[ "$failures" -eq 0 ]
