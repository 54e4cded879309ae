"""Whole runs of the real upgrade program against the simulated device.

Each case moves its own process into a new network namespace (the PC side)
and makes a device namespace joined to it by a veth pair, so cases run side
by side. upgrade runs from the build's bin/ (netreach, imgserv and
libconvert.so beside it) in a package directory of the case's own, with its
terminal front end: answers are written to its standard input, its output
goes to a file that the case reads while it runs."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "devsim"))
import support  # noqa: E402

BIN = support.TOOLS
UPGRADE = BIN / "upgrade"
SYSTEM_UP = "status: System is up, please exit this program.\n"

# Settings of the device before the upgrade and the new firmware's defaults;
# MERGED is the new defaults with every carried value of the old settings
# (all but the version and the link state), CR LF line ends.
OLD_SETTINGS = (b"Version=1.60.10.0.14\nSYS_Name=admin\nSYS_Password=\nPPP_Name=user@isp.example\n"
                b"PPP_Password=ppp-secret\nMode=2\neth_connected=1\nOldOnly=7\n")
NEW_DEFAULTS = (b"Version=1.60.10.0.68\nSYS_Name=admin\nSYS_Password=\nPPP_Name=\nPPP_Password=\n"
                b"Mode=0\neth_connected=0\nNewOnly=1\n")
MERGED = (b"Version=1.60.10.0.68\r\nSYS_Name=admin\r\nSYS_Password=\r\nPPP_Name=user@isp.example\r\n"
          b"PPP_Password=ppp-secret\r\nMode=2\r\neth_connected=0\r\nNewOnly=1\r\n")


def net_namespace(pid: int | str) -> Optional[int]:
    try:
        return os.stat(f"/proc/{pid}/ns/net").st_ino
    except OSError:
        return None


class Upgrade:
    """One run of bin/upgrade; ended by its pid if the case leaves it running."""

    def __init__(self, package: Path, state: Path, log: Path, args: list[str],
                 env: Optional[dict[str, str]] = None) -> None:
        self.log_path = log
        self._log = open(log, "wb")
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANFLASH_STATE_DIR": str(state), **(env or {})}
        self.popen = subprocess.Popen([str(UPGRADE), *args], stdin=subprocess.PIPE, stdout=self._log,
                                      stderr=subprocess.STDOUT, cwd=package, env=env)

    @property
    def pid(self) -> int:
        return self.popen.pid

    def answer(self, lines: str) -> None:
        self.popen.stdin.write(lines.encode())
        self.popen.stdin.flush()

    def end_input(self) -> None:
        if not self.popen.stdin.closed:
            self.popen.stdin.close()

    def output(self) -> str:
        return self.log_path.read_bytes().decode(errors="replace")

    def wait_for(self, text: str, timeout: float) -> bool:
        """Waits, bounded, for text in the output; False once upgrade ended without it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return True
            if self.popen.poll() is not None:
                return text in self.output()
            time.sleep(0.1)
        return False

    def wait_exit(self, timeout: float) -> Optional[int]:
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self) -> None:
        self.end_input()
        if self.popen.poll() is None:
            os.kill(self.popen.pid, signal.SIGKILL)
            self.popen.wait()
        self._log.close()


class UpgradeCase(unittest.TestCase):
    """A PC namespace with a package directory and a state directory, a
    device namespace with the simulator."""

    def setUp(self) -> None:
        support.require_private_netns(self)
        self.net = support.DeviceNetns()
        self.addCleanup(self.net.close)
        self.work = support.temp_dir(self)
        self.package = self.work / "package"
        self.store = self.work / "device"
        self.state = self.work / "state"
        self.package.mkdir()
        self.store.mkdir()
        self.state.mkdir(mode=0o700)
        for f in support.PACKAGE.iterdir():
            if f.is_file() and f.name != "make-images.sh":
                shutil.copy(f, self.package)
        self.rootfs = os.urandom(2 * 1024 * 1024)
        (self.package / "rootfs.img").write_bytes(self.rootfs)
        self.upgrade: Optional[Upgrade] = None
        self.addCleanup(self.nothing_left_running)

    def start_device(self, family: str, *options: str) -> support.Process:
        self.device = self.net.spawn(support.devsim_argv("--family", family, "--dir", str(self.store),
                                                         "--reboot-time", "20", "--announce-interval", "0.5",
                                                         *options), self.work / "devsim.log")
        self.assertTrue(support.wait_for_port(self.device.pid, "udp", 69), self.device.log())
        self.assertTrue(support.wait_for_port(self.device.pid, "tcp", 80), self.device.log())
        return self.device

    def settings_files(self) -> list[str]:
        """Simulator options: the device's settings and its new defaults."""
        (self.work / "old.conf").write_bytes(OLD_SETTINGS)
        (self.work / "defaults.conf").write_bytes(NEW_DEFAULTS)
        return ["--settings", str(self.work / "old.conf"), "--defaults", str(self.work / "defaults.conf")]

    def run_upgrade(self, answers: str, *args: str, end_input: bool = True,
                    env: Optional[dict[str, str]] = None) -> Upgrade:
        self.upgrade = Upgrade(self.package, self.state, self.work / "upgrade.out", list(args), env)
        self.addCleanup(self.upgrade.close)
        self.upgrade.answer(answers)
        if end_input:
            self.upgrade.end_input()
        return self.upgrade

    def expect_output(self, text: str, timeout: float) -> None:
        if not self.upgrade.wait_for(text, timeout):
            self.fail(f"no {text!r} within {timeout:g} s\n--- upgrade:\n{self.tail()}\n"
                      f"--- device:\n{self.device.log()}")

    def expect_exit(self, status: int, timeout: float = 15.0) -> None:
        self.assertEqual(self.upgrade.wait_exit(timeout), status, self.tail())

    def tail(self) -> str:
        # The echo probe writes a line per reply; the rest is what matters.
        lines = [line for line in self.upgrade.output().splitlines()
                 if line and not line.startswith(("Reply from", "progress:"))]
        return "\n".join(lines[-60:])

    def addresses(self) -> str:
        return subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True, text=True).stdout

    def nothing_left_running(self) -> None:
        """Once upgrade has ended, no program it started (imgserv, netreach)
        is left in the PC namespace; any that is, is ended and the case fails."""
        if self.upgrade is None or self.upgrade.popen.poll() is None:
            return
        mine = net_namespace("self")
        left = [int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) != os.getpid()
                and net_namespace(p) == mine]
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [], "programs left running in the PC namespace")
