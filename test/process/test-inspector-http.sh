#!/usr/bin/env bash
# The inspector from a frontend's side, driven by inspector_http.py (Python's standard library).
exec python3 "$(dirname "$0")/inspector_http.py" "$1"
