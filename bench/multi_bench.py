#!/usr/bin/python3
"""upgrade-bench with 1, 4 and 8 simulated devices: the wall time of each
whole bench (every device upgraded on the DirectPath, a SIZE MiB image) and
its ratio to the bench of one device.

Everything runs in network namespaces made here: a PC namespace that holds
one port per device, without an address, and a namespace per device at
192.168.0.1 behind a veth pair, so nothing leaves the machine. Needs root;
run after scripts/build.sh build. Most of a run is the device's reboot (20 s
here) and the flow's fixed waits, which a bench runs side by side.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "..", "examples", "package")


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


class Network:
    """The PC namespace and count device namespaces with devsim in each."""

    def __init__(self, bin_dir, work, count):
        tag = f"{os.getpid()}"
        self.pc = f"lfmb-pc-{tag}"
        self.devices = [f"lfmb-dev-{tag}-{i}" for i in range(count)]
        self.ports = [f"mb{tag}x{i}"[-15:] for i in range(count)]
        self.stores = []
        self.procs = []
        self.logs = []
        run(["ip", "netns", "add", self.pc])
        run(["ip", "-n", self.pc, "link", "set", "lo", "up"])
        for i, (dev, port) in enumerate(zip(self.devices, self.ports)):
            run(["ip", "netns", "add", dev])
            run(["ip", "link", "add", port, "netns", self.pc, "type", "veth", "peer", "name", "eth0", "netns", dev])
            run(["ip", "-n", self.pc, "link", "set", port, "up"])
            run(["ip", "-n", dev, "link", "set", "lo", "up"])
            run(["ip", "-n", dev, "addr", "add", "192.168.0.1/24", "dev", "eth0"])
            run(["ip", "-n", dev, "link", "set", "eth0", "up"])
            store = os.path.join(work, f"device{i}")
            os.mkdir(store)
            self.stores.append(store)
            log = open(os.path.join(work, f"devsim{i}.log"), "w")
            self.logs.append(log)
            self.procs.append(subprocess.Popen(
                ["ip", "netns", "exec", dev, sys.executable, os.path.join(bin_dir, "devsim"), "--family", "direct",
                 "--dir", store, "--reboot-time", "20", "--announce-interval", "0.5"],
                stdout=log, stderr=subprocess.STDOUT))
        deadline = time.monotonic() + 15
        for i in range(count):
            path = os.path.join(work, f"devsim{i}.log")
            while time.monotonic() < deadline and "device: boot" not in open(path).read():
                time.sleep(0.05)

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for log in self.logs:
            log.close()
        for name in [*self.devices, self.pc]:
            subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)


def one_bench(bin_dir, work, count):
    """Seconds of a whole bench of count devices and the slowest run's own."""
    net = Network(bin_dir, work, count)
    try:
        state = os.path.join(work, "state")
        os.mkdir(state, 0o700)
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANFLASH_STATE_DIR": state}
        start = time.monotonic()
        out = subprocess.run(["nsenter", f"--net=/run/netns/{net.pc}", os.path.join(bin_dir, "upgrade-bench"),
                              "--yes", "--json", "--package", os.path.join(work, "package"), *net.ports],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=600)
        seconds = time.monotonic() - start
        events = [json.loads(line) for line in out.stdout.splitlines()]
        if out.returncode != 0 or not events or events[-1]["event"] != "summary":
            sys.exit(f"the bench of {count} did not end done (status {out.returncode}):\n{out.stderr[-3000:]}")
        slowest = max(e["time"] for e in events if e["event"] == "result")
        return seconds, slowest
    finally:
        net.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"),
                        help="the build's bin/ (upgrade, upgrade-bench, devsim)")
    parser.add_argument("--size-mib", type=int, default=4, help="size of rootfs.img")
    parser.add_argument("--counts", default="1,4,8", help="device counts, the first is the reference")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("multi_bench.py: needs root (network namespaces)")
    bin_dir = os.path.abspath(args.bin)
    counts = [int(c) for c in args.counts.split(",")]
    rootfs = os.urandom(args.size_mib * 1024 * 1024)
    results = []
    for count in counts:
        with tempfile.TemporaryDirectory(prefix="lanflash-multi-bench-") as work:
            package = os.path.join(work, "package")
            os.mkdir(package)
            for f in os.listdir(PACKAGE):
                if os.path.isfile(os.path.join(PACKAGE, f)) and f != "make-images.sh":
                    shutil.copy(os.path.join(PACKAGE, f), package)
            with open(os.path.join(package, "rootfs.img"), "wb") as f:
                f.write(rootfs)
            results.append((count, *one_bench(bin_dir, work, count)))
    base = results[0][1]
    print(f"upgrade-bench, DirectPath, rootfs.img {args.size_mib} MiB, device reboot 20 s")
    print(f"{'devices':>7}  {'bench s':>8}  {'ratio to ' + str(counts[0]):>10}  {'slowest run s':>13}")
    for count, seconds, slowest in results:
        print(f"{count:>7}  {seconds:>8.1f}  {seconds / base:>10.2f}  {slowest:>13.1f}")


if __name__ == "__main__":
    main()
