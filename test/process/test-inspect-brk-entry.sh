#!/usr/bin/env bash
# --inspect-brk stops on the application's entry, driven by inspect_brk_entry.py.
exec python3 "$(dirname "$0")/inspect_brk_entry.py" "$1"
