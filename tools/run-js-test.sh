#!/usr/bin/env bash
# Runs one script test in the test runner from a fresh temporary working directory, so that
# the payload's virtual directories do not hide files the test uses; exit 0 passes.
# A test runs with --expose-internals, or with exactly the options of its "// Flags: ..." line
# when it has one, and with the environment variables of its "// Env: NAME=value ..." line.
# Output goes to files (the test's standard streams are regular files) and is shown after the
# run.
#
#   run-js-test.sh <zelk-test> <test file>
set -uo pipefail
runner=$1
test_file=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
flags=(--expose-internals)
if line=$(grep -m 1 -E '^// Flags:( +-[^ ]+)*$' "$test_file"); then
  read -r -a flags <<<"${line#// Flags:}"
fi
read -r -a env_vars <<<"$(sed -n 's|^// Env: ||p' "$test_file" | head -n 1)"
mkdir "$dir/cwd"
(cd "$dir/cwd" && exec env "${env_vars[@]}" "$runner" "${flags[@]}" "$test_file" \
  >"$dir/stdout" 2>"$dir/stderr" </dev/null)
status=$?
cat "$dir/stdout"
cat "$dir/stderr" >&2
exit $status
