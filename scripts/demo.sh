#!/usr/bin/env bash
# demo.sh [--path direct|legacy|server] [--interactive] [--terminal|--dialog] [--size MIB]
#         [--pc-address]:
# installs what is needed, builds, and runs a whole firmware upgrade with the
# real upgrade program against the simulated device (devsim) that plays a
# router at 192.168.0.1 with the sample package of examples/package.
#
# Everything happens inside two network namespaces made here, a PC side and
# a device side joined by a veth pair (device 192.168.0.1), so no packet
# leaves this machine. As on a desk where nothing was set up, the PC's end has
# no address: upgrade finds the device on it and adds one for the run. The
# namespaces are removed again at the end, also on Ctrl-C. Needs root for
# them; run as a user, it asks sudo.
#
#   --path P       direct (default, about 40 s), legacy or server (the paths
#                  that carry the settings; a few minutes each)
#   --interactive  answer upgrade's boxes yourself (default: the demo answers
#                  them: OK, the default address, Yes)
#   --terminal     run upgrade in the terminal even where a display is named
#                  (default: its dialog where DISPLAY or WAYLAND_DISPLAY is
#                  set, which the person answers; the terminal elsewhere)
#   --dialog       the dialog (where no display can be opened, upgrade says so
#                  and stays in the terminal)
#   --size MIB     size of the generated image rootfs.img (default 8)
#   --pc-address   give the PC's end 192.168.0.100 first, as a person would
#                  by hand
# LANFLASH_BUILD_DIR selects the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${LANFLASH_BUILD_DIR:-build}
path=direct
interactive=0
front=auto
size=8
pc_address=0
args=("$@")
while (($#)); do
  case $1 in
    --path) path=${2:?--path needs direct, legacy or server}; shift ;;
    --interactive) interactive=1 ;;
    --dialog) front=dialog ;;
    --terminal) front=terminal ;;
    --size) size=${2:?--size needs a number of MiB}; shift ;;
    --pc-address) pc_address=1 ;;
    -h|--help) sed -n '2,/^# LANFLASH_BUILD_DIR/p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument: $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
case $path in
  direct|legacy|server) ;;
  *) echo "demo.sh: --path takes direct, legacy or server" >&2; exit 2 ;;
esac
[[ $size =~ ^[0-9]+$ ]] && ((size > 0)) || { echo "demo.sh: --size takes a whole number of MiB" >&2; exit 2; }
# Where a display is named, upgrade shows its dialog there (it falls back to
# the terminal by itself when the display cannot be opened); --terminal keeps
# it in the terminal.
if [ "$front" = auto ]; then
  front=terminal
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && front=dialog
fi
# In the dialog the person clicks.
[ "$front" = dialog ] && interactive=1

step() { printf '\n== %s\n' "$*"; }

if [ "${LANFLASH_DEMO_BUILT:-}" != 1 ]; then
  step "installing the packages the demo needs"
  ./scripts/install-deps.sh
  # Every program that the README names, so that each can be tried after the demo.
  step "building upgrade, lanflash-net, libconvert.so, netreach, tftpscript and convert-info in $build"
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" --target upgrade lanflash-net convert netreach tftpscript convert-info
fi
bin=$root/$build/bin
for f in upgrade lanflash-net libconvert.so netreach convert-info imgserv devsim/__main__.py ../tools/tftpscript; do
  [ -e "$bin/$f" ] || { echo "demo.sh: $bin/$f was not built" >&2; exit 1; }
done

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "demo.sh: network namespaces need root; run it as root" >&2; exit 1; }
  step "network namespaces need root: continuing with sudo"
  exec sudo LANFLASH_DEMO_BUILT=1 LANFLASH_BUILD_DIR="$build" DISPLAY="${DISPLAY:-}" \
    WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}" "$0" "${args[@]}"
fi

pc=lfdemo-pc-$$
dev=lfdemo-dev-$$
pc_ip=192.168.0.100
dev_ip=192.168.0.1
work=$(mktemp -d /tmp/lanflash-demo-XXXXXX)
device=""
upgrade=""
made_pc=0
made_dev=0

# Ends what this script started, by pid: first upgrade (SIGTERM ends it the
# way Exit does: transfers stopped, imgserv told to quit), then the device.
stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return; }
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  trap - EXIT INT TERM HUP
  [ -n "$upgrade" ] && stop_pid "$upgrade"
  # A terminal front end ended by force leaves its terminal as it had set it.
  if ((interactive)) && [ -t 0 ]; then stty sane 2>/dev/null || true; fi
  [ -n "$device" ] && stop_pid "$device"
  # Anything still inside the two namespaces was started from here (imgserv,
  # netreach): end it by pid before the namespaces go.
  local ns pid
  for ns in "$pc" "$dev"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
    done
  done
  ((made_pc)) && ip netns del "$pc" 2>/dev/null || true
  ((made_dev)) && ip netns del "$dev" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; echo "demo.sh: interrupted, cleaning up" >&2; exit 130' INT TERM HUP

step "making the private network: PC ($( ((pc_address)) && echo "$pc_ip" || echo "no address")) <-> device $dev_ip"
ip netns add "$pc" && made_pc=1
ip netns add "$dev" && made_dev=1
ip link add lfdemo0 netns "$pc" type veth peer name eth0 netns "$dev"
ip -n "$pc" link set lo up
ip -n "$dev" link set lo up
((pc_address)) && ip -n "$pc" addr add "$pc_ip/24" dev lfdemo0
ip -n "$dev" addr add "$dev_ip/24" dev eth0
ip -n "$pc" link set lfdemo0 up
ip -n "$dev" link set eth0 up
if ((pc_address)); then
  for _ in $(seq 50); do
    ip netns exec "$pc" ping -c 1 -W 1 "$dev_ip" >/dev/null 2>&1 && break
    sleep 0.05
  done
fi

step "assembling the upgrade package in $work/package"
mkdir -p "$work/package" "$work/device"
mkdir -m 0700 "$work/state"
chmod 755 "$work"
cp "$root"/examples/package/{tftpupdt.ini,tftpupd1.ini,tftpupd2.ini,tftplock.key,ver.dat,upgrade.ini,convert.ini,kernel.img} \
  "$work/package/"
"$root/examples/package/make-images.sh" "$work/package" "$size"
# upgrade, libconvert.so, netreach, and imgserv with the modules it shares
# with the simulator.
cp -r "$bin"/. "$work/package/"
ls -l "$work/package"

step "starting the simulated device ($path family) at $dev_ip"
# Its events (transfers, reboots) are shown after the run, so that they do
# not land on upgrade's status line.
ip netns exec "$dev" python3 "$bin/devsim" --family "$path" --dir "$work/device" --reboot-time 20 \
  > "$work/device.log" 2>&1 &
device=$!
for _ in $(seq 100); do
  grep -q ' 0100A8C0:0045 \| 00000000:0045 ' "/proc/$device/net/udp" 2>/dev/null &&
    grep -q ' 0100A8C0:0050 \| 00000000:0050 ' "/proc/$device/net/tcp" 2>/dev/null && break
  kill -0 "$device" 2>/dev/null || { echo "demo.sh: the simulator did not start" >&2; exit 1; }
  sleep 0.1
done

# Qt wants a runtime directory of its own where root has no session.
mkdir -m 0700 "$work/runtime"
upgrade_cmd=(ip netns exec "$pc" env LANFLASH_STATE_DIR="$work/state" XDG_RUNTIME_DIR="$work/runtime" ./upgrade)
[ "$front" = terminal ] && upgrade_cmd+=(--terminal)

step "running upgrade in the PC namespace ($front, $( ((interactive)) && echo "your answers" || echo "answered by the demo"))"
start=$SECONDS
status=0
if ((interactive)); then
  [ "$front" = dialog ] && echo "In the dialog: OK, Start (the address is filled in), OK; once the status says
\"System is up, please exit this program.\", Exit."
  # In the background, so that Ctrl-C reaches the cleanup at once; its
  # input stays the terminal.
  cd "$work/package"
  "${upgrade_cmd[@]}" <&0 &
  upgrade=$!
  cd "$root"
  wait "$upgrade" || status=$?
  upgrade=""
else
  # What a person at a terminal sees: upgrade on a pseudo-terminal (its
  # status line redrawn in place), the demo's answers given by --address and
  # --yes. In the background, so that Ctrl-C reaches the cleanup at once;
  # ending script hangs the terminal up, which upgrade takes as Exit.
  cd "$work/package"
  script -qefc "$(printf '%q ' "${upgrade_cmd[@]}" --address "$dev_ip" --yes)" /dev/null </dev/null &
  upgrade=$!
  cd "$root"
  wait "$upgrade" || status=$?
  upgrade=""
fi
elapsed=$((SECONDS - start))
sleep 0.2
echo
echo "upgrade's exit status: $status, after $elapsed s"

step "the PC's adapter lfdemo0 now (what the run added is gone)"
ip -n "$pc" -4 -o addr show dev lfdemo0 | awk '{print "    " $4}' | grep . || echo "    no IPv4 address"

step "what the device said meanwhile"
sed 's/^/    device| /' "$work/device.log"

step "what the device holds now"
printf '  firmware version  %s\n' "$(cat "$work/device/version" 2>/dev/null || echo '?')"
case $path in
  direct|legacy) script=$([ "$path" = direct ] && echo tftpupd1.ini || echo tftpupdt.ini); where="" ;;
  server) script=tftpupd2.ini; where=fetched/ ;;
esac
images=$(awk '$1 == "put" && $3 != "tftplock.key" { print $3 }' "$work/package/$script")
[ "$path" = server ] && images="kernel.img rootfs.img"
for image in $images; do
  if cmp -s "$work/package/$image" "$work/device/$where$image"; then
    printf '  identical         %-14s %10s bytes\n' "$where$image" "$(stat -c %s "$work/device/$where$image")"
  else
    printf '  DIFFERENT         %s\n' "$where$image"
    status=1
  fi
done
if [ "$path" != direct ] && [ -f "$work/device/flash.conf" ]; then
  echo "  settings stored on the device (flash.conf), carried from the old firmware:"
  grep -E '^(PPP_Name|Mode|Vpi|Vci|DHCPD_StartIP|Version)=' "$work/device/flash.conf" | sed 's/^/    /'
fi
if ((status)); then
  echo "demo failed (status $status)" >&2
  exit 1
fi
step "done; the namespaces and $work are removed now"
