#!/usr/bin/env bash
# An HTTP/2 server over TLS does not grow as sessions come and go: sessions of one request
# each, then peers that send garbage in the TLS handshake's place; the resident size stays
# under MARK times its size after the first 1,000.
# The default counts are the CI's share (under a minute on a busy machine): before sessions told
# the collector of their native memory, the churn grew the server nearly threefold. The
# full-size check, which takes several minutes, is
#   test-server-memory-h2.sh BUILD_DIR 20000 4000 3   (sessions, garbage peers, mark)
# common.sh changes to a temporary directory: the shared part is found from here first.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/server_memory.sh" || exit 1
mark=${4:-2}

churn h2 "h2:${2:-4000}" "garbage:${3:-4000}"

[ "$failures" -eq 0 ] || { cat "$dir/server.out"; exit 1; }
exit 0
