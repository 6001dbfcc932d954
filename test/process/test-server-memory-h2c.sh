#!/usr/bin/env bash
# An h2c server does not grow as sessions come and go, and gives memory back after a load.
# - Churn: h2c sessions of one request each, then peers that open a session and close it
#   without sending a frame, then peers that send garbage in the preface's place; the resident
#   size stays under MARK times its size after the first 1,000.
# - Give-back: after a thousand sessions at once have ended, the resident size is back under
#   twice what it was before the load within 5 s.
# The default counts are the CI's share (about a minute on a busy machine): before sessions told
# the collector of their native memory, the churn grew the server sevenfold, and before an idle
# process gave memory back, the give-back stayed at the load's size. The full-size check, which
# takes several minutes, is
#   test-server-memory-h2c.sh BUILD_DIR 100000 4000 3   (sessions, bad peers of each kind, mark)
# common.sh changes to a temporary directory: the shared part is found from here first.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/server_memory.sh" || exit 1
mark=${4:-2}

churn h2c "h2c:${2:-8000}" "silent:${3:-4000}" "garbage:${3:-4000}"

give_back=1
if [ -n "$sanitized" ]; then
  give_back=
  echo "a sanitizer build: give-back check skipped"
elif [ "$(ulimit -n)" -lt 2200 ] && ! ulimit -n 2200 2>/dev/null; then
  give_back=
  echo "open-file limit $(ulimit -n): give-back check skipped"
fi
if [ -n "$give_back" ]; then
  start_server h2c
  before=$(rss)
  result=$(h2load -n 20000 -c 1000 -m 4 "$base/" 2>&1)
  grep -q ' 20000 succeeded' <<<"$result" || fail "h2load: $(grep 'requests:' <<<"$result")"
  loaded=$(rss)
  [ "$loaded" -gt $((before * 2)) ] || fail "the load grew the server only from $before kB to $loaded kB"
  back=""
  for _ in $(seq 1 50); do
    [ "$(rss)" -lt $((before * 2)) ] && { back=1; break; }
    sleep 0.1
  done
  [ -n "$back" ] || fail "5 s after the load the server holds $(rss) kB (from $before kB, $loaded kB loaded)"
  stop_server
fi

[ "$failures" -eq 0 ] || { cat "$dir/server.out"; exit 1; }
exit 0
