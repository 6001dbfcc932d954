#!/usr/bin/env bash
# The global console writes formatted lines to the real standard streams, whatever they are:
# regular files and pipes get plain text, a colour terminal gets colours (values in console.log
# and console.table, and the markers of assert's diffs).
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "$1"; echo "--- stdout"; cat -v "$dir/out"; echo "--- stderr"; cat -v "$dir/err"; exit 1; }

cat >"$dir/console.js" <<'JS'
const assert = require('assert');
console.log('wat');
console.log({ a: 1, s: 'x' });
console.group('g');
console.error('e1\ne2');
console.groupEnd();
console.table([{ a: 1 }]);
try {
  assert.strictEqual(1, 2);
} catch (e) {
  console.log(JSON.stringify(e.message));
}
JS

head="wat
{ a: 1, s: 'x' }
g"
tail="┌─────────┬───┐
│ (index) │ a │
├─────────┼───┤
│    0    │ 1 │
└─────────┴───┘
\"Input A expected to strictly equal input B:\\n+ expected - actual\\n\\n- 1\\n+ 2\""
plain="$head
$tail"
plain_err="  e1
  e2"

"$1/zelk-test" "$dir/console.js" >"$dir/out" 2>"$dir/err" </dev/null
[ $? -eq 0 ] || fail "file: exit status"
[ "$(cat "$dir/out")" = "$plain" ] || fail "file: standard output"
[ "$(cat "$dir/err")" = "$plain_err" ] || fail "file: standard error"

# Both streams on one pipe: the lines arrive in the order they were written.
"$1/zelk-test" "$dir/console.js" 2>&1 </dev/null | cat >"$dir/out"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "pipe: exit status"
[ "$(cat "$dir/out")" = "$head
$plain_err
$tail" ] || fail "pipe: output"

# A pipe whose reader goes away: the failed writes are swallowed and the script runs on.
cat >"$dir/spam.js" <<'JS'
let n = 0;
function more() {
  for (let i = 0; i < 1000; i++) console.log('line', n++);
  if (n < 100000) setImmediate(more);
  else console.error('done', n);
}
more();
JS
"$1/zelk-test" "$dir/spam.js" 2>"$dir/err" </dev/null | head -1 >"$dir/out"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "closed pipe: exit status"
[ "$(cat "$dir/out")" = "line 0" ] || fail "closed pipe: first line"
[ "$(cat "$dir/err")" = "done 100000" ] || fail "closed pipe: standard error"

# Whatever the stream would show of a console line still shows when lines go straight to a
# file or a blocking pipe: a corked stream holds them, a replaced write() gets them, listeners
# of 'newListener' see the error listener come, an async hook sees the write's tick, and the
# pipe counts the bytes.
cat >"$dir/held.js" <<'JS'
'use strict';
const assert = require('assert');
const fs = require('fs');
const out = process.stdout;
out.cork();
console.log('corked');
fs.writeSync(1, 'first\n');
out.uncork();
const written = out.bytesWritten;
console.log('counted');
if (out._type === 'pipe') assert.strictEqual(out.bytesWritten, written + 8);
const write = out.write;
const caught = [];
out.write = (text) => caught.push(text);
console.log('caught');
out.write = write;
assert.deepStrictEqual(caught, ['caught\n']);
const added = [];
const onNew = (name) => added.push(name);
out.on('newListener', onNew);
console.log('heard');
out.removeListener('newListener', onNew);
assert.deepStrictEqual(added, ['error']);
const types = [];
const hook = require('async_hooks').createHook({ init(id, type) { types.push(type); } }).enable();
console.log('hooked');
hook.disable();
assert.ok(types.includes('TickObject'), types.join());
console.log('end');
JS
held="first
corked
counted
heard
hooked
end"
"$1/zelk-test" "$dir/held.js" >"$dir/out" 2>"$dir/err" </dev/null
[ $? -eq 0 ] || fail "held, file: exit status"
[ "$(cat "$dir/out")" = "$held" ] || fail "held, file: standard output"
"$1/zelk-test" "$dir/held.js" 2>"$dir/err" </dev/null | cat >"$dir/out"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "held, pipe: exit status"
[ "$(cat "$dir/out")" = "$held" ] || fail "held, pipe: standard output"

if command -v script >/dev/null; then
  # The colour depth comes from the environment (CI, NO_COLOR, TMUX, ...): the terminal runs get
  # a clean one holding only what they name.
  term() { local t=$1; shift; env -i PATH="$PATH" TERM="$t" script -qec "$1" /dev/null; }
  e=$'\e'
  coloured="wat
{ a: ${e}[33m1${e}[39m, s: ${e}[32m'x'${e}[39m }
g
┌─────────┬───┐
│ (index) │ a │
├─────────┼───┤
│    0    │ ${e}[33m1${e}[39m │
└─────────┴───┘
\"Input A expected to strictly equal input B:\\n\\u001b[32m+ expected\\u001b[39m \\u001b[31m- actual\\u001b[39m\\n\\n\\u001b[31m-\\u001b[39m 1\\n\\u001b[32m+\\u001b[39m 2\""
  term xterm-256color "'$1/zelk-test' '$dir/console.js' 2>'$dir/err'" </dev/null >"$dir/out"
  [ $? -eq 0 ] || fail "terminal: exit status"
  [ "$(tr -d '\r' <"$dir/out")" = "$coloured" ] || fail "terminal: standard output"
  [ "$(cat "$dir/err")" = "$plain_err" ] || fail "terminal: standard error"
  # clear() moves the cursor home and clears the screen, on a terminal only.
  echo "console.log('a'); console.clear(); console.log('b');" >"$dir/clear.js"
  term dumb "'$1/zelk-test' '$dir/clear.js'" </dev/null >"$dir/out"
  [ "$(tr -d '\r' <"$dir/out")" = "a
${e}[1;1H${e}[0Jb" ] || fail "terminal: clear"
  "$1/zelk-test" "$dir/clear.js" >"$dir/out" 2>"$dir/err" </dev/null
  [ "$(cat "$dir/out")" = "a
b" ] || fail "file: clear"
  # A terminal without colours gets plain text.
  term dumb "'$1/zelk-test' '$dir/console.js' 2>'$dir/err'" </dev/null >"$dir/out"
  [ "$(tr -d '\r' <"$dir/out")" = "$plain" ] || fail "dumb terminal: standard output"
fi
exit 0
