# Sourced by the process tests that drive an application in a real terminal, after common.sh:
# a private tmux server (tm) with a fixed configuration, keys typed with keys (send-keys), the
# screen read with screen (capture-pane) and waited for with wait_for; every wait is bounded.
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed (tools/install-deps.sh)"; exit 1; }
unset TMUX
export LC_ALL=C.UTF-8
sock="zelk-$(basename "$0" .sh)-$$-$RANDOM"
tm() { tmux -L "$sock" -f "$dir/tmux.conf" "$@"; }
trap 'tm kill-server 2>/dev/null; rm -rf "$dir"' EXIT

cat >"$dir/tmux.conf" <<'CONF'
set -g status off
set -g default-terminal "xterm"
set -g history-limit 1000
CONF

screen() { tm capture-pane -p -t t; }
keys() { tm send-keys -t t "$@"; }
# Waits up to 20 s for the screen to show the extended pattern $1; else shows the screen and
# the application's standard error ($dir/err) and ends the test.
wait_for() {
  for _ in $(seq 1 400); do
    screen | grep -qE -- "$1" && return 0
    sleep 0.05
  done
  fail "the screen never showed /$1/"
  screen | sed 's/^/  | /'
  cat "$dir/err" 2>/dev/null
  exit 1
}
# A pane of $1 columns and $2 rows with an interactive shell, which runs the application as a
# job of its own (as Ctrl+C and Ctrl+Z need), the extra environment after it (NAME=value ...).
# The cache of the shipped file's shared objects stays the one of the tests' run.
start_shell() {
  local columns=$1 rows=$2
  shift 2
  tm new-session -d -s t -x "$columns" -y "$rows" "env -i PATH='$PATH' HOME='$dir' \
    XDG_CACHE_HOME='${XDG_CACHE_HOME:-}' \
    HISTFILE=/dev/null TERM=xterm PS1='$ ' LC_ALL=C.UTF-8 $* bash --norc --noprofile -i"
  wait_for '^\$'
}
