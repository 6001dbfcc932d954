#!/usr/bin/env bash
# The inspector from a frontend's side, driven by inspector_websocket.py (Python's standard library).
exec python3 "$(dirname "$0")/inspector_websocket.py" "$1"
