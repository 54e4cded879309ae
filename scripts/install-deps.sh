#!/usr/bin/env bash
# Installs every package that building, testing, the demo and the benchmarks
# need, from Debian's archive. Safe to run again.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  qt6-base-dev libxcb1-dev libxcb-keysyms1-dev libnl-route-3-dev
  libxcb-xtest0-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  tftpd-hpa tftp-hpa atftp curl busybox lighttpd
  pkg-config libnftables-dev nlohmann-json3-dev strace nftables iproute2 iputils-ping python3 valgrind xvfb xauth xdotool procps tmux
  dpkg-dev debhelper lintian fakeroot libcap2-bin adduser util-linux passwd
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # Daemons of these packages must not start on the host: tests start their
  # own servers inside private network namespaces.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
