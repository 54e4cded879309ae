#!/usr/bin/python3
"""A whole DirectPath upgrade of a SIZE MiB image against the simulated device,
against the same images sent by tftp-hpa's tftp and curl in the same run.

Everything runs inside two network namespaces made here (PC side and device
side joined by veth), so nothing leaves the machine. Needs root; run after
scripts/build.sh build. The transfer part is measured on the device's side,
from the start of the first image to the end of the last (its log's time
stamps), the same way for every sender; the flow's fixed waits (the device's
reboot and the echo probe) are reported apart. Peak resident memory of
upgrade is its high-water mark, read while it runs.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

from tftp_bench import DEV_IP, Netns

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402

IMAGES = ("kernel.img", "rootfs.img")
STAMP = re.compile(r"^(\d\d:\d\d:\d\d\.\d{3}) tftp: write of (\S+) .* (begun|ended)", re.M)


def transfer_seconds(log):
    """From the first image's start to the last image's end, by the device's log."""
    begun, ended = {}, {}
    for stamp, name, what in STAMP.findall(log):
        if name in IMAGES:
            (begun if what == "begun" else ended).setdefault(name, datetime.strptime(stamp, "%H:%M:%S.%f"))
    if len(ended) != len(IMAGES):
        return None
    return (max(ended.values()) - min(begun.values())).total_seconds()


class Device:
    """devsim in the device namespace; its log in a file."""

    def __init__(self, net, bin_dir, store, family):
        self.log_path = os.path.join(store, "devsim.log")
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen(["ip", "netns", "exec", net.dev, sys.executable, os.path.join(bin_dir, "devsim"),
                                      "--family", family, "--dir", store, "--reboot-time", "20", "--announce", "0"],
                                     stdout=self.log_file, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while "device: boot" not in self.log() and time.monotonic() < deadline:
            time.sleep(0.05)

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log_file.close()


def run_upgrade(net, bin_dir, package, work, display=None):
    """In the terminal, or through the dialog on display, answered at its
    keyboard by a thread of this process."""
    store = tempfile.mkdtemp(dir=work)
    state = tempfile.mkdtemp(dir=work)
    device = Device(net, bin_dir, store, "direct")
    try:
        env = ["LANFLASH_STATE_DIR=" + state]
        if display:
            runtime = tempfile.mkdtemp(dir=work)
            env += ["DISPLAY=" + display.name, "XDG_RUNTIME_DIR=" + runtime]
        start = time.monotonic()
        with open(os.path.join(work, "upgrade.out"), "wb") as out:
            proc = subprocess.Popen(["ip", "netns", "exec", net.pc, "env", *env, os.path.join(bin_dir, "upgrade"),
                                     *([] if display else ["--terminal"])], cwd=package,
                                    stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
            proc.stdin.write(b"\n\n\n")
            proc.stdin.close()
            person = None
            if display:
                person = threading.Thread(target=answer_dialog, args=(display, proc, device), daemon=True)
                person.start()
            # wait4's figure would count the pages this process shared with
            # the child before it became upgrade; the high-water mark of
            # upgrade's own memory is read while it runs.
            peak = 0
            while proc.poll() is None:
                peak = max(peak, high_water_kib(proc.pid))
                time.sleep(0.05)
            if person:
                person.join(10)
        wall = time.monotonic() - start
        ok = proc.returncode == 0 and all(same(os.path.join(package, n), os.path.join(store, n)) for n in IMAGES)
        return ok, wall, transfer_seconds(device.log()), peak
    finally:
        device.close()


def answer_dialog(display, proc, device):
    """OK, Start, OK; Exit once the device runs the new firmware."""
    person = desktop.Person(display, lambda: proc.poll() is None)
    if person.answer_box(30) and person.start(15) and person.answer_box(60):
        deadline = time.monotonic() + 300
        while "version 1.60.10.0.68" not in device.log() and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.5)
        person.exit_when_enabled(90)
    if proc.poll() is None:
        proc.terminate()  # Exit by signal: the run counts as failed


def run_peer(net, bin_dir, package, work, argv_for):
    # A legacy-family device takes both images and then waits: no reboot.
    store = tempfile.mkdtemp(dir=work)
    device = Device(net, bin_dir, store, "legacy")
    try:
        start = time.monotonic()
        for name in IMAGES:
            subprocess.run(["ip", "netns", "exec", net.pc, *argv_for(name)], cwd=package, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        wall = time.monotonic() - start
        time.sleep(0.2)
        ok = all(same(os.path.join(package, n), os.path.join(store, n)) for n in IMAGES)
        return ok, wall, transfer_seconds(device.log())
    finally:
        device.close()


def median_run(results):
    """ok when every run was; the median wall time and transfer time."""
    ok = all(r[0] and r[2] for r in results)
    if not ok:
        return False, 0.0, None
    return True, statistics.median(r[1] for r in results), statistics.median(r[2] for r in results)


def high_water_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def same(a, b):
    try:
        with open(a, "rb") as fa, open(b, "rb") as fb:
            return fa.read() == fb.read()
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default="build/bin", help="the build's bin/ (upgrade, devsim, ...)")
    ap.add_argument("--size", type=int, default=32, help="MiB of rootfs.img (default 32)")
    ap.add_argument("--rounds", type=int, default=3, help="runs of each sender (default 3)")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("upgrade_bench.py: needs root (network namespaces)")
    bin_dir = os.path.abspath(args.bin)
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "package")
    work = tempfile.mkdtemp(prefix="lanflash-bench-")
    os.chmod(work, 0o755)
    net = Netns()
    try:
        package = os.path.join(work, "package")
        shutil.copytree(source, package)
        with open(os.path.join(package, "rootfs.img"), "wb") as f:
            for _ in range(args.size):
                f.write(os.urandom(1024 * 1024))
        peers = {
            "tftp-hpa tftp": lambda n: ["tftp", "-m", "binary", DEV_IP, "-c", "put", n, n],
            "curl": lambda n: ["curl", "-s", "-T", n, "tftp://%s/%s" % (DEV_IP, n)],
        }
        # Rounds interleave the senders, so that a busy moment of the machine
        # falls on all of them; medians are shown.
        runs = {name: [] for name in peers}
        ours = []
        for _ in range(args.rounds):
            for name, argv in peers.items():
                runs[name].append(run_peer(net, bin_dir, package, work, argv))
            ours.append(run_upgrade(net, bin_dir, package, work))
        # The dialog once, on a private X display: its memory, and its
        # transfer figure beside the terminal's.
        display = desktop.Display(os.path.join(work, "xvfb.log"), shared=True)  # upgrade runs in the PC namespace
        try:
            dialog = run_upgrade(net, bin_dir, package, work, display)
        finally:
            display.close()
        results = {name: median_run(r) for name, r in runs.items()}
        ok = all(r[0] for r in ours)
        _, wall, transfer = median_run([r[:3] for r in ours])
        rss = max(r[3] for r in ours)
        print("DirectPath upgrade of kernel.img + %d MiB rootfs.img, transfer part on the device's side, "
              "median of %d" % (args.size, args.rounds))
        print("%-16s %10s %10s %8s" % ("sender", "transfer s", "wall s", "ratio"))
        fastest = min((t for okp, _, t in results.values() if okp and t), default=None)
        for name, (okp, w, t) in results.items():
            print("%-16s %10s %10.2f %8s" % (name, "%.2f" % t if okp and t else "FAILED", w,
                                              "%.2f" % (t / fastest) if okp and t and fastest else "-"))
        print("%-16s %10s %10.2f %8s" % ("upgrade", "%.2f" % transfer if ok and transfer else "FAILED", wall,
                                          "%.2f" % (transfer / fastest) if ok and transfer and fastest else "-"))
        if ok and transfer:
            print("upgrade's fixed waits (version check, reboot, echo probe): %.1f s" % (wall - transfer))
        print("%-16s %10s %10.2f %8s" % ("upgrade (dialog)", "%.2f" % dialog[2] if dialog[0] and dialog[2] else "FAILED",
                                          dialog[1], "%.2f" % (dialog[2] / fastest)
                                          if dialog[0] and dialog[2] and fastest else "-"))
        print("upgrade peak resident memory: %.1f MiB in the terminal, %.1f MiB with the dialog"
              % (rss / 1024, dialog[3] / 1024))
        print("targets: transfer within 1.05 x the fastest peer; peak memory under 40 MiB in the terminal, "
              "under 80 MiB with the dialog")
    finally:
        net.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
