#!/usr/bin/env bash
# demo.sh [--trace] [--size MIB]: installs what is needed, builds tftpscript,
# and runs the sample upgrade script examples/package/tftpupd1.ini against a
# real TFTP server (in.tftpd) that plays the device.
#
# Everything happens inside two network namespaces made here, a PC side and
# a device side joined by a veth pair (PC 192.168.0.100, device 192.168.0.1),
# so no packet leaves this machine. They are removed again at the end, also
# on Ctrl-C. Needs root for the namespaces; run as a user, it asks sudo.
#
#   --trace      show every TFTP packet
#   --size MIB   size of the generated image rootfs.img (default 8)
# LANFLASH_BUILD_DIR selects the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${LANFLASH_BUILD_DIR:-build}
trace=()
size=8
while (($#)); do
  case $1 in
    --trace) trace=(-t) ;;
    --size) size=${2:?--size needs a number of MiB}; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument: $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
[[ $size =~ ^[0-9]+$ ]] || { echo "demo.sh: --size takes a whole number of MiB" >&2; exit 2; }

step() { printf '\n== %s\n' "$*"; }

if [ "${LANFLASH_DEMO_BUILT:-}" != 1 ]; then
  step "installing the packages the demo needs"
  ./scripts/install-deps.sh
  step "building tftpscript in $build"
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" --target tftpscript
fi
tftpscript=$root/$build/tools/tftpscript
[ -x "$tftpscript" ] || { echo "demo.sh: $tftpscript was not built" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "demo.sh: network namespaces need root; run it as root" >&2; exit 1; }
  step "network namespaces need root: continuing with sudo"
  exec sudo LANFLASH_DEMO_BUILT=1 LANFLASH_BUILD_DIR="$build" "$0" "$@"
fi

pc=lfdemo-pc-$$
dev=lfdemo-dev-$$
pc_ip=192.168.0.100
dev_ip=192.168.0.1
work=$(mktemp -d /tmp/lanflash-demo-XXXXXX)
server=""
made_pc=0
made_dev=0

cleanup() {
  trap - EXIT INT TERM
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  ((made_pc)) && ip netns del "$pc" 2>/dev/null || true
  ((made_dev)) && ip netns del "$dev" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; echo "demo.sh: interrupted, cleaning up" >&2; exit 130' INT TERM

step "making the private network: PC $pc_ip <-> device $dev_ip"
ip netns add "$pc" && made_pc=1
ip netns add "$dev" && made_dev=1
ip link add lfdemo0 netns "$pc" type veth peer name eth0 netns "$dev"
ip -n "$pc" link set lo up
ip -n "$dev" link set lo up
ip -n "$pc" addr add "$pc_ip/24" dev lfdemo0
ip -n "$dev" addr add "$dev_ip/24" dev eth0
ip -n "$pc" link set lfdemo0 up
ip -n "$dev" link set eth0 up
for _ in $(seq 50); do
  ip netns exec "$pc" ping -c 1 -W 1 "$dev_ip" >/dev/null 2>&1 && break
  sleep 0.05
done

step "preparing the package and the device's TFTP directory in $work"
mkdir -p "$work/package" "$work/device"
chmod 755 "$work"
cp "$root"/examples/package/{tftpupdt.ini,tftpupd1.ini,tftpupd2.ini,tftplock.key,ver.dat,upgrade.ini,convert.ini,kernel.img} \
  "$work/package/"
"$root/examples/package/make-images.sh" "$work/package" "$size"
ls -l "$work/package"

# in.tftpd drops to this user inside its chroot; it must be able to create
# the files the PC sends.
user=tftp
id "$user" >/dev/null 2>&1 || user=nobody
chown "$user" "$work/device"

step "starting in.tftpd on $dev_ip:69 in the device namespace"
ip netns exec "$dev" in.tftpd --foreground --ipv4 --address "$dev_ip:69" --create --permissive \
  --user "$user" --umask 022 --secure "$work/device" &
server=$!
for _ in $(seq 100); do
  grep -q ' 00000000:0045 \| 0100A8C0:0045 ' "/proc/$server/net/udp" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || { echo "demo.sh: in.tftpd did not start" >&2; exit 1; }
  sleep 0.02
done
echo "in.tftpd running, pid $server"

step "the DirectPath script tftpupd1.ini"
sed 's/^/    /' "$work/package/tftpupd1.ini"

step "running: tftpscript ${trace[*]} $dev_ip tftpupd1.ini"
(cd "$work/package" && ip netns exec "$pc" "$tftpscript" "${trace[@]}" "$dev_ip" tftpupd1.ini)
echo "tftpscript exit status: 0"

step "comparing the device's copies with the package"
status=0
while read -r cmd local remote _; do
  [ "$cmd" = put ] || continue
  if cmp -s "$work/package/$local" "$work/device/$remote"; then
    printf '  identical  %-14s %10s bytes  sha256 %s\n' "$remote" \
      "$(stat -c %s "$work/device/$remote")" "$(sha256sum <"$work/device/$remote" | cut -c1-16)"
  else
    printf '  DIFFERENT  %s\n' "$remote"
    status=1
  fi
done <"$work/package/tftpupd1.ini"
if ((status)); then
  echo "demo failed: the device's copies differ" >&2
  exit 1
fi
step "done: every image reached the device byte for byte; the namespaces are removed now"
