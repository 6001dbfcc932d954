#!/usr/bin/env bash
# Standard streams on files, pipes, Unix-domain sockets and TCP connections on 127.0.0.1
# (made by stdio-streams.py): the stream each kind gets, writes that all arrive even right
# before process.exit() (standard output and error on pipes are blocking), input of each kind,
# the IPC channel's handle, and a standard output that cannot be closed.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$(dirname "$0")/stdio-streams.py" "$1/zelk-test" "$dir"
