#!/usr/bin/env bash
# The executable answers --version with the runtime's version and exits 0.
set -euo pipefail
out=$("$1/zelk" --version)
[ "$out" = "v10.11.0" ] || { echo "unexpected version: $out"; exit 1; }
