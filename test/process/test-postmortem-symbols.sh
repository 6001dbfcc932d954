#!/usr/bin/env bash
# The post-mortem symbols: the eleven zelkdbg_ integers are exported from the runtime library, and
# gdb reads back values that fit this build's layout (the Environment slot, links that start
# with their previous pointer, list heads made of one link, offsets aligned to a pointer).
set -uo pipefail
zelk="$1/libzelk-runtime.so"
names=$(nm -D --defined-only "$zelk" | awk '$3 ~ /^zelkdbg_/ {print $3}' | sort)
count=$(printf '%s\n' "$names" | grep -c .)
if [ "$count" != 11 ]; then
  echo "expected 11 exported zelkdbg_ symbols, found $count:"; printf '%s\n' "$names"; exit 1
fi
args=()
for name in $names; do
  case "$name" in
    *__int) args+=(-ex "printf \"$name %d\\n\", *(int*)&$name") ;;
    *) args+=(-ex "printf \"$name %lu\\n\", *(unsigned long*)&$name") ;;
  esac
done
values=$(gdb -nx -batch "${args[@]}" "$zelk" 2>/dev/null)
python3 - "$values" <<'PY'
import sys
values = {}
for line in sys.argv[1].splitlines():
    name, value = line.split()
    values[name] = int(value)
assert len(values) == 11, values
assert values['zelkdbg_const_ContextEmbedderIndex__kEnvironment__int'] == 32, values
for name, value in values.items():
    if name.startswith('zelkdbg_offset_'):
        assert value % 8 == 0 and value < 65536, (name, value)
for name in ['zelkdbg_offset_ListNode_HandleWrap__next___uintptr_t',
             'zelkdbg_offset_ListNode_ReqWrap__next___uintptr_t']:
    assert values[name] == 8, (name, values[name])
for name in ['zelkdbg_offset_Environment_HandleWrapQueue__head___ListNode_HandleWrap',
             'zelkdbg_offset_Environment_ReqWrapQueue__head___ListNode_ReqWrapQueue']:
    assert values[name] == 0, (name, values[name])
handle_queue = values['zelkdbg_offset_Environment__handle_wrap_queue___Environment_HandleWrapQueue']
req_queue = values['zelkdbg_offset_Environment__req_wrap_queue___Environment_ReqWrapQueue']
assert req_queue == handle_queue + 16, (handle_queue, req_queue)  # declared one after the other
assert values['zelkdbg_offset_ExternalString__data__uintptr_t'] > 0, values
PY
