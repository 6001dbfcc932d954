#!/usr/bin/env bash
# Standard output on a pipe: a net socket whose writes the stream layer completes at once or
# queues; everything written reaches a reader that starts only once the pipe is full, before
# the process exits.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "$1"; cat "$dir/err" 2>/dev/null; exit 1; }
# The late reader: starts copying the pipe on its standard input only once the writer has
# filled it (small writes leave the ends of the pipe's pages unused: full is within a page of
# its size), or after 20 s at most.
late_reader() {
  python3 -c '
import fcntl, shutil, struct, sys, termios, time
F_GETPIPE_SZ = 1032
full = fcntl.fcntl(0, F_GETPIPE_SZ) - 4096
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    waiting = struct.unpack("i", fcntl.ioctl(0, termios.FIONREAD, b"\0" * 4))[0]
    if waiting >= full:
        break
    time.sleep(0.01)
shutil.copyfileobj(sys.stdin.buffer, sys.stdout.buffer)
'
}

"$1/zelk-wat" 2>"$dir/err" </dev/null | cat >"$dir/out"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || fail "wat: exit status $status"
[ "$(cat "$dir/out")" = "wat" ] || fail "wat: printed '$(cat "$dir/out")'"

# Far more than a pipe holds, in small lines and one large write, while the reader waits.
cat >"$dir/big.js" <<'JS'
'use strict';
if (process.stdout._type !== 'pipe') throw new Error(`stdout is ${process.stdout._type}`);
for (let i = 0; i < 50000; i++) console.log(`line ${i}`);
process.stdout.write('x'.repeat(1 << 20) + '\n');
JS
"$1/zelk-test" "$dir/big.js" 2>"$dir/err" </dev/null | late_reader >"$dir/out"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || fail "big: exit status $status"
python3 - "$dir/out" <<'PY' || fail "big: output differs"
import sys
want = ''.join('line %d\n' % i for i in range(50000)) + 'x' * (1 << 20) + '\n'
got = open(sys.argv[1]).read()
sys.exit(0 if got == want else 1)
PY

# 50 MB to a reader that starts late, then process.exit() at once: every byte still arrives.
cat >"$dir/exit.js" <<'JS'
'use strict';
const block = Buffer.alloc(1 << 20);
for (let i = 0; i < 50; i++) process.stdout.write(block.fill(97 + (i % 26)));
process.exit(3);
JS
"$1/zelk-test" "$dir/exit.js" 2>"$dir/err" </dev/null | late_reader >"$dir/out"
status=${PIPESTATUS[0]}
[ "$status" -eq 3 ] || fail "exit: exit status $status"
python3 - "$dir/out" <<'PY' || fail "exit: output differs"
import sys
want = b''.join(bytes([97 + i % 26]) * (1 << 20) for i in range(50))
sys.exit(0 if open(sys.argv[1], 'rb').read() == want else 1)
PY
exit 0
