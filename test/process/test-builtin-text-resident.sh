#!/usr/bin/env bash
# Start-up checks the text of each built-in module it loads against the compile cache by
# reading it from the runtime library's file, not through its mapping: once loaded,
# the text of a large module start-up needs (fs, util's inspect) has no page resident, also
# under the collector's stress mode (the texts are read through the loader's ropes while no
# collection may run).
set -uo pipefail
exe="$1/zelk-test"
library="$1/libzelk-runtime.so"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

cat >"$dir/resident.js" <<'JS'
'use strict';
// Prints how many pages of [offset, offset + length) of the runtime library's image are resident.
const fs = require('fs');
const [offset, length] = process.argv.slice(2).map((n) => parseInt(n, 16));
const maps = fs.readFileSync('/proc/self/maps', 'latin1').split('\n');
const first = maps.find((line) => line.endsWith('/libzelk-runtime.so') && line.split(' ')[2] === '00000000');
const base = parseInt(first.split('-')[0], 16);
const pagemap = fs.openSync('/proc/self/pagemap', 'r');
const entry = Buffer.alloc(8);
let resident = 0;
// Whole pages only: the neighbours of a text share its first and last page.
const firstPage = Math.ceil((base + offset) / 4096);
const endPage = Math.floor((base + offset + length) / 4096);
for (let page = firstPage; page < endPage; page++) {
  fs.readSync(pagemap, entry, 0, 8, page * 8);
  if (entry.readUInt32LE(4) & 0x80000000) resident++;
}
// Where the system maps the library's file with huge pages (a huge page of its page cache
// is mapped whole, whoever read it), residency says nothing about what start-up read.
const address = base + offset;
const smaps = fs.readFileSync('/proc/self/smaps', 'latin1').split('\n');
for (let i = 0; i < smaps.length; i++) {
  const range = /^([0-9a-f]+)-([0-9a-f]+) /.exec(smaps[i]);
  if (!range || address < parseInt(range[1], 16) || address >= parseInt(range[2], 16)) continue;
  for (let j = i + 1; j < smaps.length && !/^[0-9a-f]+-/.test(smaps[j]); j++) {
    const huge = /^FilePmdMapped:\s+(\d+)/.exec(smaps[j]);
    if (huge && Number(huge[1]) > 0) {
      console.log('huge pages');
      process.exit(0);
    }
  }
}
console.log(`${resident} of ${endPage - firstPage}`);
JS

for module in fs internal_util_inspect; do
  read -r address size < <(nm -S "$library" | awk -v m="raw_${module}_valueE" 'index($4, m) { print $1, $2; exit }')
  if [ -z "${address:-}" ]; then
    echo "FAIL: no text of $module in the module table"
    failures=$((failures + 1))
    continue
  fi
  for stress in 0 1; do
    result=$(cd "$dir" && ZELK_GC_STRESS=$stress "$exe" resident.js "$address" "$size" 2>&1)
    case "$result" in
      "0 of "*) ;;
      "huge pages") echo "note: $module (stress $stress) mapped with huge pages, not checked" ;;
      *)
        echo "FAIL: $module (stress $stress): $result pages of its text resident"
        failures=$((failures + 1))
        ;;
    esac
  done
done
[ "$failures" -eq 0 ]
