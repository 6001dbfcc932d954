# Sourced by the process tests with the build directory as $1: $out is that directory, $dir a
# temporary directory that is the working directory and goes away at exit, and fail() counts a
# failure and says what it was.
set -uo pipefail
out="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
