#!/usr/bin/env bash
# Standard streams on a terminal (a pseudo-terminal made by stdio-tty.py): terminal write
# streams with the window size and colour depth, resizes, raw input decoded into keys, and the
# terminal's modes restored when the process exits.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$(dirname "$0")/stdio-tty.py" "$1/zelk-test" "$dir"
