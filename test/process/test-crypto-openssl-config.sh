#!/usr/bin/env bash
# The OpenSSL configuration file (--openssl-config, else OPENSSL_CONF) is read when the crypto
# binding first loads: one that cannot be read costs one line on standard error, and crypto,
# the legacy algorithms included, works on.
source "$(dirname "$0")/common.sh"

cat >"$dir/script.js" <<'SCRIPT'
const crypto = require('crypto');
console.log(crypto.createHash('md4').update('abc').digest('hex'));
SCRIPT
md4_abc=a448017aaf21d8525fc10ae87aa6729d

check() {
  local what="$1"
  shift
  local output code
  output=$("$@" "$dir/script.js" 2>"$dir/err")
  code=$?
  if [ "$code" != 0 ] || [ "$output" != "$md4_abc" ]; then
    fail "$what: exit $code, output '$output'"
  fi
  if ! grep -qE '^openssl config failed: error:[0-9A-F]{8}:' "$dir/err" ||
    [ "$(wc -l <"$dir/err")" != 1 ]; then
    fail "$what: standard error was not the one line"
    cat "$dir/err"
  fi
}

check "--openssl-config" "$out/zelk-test" --openssl-config="$dir/missing.cnf"
check "OPENSSL_CONF" env OPENSSL_CONF="$dir/missing.cnf" "$out/zelk-test"

# A file that loads is silent.
cat >"$dir/openssl.cnf" <<'CONF'
openssl_conf = init
[init]
CONF
if ! "$out/zelk-test" --openssl-config="$dir/openssl.cnf" "$dir/script.js" >/dev/null \
  2>"$dir/err" || [ -s "$dir/err" ]; then
  fail "a sound file: $(cat "$dir/err")"
fi
[ "$failures" -eq 0 ]
