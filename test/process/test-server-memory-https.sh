#!/usr/bin/env bash
# An HTTPS server does not grow as connections come and go: connections of one request each;
# the resident size stays under MARK times its size after the first 1,000.
# The default count is the CI's share (about a minute and a half on a busy machine): before the
# heap was collected at 16 MB and let grow by half, not threefold, between collections, the
# churn grew the server 2.5 times. The full-size check, which takes several minutes, is
#   test-server-memory-https.sh BUILD_DIR 50000 3   (connections, mark)
# common.sh changes to a temporary directory: the shared part is found from here first.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/server_memory.sh" || exit 1
mark=${3:-2}

churn https "https:${2:-12000}"

[ "$failures" -eq 0 ] || { cat "$dir/server.out"; exit 1; }
exit 0
