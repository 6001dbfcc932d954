#!/usr/bin/env bash
# Installs the Debian packages the build needs; does nothing when all are present.
set -euo pipefail
pkgs=(build-essential g++ cmake ninja-build pkg-config ccache python3
      libmozjs-102-dev libuv1-dev libssl-dev libicu-dev zlib1g-dev libc-ares-dev
      libnghttp2-dev libhttp-parser-dev systemtap-sdt-dev libgtest-dev gdb
      curl wrk apache2-utils nginx-light tmux ca-certificates nghttp2-client nghttp2-server
      python3-websockets chromium debootstrap)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root to install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# nginx runs only in the HTTP benchmark, in the foreground with a configuration of its own: its
# package must not start the system service (on port 80) as it installs. Debian's policy hook
# refuses every service start while it exists; one that was there before is left alone.
policy=/usr/sbin/policy-rc.d
own_policy=
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  own_policy=1
fi
status=0
apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
[ -n "$own_policy" ] && rm -f "$policy"
exit "$status"
