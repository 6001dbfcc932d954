#!/usr/bin/env bash
# The shipped file on a bare system: a Debian 12 minbase tree (debootstrap, nothing added) where
# zelk-wat prints "wat" and a packaged application (app.js) prints, line for line, what it
# prints on the build machine. The tree is made once and kept as a tarball in the build folder
# (portable/); each run unpacks a fresh copy, so the first start there has an empty cache. The
# application's servers and the DNS server are on 127.0.0.1: the tree shares this machine's
# network, nothing leaves it. Needs root (chroot, mounts).
#
#   run.sh <build folder>
set -uo pipefail
out=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work="$out/portable"
tarball="$work/bookworm-minbase.tar"
mirror=${ZELK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

[ "$(id -u)" -eq 0 ] || { echo "test-portable: needs root (debootstrap, chroot)"; exit 1; }
command -v debootstrap >/dev/null || { echo "test-portable: debootstrap is missing (make deps)"; exit 1; }
mkdir -p "$work"

if [ ! -s "$tarball" ]; then
  start=$SECONDS
  rm -rf "$work/make-root"
  if ! debootstrap --variant=minbase bookworm "$work/make-root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -20 "$work/debootstrap.log"
    echo "test-portable: debootstrap failed"
    exit 1
  fi
  tar -C "$work/make-root" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
  rm -rf "$work/make-root"
  echo "made the Debian 12 minbase tree in $((SECONDS - start)) s"
fi

root="$work/root"
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$tarball" || { echo "test-portable: cannot unpack $tarball"; exit 1; }
trap 'rm -rf "$root" "$work/host"' EXIT
# Names resolve from the tree's own files; its resolver is this machine's loopback, which no
# lookup of the check reaches (localhost is in the hosts file, the rest asks the check's server).
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost\n' >"$root/etc/hosts"
printf 'nameserver 127.0.0.1\n' >"$root/etc/resolv.conf"

# The application, its certificate for 127.0.0.1, and an addon, laid out the same way in the tree
# and in a folder of the build machine.
host="$work/host"
rm -rf "$host"
mkdir -p "$host/app"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$host/key.pem" -out "$host/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 ||
  { echo "test-portable: openssl cannot make the certificate"; exit 1; }
python3 "$here/../../tools/package.py" --base "$out/zelk" --out "$host/app/portable-app" \
  --entry "$here/app.js" --resource "key.pem=$host/key.pem" --resource "cert.pem=$host/cert.pem" ||
  exit 1
cp "$out/zelk-wat" "$host/app/"
cp "$out/test/addons/zapi_values.zelk" "$host/app/"
cp -a "$host/app" "$root/app"

"$out/test/dns_fixture_server" "$here/dns-table.txt" >"$work/dns.port" &
dns_pid=$!
trap 'kill "$dns_pid" 2>/dev/null; rm -rf "$root" "$host"' EXIT
for _ in $(seq 1 500); do
  [ -s "$work/dns.port" ] && break
  kill -0 "$dns_pid" 2>/dev/null || break
  sleep 0.01
done
read -r dns_port _ <"$work/dns.port" || { echo "test-portable: the DNS server did not start"; exit 1; }

# in_tree COMMAND...: runs in the tree with a /proc of its own and a clean environment.
in_tree() {
  unshare --mount --pid --fork --mount-proc="$root/proc" chroot "$root" \
    /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root "$@"
}
app_env=(ZELK_PORTABLE_DNS="127.0.0.1:$dns_port" ZELK_PORTABLE_ADDON=/app/zapi_values.zelk)

# Of the libraries the runtime uses, minbase has zlib alone (dpkg needs it): without it, the tree
# has nothing but the C and C++ runtime libraries that the file may need.
rm -f "$root"/usr/lib/x86_64-linux-gnu/libz.so*
for lib in libz.so.1 libuv.so.1 libssl.so.3 libicuuc.so.72 libcares.so.2 libnghttp2.so.14 \
  libhttp_parser.so.2.9 libmozjs-102.so.0; do
  [ -z "$(find "$root/usr/lib" "$root/lib" -name "$lib" 2>/dev/null | head -1)" ] ||
    fail "the tree has $lib"
done

printed=$(in_tree /app/zelk-wat 2>"$work/wat.err")
[ "$printed" = "wat" ] || fail "zelk-wat printed '$printed': $(head -3 "$work/wat.err")"

in_tree sh -c "cd /app && exec env ${app_env[*]} ./portable-app --experimental-worker" >"$work/tree.out" 2>"$work/tree.err" ||
  fail "the application failed in the tree: $(head -5 "$work/tree.err")"
(cd "$host/app" && env -i PATH=/usr/bin:/bin HOME="$host" "${app_env[@]/\/app\//$host/app/}" \
  ./portable-app --experimental-worker) >"$work/host.out" 2>"$work/host.err" ||
  fail "the application failed on the build machine: $(head -5 "$work/host.err")"
[ "$(wc -l <"$work/host.out")" -gt 20 ] || fail "the application printed too little: $(cat "$work/host.out")"
if ! diff "$work/host.out" "$work/tree.out" >"$work/diff"; then
  fail "the tree's results differ from the build machine's:"
  cat "$work/diff"
fi
# A second start in the tree uses what the first one extracted.
in_tree sh -c 'ls -a /root/.cache/zelk/*/' >"$work/cache.ls" 2>&1
grep -qx libzelk-runtime.so "$work/cache.ls" || fail "no cache in the tree: $(cat "$work/cache.ls")"
printed=$(in_tree /app/zelk-wat 2>&1)
[ "$printed" = "wat" ] || fail "zelk-wat printed '$printed' on its second start"

[ "$failures" -eq 0 ] || exit 1
echo "test-portable: zelk-wat and $(wc -l <"$work/tree.out") results alike on Debian 12 minbase and here"
