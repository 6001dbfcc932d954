#!/usr/bin/env bash
# The engine's protocol domains from a remote frontend, driven by inspector_domains.py.
exec python3 "$(dirname "$0")/inspector_domains.py" "$1"
