#!/usr/bin/env bash
# readline's line editor in a real terminal: a private tmux server runs a small application in
# a pane of fixed size; keys go in with send-keys and the screen comes back with capture-pane.
# Editing keys, word moves, history, the Tab listing, a wide character at the last column, a
# resize, Ctrl+C, Ctrl+Z and SIGCONT, and Ctrl+D. Every wait is bounded.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/tmux.sh"

cat >"$dir/app.js" <<'EOF'
'use strict';
const fs = require('fs');
const readline = require('readline');
fs.writeFileSync('pid', String(process.pid));
const rl = readline.createInterface({
  input: process.stdin,
  output: process.stdout,
  completer: (line) => [['alpha', 'alpine', 'beta'].filter((w) => w.startsWith(line)), line],
});
rl.on('line', (line) => {
  console.log(`[line:${line}]`);
  fs.appendFileSync('lines', `${line}\n`);
  rl.prompt();
});
rl.on('SIGINT', () => {
  console.log('[sigint]');
  rl.prompt();
});
rl.on('SIGCONT', () => {
  console.log('[continued]');
  rl.prompt();
});
rl.on('close', () => console.log('[closed]'));
process.on('exit', (code) => fs.writeFileSync('exit', String(code)));
rl.prompt();
EOF

# Waits up to 20 s for the application to have received $1 as its latest line.
wait_line() {
  for _ in $(seq 1 400); do
    [ "$(tail -n 1 "$dir/lines" 2>/dev/null)" = "$1" ] && return 0
    sleep 0.05
  done
  fail "the last line received is '$(tail -n 1 "$dir/lines" 2>/dev/null)', not '$1'"
  screen | sed 's/^/  | /'
  exit 1
}

cd "$dir" || exit 1
# The kernel does not stop a process whose group no shell controls: Ctrl+Z needs the shell.
start_shell 40 14
keys -l "'$out/zelk-test' '$dir/app.js' 2>'$dir/err'"
keys Enter
wait_for '^>'

keys hello Enter
wait_for '^\[line:hello\]$'

# Cursor keys and insertion in the middle; Home, End.
keys abc Left Left X Home '<' End '>' Enter
wait_for '^\[line:<aXbc>\]$'

# Word moves and word deletion.
keys 'foo bar baz' M-b M-b Y Enter
wait_for '^\[line:foo Ybar baz\]$'
keys 'one two' C-w Enter
wait_for '^\[line:one \]$'

# History: two back from the newest.
keys Up Up Enter
wait_line 'foo Ybar baz'
[ "$(grep -c '^foo Ybar baz$' "$dir/lines")" -eq 2 ] || fail "history recalled the wrong line"

# One tab completes what the words share; a second one lists them, padded to the longest.
keys al Tab
wait_for '^> alp$'
keys Tab
wait_for '^alpha +alpine$'
keys ha Enter
wait_for '^\[line:alpha\]$'

# On 40 columns, "> " and 37 letters leave one column: the wide character starts the next row
# whole, and the cursor after it sits there too.
keys C-l
wait_for '^>$'
keys "$(printf 'a%.0s' $(seq 1 37))"
keys -l '中'
keys Z
wait_for '^中Z$'
screen | grep -qE '^> a{37}$' || fail "the first row is not the prompt and 37 letters"
keys Enter
wait_line "$(printf 'a%.0s' $(seq 1 37))中Z"

# A resize redraws on the new width: with 60 columns a 50-letter line is one row, and editing
# at its start leaves what is above it alone.
keys C-l
wait_for '^>$'
keys "$(printf 'b%.0s' $(seq 1 50))"
wait_for '^b{12}$'
tm resize-window -t t -x 60
wait_for '^> b{50}$'
keys C-a S
wait_for '^> Sb{50}$'
keys Enter
wait_line "S$(printf 'b%.0s' $(seq 1 50))"
tm resize-window -t t -x 40

# Ctrl+C goes to the SIGINT listener and keeps the line.
keys kept C-c
wait_for '\[sigint\]$'
keys Enter
wait_for '^\[line:kept\]$'

# Ctrl+Z stops the process and gives the terminal back to the shell; fg continues it, and the
# editor comes back.
pid=$(cat "$dir/pid")
keys C-z
for _ in $(seq 1 400); do
  [ "$(ps -o stat= -p "$pid" | cut -c1)" = T ] && break
  sleep 0.05
done
[ "$(ps -o stat= -p "$pid" | cut -c1)" = T ] || fail "Ctrl+Z did not stop the process"
wait_for 'Stopped'
keys fg Enter
wait_for '\[continued\]$'
keys after Enter
wait_for '^\[line:after\]$'

# Ctrl+D on an empty line closes the interface, and nothing keeps the process.
keys C-d
wait_for '\[closed\]$'
for _ in $(seq 1 400); do
  [ -s "$dir/exit" ] && break
  sleep 0.05
done
[ "$(cat "$dir/exit" 2>/dev/null)" = 0 ] || fail "the application did not exit with 0"

[ -s "$dir/err" ] && fail "standard error: $(cat "$dir/err")"
exit $((failures > 0))
