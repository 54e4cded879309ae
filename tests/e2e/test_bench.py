"""Whole benches: upgrade-bench from the build's bin/ upgrades the simulated
devices behind several ports at once. This process is the PC namespace; each
device has a namespace of its own, at 192.168.0.1 behind a veth pair whose
PC end is a port here without an address. Afterwards every port must be
back here as it was, and no namespace of the bench left."""
import json
import os
import shutil
import signal
import subprocess
import time
import unittest
from pathlib import Path
from typing import Optional

import e2e  # noqa: F401  (puts support on the path)
import support

BENCH = support.TOOLS / "upgrade-bench"
NETNS_PREFIX = "lanflash-bench-"


def links_here() -> dict[str, dict]:
    out = subprocess.run(["ip", "-j", "addr", "show"], capture_output=True, text=True, check=True).stdout
    return {link["ifname"]: {"up": "UP" in link["flags"],
                             "addresses": sorted((a["local"], a["prefixlen"]) for a in link.get("addr_info", [])
                                                 if a["family"] == "inet")}
            for link in json.loads(out)}


class BenchCase(unittest.TestCase):
    def setUp(self) -> None:
        support.require_private_netns(self)
        self.work = support.temp_dir(self)
        self.package = self.work / "package"
        self.state = self.work / "state"
        self.package.mkdir()
        self.state.mkdir(mode=0o700)
        for f in support.PACKAGE.iterdir():
            if f.is_file() and f.name != "make-images.sh":
                shutil.copy(f, self.package)
        self.rootfs = os.urandom(256 * 1024)
        (self.package / "rootfs.img").write_bytes(self.rootfs)
        self.devices: list[support.Process] = []
        self.namespaces: list[str] = []
        self.ports: list[str] = []
        self.bench: Optional[subprocess.Popen] = None
        self.addCleanup(self.remove_network)

    def remove_network(self) -> None:
        if self.bench is not None and self.bench.poll() is None:
            os.kill(self.bench.pid, signal.SIGKILL)
            self.bench.wait()
        for d in self.devices:
            d.stop()
        for port in self.ports:
            support.run(["ip", "link", "del", port])
        for name in self.namespaces:
            support.run(["ip", "netns", "del", name])

    def add_devices(self, count: int, *faults: list[str]) -> None:
        """count devices, each at 192.168.0.1 behind a port of its own here
        (no address); faults[i] are the options of device i."""
        for i in range(count):
            name = f"lfbench-{os.getpid()}-{i}"
            port = f"bp{os.getpid() % 100000}x{i}"
            steps = [["ip", "netns", "add", name],
                     ["ip", "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", name],
                     ["ip", "link", "set", port, "up"],
                     ["ip", "netns", "exec", name, "ip", "link", "set", "lo", "up"],
                     ["ip", "netns", "exec", name, "ip", "addr", "add", "192.168.0.1/24", "dev", "eth0"],
                     ["ip", "netns", "exec", name, "ip", "link", "set", "eth0", "up"]]
            self.namespaces.append(name)
            self.ports.append(port)
            for step in steps:
                self.assertEqual(support.run(step), 0, step)
            store = self.work / f"device{i}"
            store.mkdir()
            options = faults[i] if i < len(faults) else []
            device = support.Process(["ip", "netns", "exec", name, *support.devsim_argv(
                "--family", "direct", "--dir", str(store), "--reboot-time", "20",
                "--announce-interval", "0.5", *options)], self.work / f"devsim{i}.log")
            self.devices.append(device)
            self.assertTrue(support.wait_for_port(device.pid, "udp", 69), device.log())

    def start_bench(self, *args: str) -> None:
        self.out = self.work / "bench.out"
        self.err = self.work / "bench.err"
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANFLASH_STATE_DIR": str(self.state)}
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.bench = subprocess.Popen([str(BENCH), "--yes", "--package", str(self.package), *args,
                                           *self.ports], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                          env=env)

    def wait_bench(self, timeout: float) -> Optional[int]:
        try:
            return self.bench.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def said(self) -> str:
        return self.out.read_text(errors="replace") + "\n--- stderr:\n" + self.err.read_text(errors="replace")

    def events(self) -> list[dict]:
        return [json.loads(line) for line in self.out.read_text().splitlines()]

    def expect_pc_as_before(self, before: dict[str, dict]) -> None:
        self.assertEqual({p: links_here().get(p) for p in self.ports}, {p: before[p] for p in self.ports})
        left = [n for n in os.listdir("/run/netns") if n.startswith(NETNS_PREFIX)
                and any(n == NETNS_PREFIX + p for p in self.ports)]
        self.assertEqual(left, [])
        for port in self.ports:
            self.assertFalse(Path(f"/run/lanflash-bench/{port}").exists())
        # No run of ours is left anywhere.
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            for port in self.ports:
                self.assertFalse(b"--interface" in argv and port.encode() in argv, (pid, argv))

    def device_upgraded(self, i: int) -> bool:
        store = self.work / f"device{i}"
        return (store / "rootfs.img").exists() and (store / "rootfs.img").read_bytes() == self.rootfs \
            and (store / "version").read_text().strip() == "1.60.10.0.68-ALDER"


class Bench(BenchCase):
    def test_without_root_or_with_a_bad_command_line_nothing_is_moved(self) -> None:
        self.add_devices(1)
        before = links_here()
        nobody = subprocess.run([str(BENCH), "--yes", self.ports[0]], capture_output=True, text=True,
                                user=65534, group=65534, extra_groups=[], timeout=30)
        self.assertEqual(nobody.returncode, 1)
        self.assertEqual(nobody.stdout, "")
        self.assertEqual(nobody.stderr.count("\n"), 1, nobody.stderr)
        self.assertIn("needs CAP_SYS_ADMIN and CAP_NET_ADMIN", nobody.stderr)
        for args, status, said in ((["--frobnicate", self.ports[0]], 4, "unknown option '--frobnicate'"),
                                   ([], 4, "name at least one port"),
                                   ([self.ports[0], self.ports[0]], 4, "is named twice"),
                                   (["--address", "192.168.0.256", self.ports[0]], 4, "is no IPv4 address"),
                                   ([self.ports[0], "lo"], 1, "lo is no Ethernet adapter"),
                                   ([self.ports[0], "nosuch0"], 1, "there is no adapter nosuch0 here")):
            r = subprocess.run([str(BENCH), "--yes", "--package", str(self.package), *args],
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, status, (args, r.stderr))
            self.assertIn(said, r.stderr, args)
        self.expect_pc_as_before(before)

    def test_four_devices_at_once(self) -> None:
        self.add_devices(4)
        # One port with an address of another network: it is given back.
        self.assertEqual(support.run(["ip", "addr", "add", "10.77.0.2/24", "dev", self.ports[3]]), 0)
        before = links_here()
        self.start_bench("--json")
        status = self.wait_bench(150)
        self.assertEqual(status, 0, self.said())
        events = self.events()
        summary = events[-1]
        self.assertEqual(summary["event"], "summary")
        self.assertEqual([(p["port"], p["result"]) for p in summary["ports"]],
                         [(p, "done") for p in self.ports])
        for port in self.ports:
            mine = [e for e in events[:-1] if e["port"] == port]
            self.assertEqual(mine[-1]["event"], "result")
            self.assertEqual(mine[-1]["meaning"], "done")
            # Each run has a state directory of its own, named by the port and its MAC address.
            self.assertTrue(mine[-1]["log"].startswith(str(self.state / "bench" / f"{port}-")), mine[-1])
        for i in range(4):
            self.assertTrue(self.device_upgraded(i), i)
        self.expect_pc_as_before(before)

    def test_a_dead_tftp_server_fails_its_port_alone(self) -> None:
        self.add_devices(4, [], [], ["--mute", "tftp"])
        before = links_here()
        self.start_bench()
        status = self.wait_bench(150)
        self.assertEqual(status, 3, self.said())
        out = self.out.read_text()
        dead = self.ports[2]
        self.assertIn(f"Not upgraded: {dead}.", out)
        self.assertRegex(out, rf"(?m)^{dead}: FAILED: fatal: .*; log {self.state}/bench/{dead}-\w+/upgrade-")
        for i in (0, 1, 3):
            self.assertIn(f"{self.ports[i]}: done", out)
            self.assertTrue(self.device_upgraded(i), i)
        self.expect_pc_as_before(before)

    def test_sigterm_mid_transfer_puts_every_port_back(self) -> None:
        # Slow answers: the images take a while.
        self.add_devices(3, ["--delay", "0.01"], ["--delay", "0.01"], ["--delay", "0.01"])
        before = links_here()
        self.start_bench("--json")
        deadline = time.monotonic() + 60
        sending: set[str] = set()
        while len(sending) < 3 and time.monotonic() < deadline and self.bench.poll() is None:
            time.sleep(0.1)
            for line in self.out.read_text().splitlines():
                e = json.loads(line)
                if e.get("event") == "step" and e.get("number") == 2 and 0 < (e.get("percent") or 0) < 100:
                    sending.add(e["port"])
        self.assertEqual(len(sending), 3, self.said())
        os.kill(self.bench.pid, signal.SIGTERM)
        status = self.wait_bench(60)
        self.assertEqual(status, 2, self.said())
        summary = self.events()[-1]
        self.assertEqual(summary["event"], "summary")
        self.assertEqual({p["result"] for p in summary["ports"]}, {"failed"})
        self.expect_pc_as_before(before)

    def runs_left(self) -> list[str]:
        """The pids of the runs of upgrade on our ports that still run."""
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if b"--interface" in argv and any(p.encode() in argv for p in self.ports):
                left.append(pid)
        return left

    def test_a_bench_killed_outright_is_cleaned_by_the_next(self) -> None:
        self.add_devices(2, ["--delay", "0.01"], ["--delay", "0.01"])
        before = links_here()
        self.start_bench("--json")
        deadline = time.monotonic() + 60
        sending: set[str] = set()
        while len(sending) < 2 and time.monotonic() < deadline and self.bench.poll() is None:
            time.sleep(0.1)
            for line in self.out.read_text().splitlines():
                e = json.loads(line)
                if e.get("event") == "step" and e.get("number") == 2 and 0 < (e.get("percent") or 0) < 100:
                    sending.add(e["port"])
        self.assertEqual(len(sending), 2, self.said())
        os.kill(self.bench.pid, signal.SIGKILL)
        self.bench.wait()
        # Its runs end with it (SIGTERM from the kernel); the ports stay in
        # the bench's namespaces.
        deadline = time.monotonic() + 30
        while self.runs_left() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.runs_left(), [])
        for port in self.ports:
            self.assertNotIn(port, links_here())
            self.assertTrue(Path(f"/run/netns/{NETNS_PREFIX}{port}").exists())
        # The next bench puts them back first, then upgrades both.
        self.start_bench("--json")
        self.assertEqual(self.wait_bench(150), 0, self.said())
        err = self.err.read_text()
        for port in self.ports:
            self.assertIn(f"upgrade-bench: put {port} back from the namespace {NETNS_PREFIX}{port} "
                          "that an earlier bench left\n", err)
        for i in range(2):
            self.assertTrue(self.device_upgraded(i), i)
        self.expect_pc_as_before(before)


class BenchTerminal(BenchCase):
    """The table on a real terminal (tmux, on a socket of the case's own),
    read as a person sees it."""

    def tmux(self, *args: str) -> str:
        return subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True, text=True,
                              timeout=10).stdout

    def test_a_question_asked_alike_is_asked_once_for_every_port(self) -> None:
        if shutil.which("tmux") is None:
            self.skipTest("needs tmux")
        # Both units run a newer firmware than the package: the question
        # that --yes leaves to the person, the same on both ports.
        newer = ["--version-line", "1.60.10.0.70-ALDER"]
        self.add_devices(2, newer, newer)
        self.socket = f"lfbench{os.getpid()}"
        self.addCleanup(self.tmux, "kill-server")
        command = (f"cd {self.package} && LANFLASH_STATE_DIR={self.state} {BENCH} --yes {' '.join(self.ports)};"
                   " echo EXIT=$?; sleep 60")
        self.tmux("new-session", "-d", "-x", "160", "-y", "24", "sh", "-c", command)
        asked = ""
        screen = ""
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline and "EXIT=" not in screen:
            time.sleep(0.5)
            screen = self.tmux("capture-pane", "-p")
            if not asked and "[Yes/No]" in screen:
                asked = screen
                self.tmux("send-keys", "y", "Enter")
        self.assertIn("EXIT=0", screen, f"{asked}\n---\n{screen}")
        # One question under the table, naming both ports, or the one that
        # asked first: the other, asking after the answer, takes it unasked.
        self.assertEqual(asked.count("[Yes/No]"), 1, asked)
        p0, p1 = self.ports
        self.assertRegex(asked, rf"\[({p0} {p1}|{p1} {p0}|{p0}|{p1})\] "
                                r"The package holds firmware 1\.60\.10\.0\.68, which is older")
        lines = screen.splitlines()
        self.assertEqual(lines[0].split(), ["PORT", "DEVICE", "VERSION", "STEP", "PROGRESS", "RESULT"])
        for port, line in zip(self.ports, lines[1:3]):
            self.assertRegex(line, rf"^{port} +([0-9a-f]{{2}}:){{5}}[0-9a-f]{{2}} +1\.60\.10\.0\.70 -> 1\.60\.10\.0\.68 +"
                                   r"Step 5 of 5: the device is up +100 % +done$")
        self.assertIn("Every port was upgraded.", screen)
        # The table is drawn in place: once on the screen.
        self.assertEqual(screen.count("PORT "), 1, screen)
        for i in range(2):
            self.assertTrue(self.device_upgraded(i), i)

    def test_boxes_and_ctrl_c_without_yes_are_asked_once(self) -> None:
        if shutil.which("tmux") is None:
            self.skipTest("needs tmux")
        self.add_devices(2)
        self.socket = f"lfbench{os.getpid()}"
        self.addCleanup(self.tmux, "kill-server")
        # The shell outlives Ctrl-C (a handler of its own, which the bench
        # does not inherit) to show the exit status.
        command = (f"trap : INT; cd {self.package} && LANFLASH_STATE_DIR={self.state} {BENCH} "
                   f"{' '.join(self.ports)}; echo EXIT=$?; sleep 60")
        self.tmux("new-session", "-d", "-x", "160", "-y", "30", "sh", "-c", command)
        asked: list[str] = []  # each question as it stood on the screen
        interrupted = False
        screen = ""
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline and "EXIT=" not in screen:
            time.sleep(0.3)
            screen = self.tmux("capture-pane", "-p")
            questions = [line for line in screen.splitlines() if line.startswith("[bp")]
            if len(questions) > 1:
                self.fail(screen)
            if questions and (not asked or asked[-1] != questions[0]):
                asked.append(questions[0])
                self.tmux("send-keys", "n" if "abort" in questions[0] else "", "Enter")
            elif not interrupted and "the device is rebooting" in screen:
                # Ctrl-C at the terminal, as a person presses it.
                self.tmux("send-keys", "C-c")
                interrupted = True
        self.assertIn("EXIT=0", screen, f"{asked}\n---\n{screen}")
        # A port that asks after the person answered takes that answer
        # unasked: a question names one port or both, as the runs came.
        p0, p1 = self.ports
        both = rf"\[({p0} {p1}|{p1} {p0}|{p0}|{p1})\] "
        # The caution box, the box before the images and the abort
        # question: each once for both ports, and No kept both runs going.
        self.assertEqual(len(asked), 3, asked)
        self.assertRegex(asked[0], both + "Caution!")
        self.assertRegex(asked[1], both + "Firmware upgrade will begin")
        self.assertRegex(asked[2], both + "Do you really want to abort\\?")
        self.assertIn("Every port was upgraded.", screen)
        for i in range(2):
            self.assertTrue(self.device_upgraded(i), i)

    def test_the_admin_password_is_typed_once_for_every_port_and_never_shown(self) -> None:
        if shutil.which("tmux") is None:
            self.skipTest("needs tmux")
        # Without a product type in its version line a unit is asked for its
        # board page, which needs the admin password.
        locked = ["--version-line", "1.60.10.0.30", "--password", "s3cret"]
        self.add_devices(2, locked, locked)
        self.socket = f"lfbench{os.getpid()}"
        self.addCleanup(self.tmux, "kill-server")
        command = (f"cd {self.package} && LANFLASH_STATE_DIR={self.state} {BENCH} --yes {' '.join(self.ports)};"
                   " echo EXIT=$?; sleep 60")
        self.tmux("new-session", "-d", "-x", "160", "-y", "24", "sh", "-c", command)
        screens: list[str] = []
        typed = False
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline and not (screens and "EXIT=" in screens[-1]):
            time.sleep(0.3)
            screens.append(self.tmux("capture-pane", "-p"))
            if not typed and "Password (end of input: Exit):" in screens[-1]:
                asked = screens[-1]
                self.tmux("send-keys", "-l", "s3cret")
                time.sleep(0.3)
                screens.append(self.tmux("capture-pane", "-p"))
                self.tmux("send-keys", "Enter")
                typed = True
        self.assertTrue(typed, screens[-1] if screens else "")
        self.assertIn("EXIT=0", screens[-1], screens[-1])
        self.assertEqual(asked.count("Enter Admin Password"), 1, asked)
        # Both ports, or the one that asked first (the other takes the
        # password typed, unasked).
        p0, p1 = self.ports
        self.assertRegex(asked, rf"\[({p0} {p1}|{p1} {p0}|{p0}|{p1})\] Enter Admin Password")
        for screen in screens:
            self.assertNotIn("s3cret", screen)
        for i in range(2):
            self.assertTrue(self.device_upgraded(i), i)


if __name__ == "__main__":
    unittest.main()
