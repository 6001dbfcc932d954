#!/usr/bin/env bash
# The command-line debugger in a real terminal: a launcher that starts it runs in a private
# tmux server. It starts a script paused on its first line (--port=0: the child's inspector
# picks a free port and the debugger connects to the port the child reports), steps, sets a
# breakpoint by line, continues to it, shows the backtrace, evaluates with exec and in the
# nested repl, watches, profiles, writes a heap snapshot, restarts with its breakpoints set
# again, and exits; it breaks when a function is called and on exceptions; then it attaches to
# a running inspector by host:port and pauses it. Every wait is bounded, and each debugger
# session starts on a cleared pane, so that what the test counts is what that session showed.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/tmux.sh"
# The attached target runs beside the test: it goes with the test, however the test ends.
target=
trap '[ -n "$target" ] && kill -KILL "$target" 2>/dev/null; tm kill-server 2>/dev/null; rm -rf "$dir"' EXIT

cat >"$dir/launcher.js" <<'APP'
'use strict';
require('zelk-inspect/lib/_inspect').start(process.argv.slice(2));
APP
cat >"$dir/dbg.js" <<'APP'
let count = 0;
function tick() {
  count += 1;
  return count;
}
const data = { a: 1, list: [1, 2] };
tick();
tick();
console.log('done', count, data.a);
APP

history_text() { tm capture-pane -p -t t -S -3000; }
# Waits up to 20 s for the pattern $1 to have been shown $2 times (scrolled-out lines too).
wait_seen() {
  for _ in $(seq 1 400); do
    [ "$(history_text | grep -cE -- "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  fail "the screen never showed /$1/ $2 times"
  history_text | tail -40 | sed 's/^/  | /'
  cat "$dir/err" 2>/dev/null
  exit 1
}
# Clears the pane and its history once the shell waits at its prompt; no prompt is counted yet.
prompts=0
fresh_screen() {
  keys C-l
  for _ in $(seq 1 400); do
    if [ "$(screen | grep -v '^$')" = '$' ]; then
      tm clear-history -t t
      prompts=0
      return 0
    fi
    sleep 0.05
  done
  fail "the shell never cleared its screen"
  screen | sed 's/^/  | /'
  exit 1
}
# Types the command $1 and waits for the prompt that follows it ($2: how many prompts by then).
command() {
  keys -l "$1"
  keys Enter
  prompts=$((prompts + 1))
  wait_seen '^debug>' "$prompts"
}

cd "$dir" || exit 1
start_shell 120 50
keys -l "'$out/zelk-test' launcher.js --port=0 ./dbg.js 2>'$dir/err'; echo \"exit=\$?\""
keys Enter
wait_seen '^Break on start in dbg\.js:1$' 1
prompts=1
wait_seen '^debug>' 1

command n
wait_seen '^break in dbg\.js:6$' 1
wait_seen '^> 6 const data' 1
# An empty line repeats the previous command.
command ''
wait_seen '^break in dbg\.js:7$' 1

command 'sb(3)'
command c
wait_seen '^break in dbg\.js:3$' 1
wait_seen '^\* 3   count \+= 1;$|^> 3   count \+= 1;$' 2

command bt
wait_seen '^#0 tick dbg\.js:3:3$' 1
wait_seen '^#1 \(anonymous\) dbg\.js:7:1$' 1

command 'exec count'
wait_seen '^0$' 1
command 'exec data'
wait_seen '^\{ a: 1, list: Array\(2\) \}$' 1
command "exec('nosuch')"
wait_seen 'ReferenceError: nosuch is not defined' 1

command "watch('count * 2')"
command n
wait_seen '^Watchers:$' 1
wait_seen '^0: count \* 2 = 2$' 1
command watchers
wait_seen '^0: count \* 2 = 2$' 2

command breakpoints
wait_seen '^#0 dbg\.js:3$' 1

# Out of tick, back at its caller; the source around it; a second breakpoint by script name
# and line, listed, cleared; what is refused.
command o
wait_seen '^break in dbg\.js:[78]$' 1
command 'list(1)'
wait_seen '^> [78] tick\(\);$' 2
command 'sb("dbg.js", 4)'
command breakpoints
wait_seen '^#1 dbg\.js:4$' 1
command 'cb("dbg.js", 4)'
command 'cb("dbg.js", 9)'
wait_seen '^Could not find breakpoint at dbg\.js:9$' 1
command 'sb(0)'
wait_seen '^Line should be a positive value$' 1
command 'sb("dbg.js", 0)'
wait_seen '^Line should be a positive value$' 2
command 'sb({})'
wait_seen 'TypeError: setBreakpoint\(\) expects a string, got \[object Object\]' 1
command scripts
wait_seen '^\* [0-9]+: dbg\.js$' 1
command help
wait_seen '^run, restart, r +Run the application or reconnect$' 1
command 'unwatch(0)'
command watchers
command breakpoints
wait_seen '^#0 dbg\.js:3$' 3

# The nested repl evaluates every line in the paused frame; Ctrl+C leaves it.
keys -l repl
keys Enter
wait_seen '^Press Ctrl \+ C to leave debug repl$' 1
keys -l 'count + 40'
keys Enter
wait_seen '^41$' 1
keys C-c
prompts=$((prompts + 1))
wait_seen '^debug>' "$prompts"

command profile
command profileEnd
wait_seen '^\[Profile [0-9]+μs\]$' 1
command profiles
wait_seen '^\[ \[Profile [0-9]+μs\] \]$' 1
command 'profiles[0].save()'
wait_seen "^Saved profile to $dir/zelk.cpuprofile$" 1
python3 -c 'import json, sys; p = json.load(open(sys.argv[1])); assert p["nodes"] and "samples" in p' \
  "$dir/zelk.cpuprofile" || fail "the saved profile is not a CPU profile"

command 'takeHeapSnapshot()'
wait_seen "^Wrote snapshot: $dir/zelk.heapsnapshot$" 1
python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); assert s["snapshot"]["node_count"] > 0' \
  "$dir/zelk.heapsnapshot" || fail "the heap snapshot is not a snapshot"

# A restart starts the script again, sets the breakpoint again and stops on it.
command run
wait_seen '^1 breakpoints restored\.$' 1
wait_seen '^Break on start in dbg\.js:1$' 2
command c
wait_seen '^break in dbg\.js:3$' 2
command c
wait_seen '^break in dbg\.js:3$' 3
command c
wait_seen '^< done 2 1$' 1

keys -l .exit
keys Enter
wait_seen '^exit=0$' 1

# A break when a function is called, pauses on exceptions, the target's version; once the
# target ended the debugger says to use `run`.
cat >"$dir/exc.js" <<'APP'
function thrower() {
  throw new Error('boom');
}
try { thrower(); } catch (e) {}
console.log('after');
APP
fresh_screen
keys -l "'$out/zelk-test' launcher.js --port=0 ./exc.js 2>'$dir/err'; echo \"exit=\$?\""
keys Enter
wait_seen '^Break on start in exc\.js:4$' 1
prompts=1
wait_seen '^debug>' 1
command version
wait_seen '^[0-9]+\.[0-9]+\.[0-9]+' 1
command "sb('thrower()')"
command breakOnException
command c
wait_seen '^debugCommand in exc\.js:2$' 1
command s
wait_seen '^exception in exc\.js:2$' 1
command c
wait_seen '^< after$' 1
command c
wait_seen '^Error: Use `run` to start the app again\.$' 1
keys -l .exit
keys Enter
wait_seen '^exit=0$' 1

# Attaching to a running inspector by host:port; the target goes on after the debugger left.
cat >"$dir/alive.js" <<'APP'
global.ticks = 0;
setInterval(() => { global.ticks++; }, 20);
APP
"$out/zelk-test" --inspect=127.0.0.1:0 "$dir/alive.js" >"$dir/target.out" 2>"$dir/target.err" \
  </dev/null &
target=$!
port=
for _ in $(seq 1 400); do
  port=$(sed -n 's|^Debugger listening on ws://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$dir/target.err")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { fail "the target never listened"; cat "$dir/target.err"; exit 1; }

fresh_screen
keys -l "'$out/zelk-test' launcher.js 127.0.0.1:$port 2>'$dir/err'; echo \"exit=\$?\""
keys Enter
prompts=1
wait_seen "^connecting to 127\\.0\\.0\\.1:$port \\.\\.\\. ok|^debug>" "$prompts"
command 'exec typeof ticks'
wait_seen "^'number'$" 1
command pause
wait_seen '^break in (timers|.*alive)\.js:[0-9]+$' 1
command c
keys -l .exit
keys Enter
wait_seen '^exit=0$' 1
kill -0 "$target" 2>/dev/null || fail "the attached target did not outlive the debugger"
kill "$target"
if ! wait_gone "$target" 2000; then
  fail "the attached target did not end on SIGTERM"
else
  wait "$target" 2>/dev/null
  target=
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
