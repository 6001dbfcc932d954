#!/usr/bin/env bash
# Chromium's bundled DevTools front end against the runtime, driven by devtools_frontend.py.
exec python3 "$(dirname "$0")/devtools_frontend.py" "$1"
