#!/usr/bin/env bash
# The interactive REPL in a real terminal: a private tmux server runs a script that starts it
# through internal/repl in a pane of fixed size; keys go in with send-keys and the screen comes
# back with capture-pane. The prompt, the continuation prompt, history with Up, the Tab listing,
# Ctrl+C stopping an endless loop, editor mode ended by Ctrl+D, Ctrl+C twice to leave, and the
# history file (newest first, mode 0600). Every wait is bounded.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/tmux.sh"

cat >"$dir/app.js" <<'APP'
'use strict';
const fs = require('fs');
require('internal/repl').createInternalRepl(process.env, (err, repl) => {
  if (err) throw err;
  repl.on('exit', () => fs.writeFileSync('exited', 'yes'));
});
process.on('exit', (code) => fs.writeFileSync('exit', String(code)));
APP

# Waits up to 20 s for the pattern $1 to be on the screen $2 times.
wait_count() {
  for _ in $(seq 1 400); do
    [ "$(screen | grep -cE -- "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  fail "the screen never showed /$1/ $2 times"
  screen | sed 's/^/  | /'
  exit 1
}
wait_file() {
  for _ in $(seq 1 400); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  fail "$1 was never written"
  exit 1
}

cd "$dir" || exit 1
start_shell 60 30 "ZELK_REPL_HISTORY='$dir/history'"
keys -l "'$out/zelk-test' --expose-internals '$dir/app.js' 2>'$dir/err'"
keys Enter
wait_for '^>$'

keys '1 + 2' Enter
wait_for '^3$'

# An unfinished input continues on "... ".
keys 'function f() {' Enter
wait_for '^\.\.\.$'
keys 'return 40 + 2 }' Enter
keys 'f()' Enter
wait_count '^42$' 1

# Up brings back the last line.
keys Up
wait_for '^> f\(\)$'
keys Enter
wait_count '^42$' 2

# A Tab completes what the names it may become share, a second one lists them (each on its
# own: a tab inside a pasted chunk is text, so the second waits for the first to show).
keys 'Math.ac'
wait_for '^> Math\.ac$'
keys Tab
wait_for '^> Math\.acos$'
keys Tab
wait_for 'Math\.acos +Math\.acosh'
keys C-u

# Ctrl+C stops an endless loop (the interruption is an error like any other) and the REPL
# goes on.
keys 'while (true) {}' Enter
# The evaluation runs once the terminal is back in canonical mode, where Ctrl+C is a signal.
tty=$(tm display -p -t t '#{pane_tty}')
for _ in $(seq 1 400); do
  stty -a -F "$tty" | grep -qE '(^| )icanon( |$)' && break
  sleep 0.05
done
keys C-c
wait_for 'Script execution interrupted'
keys '"still here"' Enter
wait_for "^'still here'$"

# Editor mode: lines are collected until Ctrl+D evaluates them together.
keys '.editor' Enter
wait_for '^// Entering editor mode \(\^D to finish, \^C to cancel\)$'
keys 'const z = 6 *' Enter
keys -l '7;'
keys Enter 'z * 10'
keys C-d
wait_for '^420$'

# Ctrl+C twice on an empty line leaves.
keys C-c
wait_for '^\(To exit, press \^C again or type \.exit\)$'
keys C-c
wait_file "$dir/exit"
[ "$(cat "$dir/exit")" = 0 ] || fail "the REPL process ended with $(cat "$dir/exit")"
[ -s "$dir/exited" ] || fail "the REPL emitted no exit event"

# The history file: newest entry first, one a line, without a final line end, owner only.
[ "$(stat -c %a "$dir/history")" = 600 ] || fail "history mode is $(stat -c %a "$dir/history")"
first=$(head -n 1 "$dir/history")
last=$(tail -n 1 "$dir/history")
[ "$first" = 'z * 10' ] || fail "the newest history entry is '$first'"
[ "$last" = '1 + 2' ] || fail "the oldest history entry is '$last'"
[ "$(grep -c '^f()$' "$dir/history")" = 1 ] || fail "the recalled line was stored twice"
[ "$(tail -c 1 "$dir/history" | od -An -c | tr -d ' ')" = 2 ] || fail "the file ends with a line end"

[ -s "$dir/err" ] && fail "standard error: $(cat "$dir/err")"
exit $((failures > 0))
