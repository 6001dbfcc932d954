#!/usr/bin/env bash
# The code start-up runs lies together at the start of the runtime library's code
# (src/start/startup_text.ld): functions of each stage of start-up lie in the start-up section, a
# function start-up never runs lies after it, and the loadable segments are aligned to the
# 64 KiB runs in which the system maps code.
set -uo pipefail
exe="$1/libzelk-runtime.so"
failures=0

read -r start size < <(readelf -SW "$exe" |
  sed -n 's/.* \.text\.zelk_startup  *PROGBITS  *\([0-9a-f]*\) [0-9a-f]* \([0-9a-f]*\) .*/\1 \2/p')
if [ -z "${start:-}" ]; then
  echo "FAIL: no start-up section"
  exit 1
fi

# symbol, where it lies
while read -r symbol expected; do
  address=$(nm "$exe" | awk -v name="$symbol" '$3 == name { print $1; exit }')
  if [ -z "$address" ]; then
    place=missing
  elif (( 16#$address >= 16#$start && 16#$address < 16#$start + 16#$size )); then
    place=inside
  else
    place=outside
  fi
  if [ "$place" != "$expected" ]; then
    echo "FAIL: $symbol is $place, expected $expected"
    failures=$((failures + 1))
  fi
done <<'TABLE'
zelk_runtime_main inside
_ZN4zelk5StartEiPPc inside
_ZN2v87Isolate3NewERKNS0_12CreateParamsE inside
_ZN4zelk15LoadEnvironmentEPNS_11EnvironmentE inside
_ZN2v88internal12MatchBuiltinEP9JSContextRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEP8JSString inside
_ZN2v812HeapProfiler16TakeHeapSnapshotEPNS_15ActivityControlEPNS0_18ObjectNameResolverE outside
TABLE

while read -r align; do
  if [ "$align" != "0x10000" ]; then
    echo "FAIL: a loadable segment aligned to $align"
    failures=$((failures + 1))
  fi
done < <(readelf -lW "$exe" | awk '$1 == "LOAD" { print $NF }')
[ "$failures" -eq 0 ]
