"""Whole runs of the real upgrade program against the simulated device.

Each case moves its own process into a new network namespace (the PC side)
and makes a device namespace joined to it by a veth pair, so cases run side
by side. upgrade runs from the build's bin/ (netreach, imgserv and
libconvert.so beside it) in a package directory of the case's own, with its
terminal front end: answers are written to its standard input, its output
goes to a file that the case reads while it runs. TerminalUpgrade runs it on
a pseudo-terminal instead, where it reads key by key, as for a person at a
terminal."""
import os
import re
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest
from pathlib import Path
from typing import Any, Optional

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


def program_name(pid: int | str) -> str:
    """The file name of the program a process runs; a script's own, not its
    interpreter's."""
    try:
        argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return ""
    if len(argv) > 1 and Path(argv[0].decode(errors="replace")).name.startswith("python"):
        argv = argv[1:]
    return Path(argv[0].decode(errors="replace")).name


class Upgrade:
    """One run of bin/upgrade; ended by its pid if the case leaves it running."""

    def __init__(self, package: Path, state: Path, log: Path, args: list[str],
                 env: Optional[dict[str, str]] = None, program: Optional[list[str]] = None,
                 user: Optional[int] = None) -> None:
        self.log_path = log
        self._log = open(log, "wb")
        # A sanitizer build's programs keep the run's settings (halt on error).
        sanitizers = {k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")}
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANFLASH_STATE_DIR": str(state), **sanitizers,
               **(env or {})}
        # Another user: without capabilities, as a person without sudo.
        who = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        self.popen = subprocess.Popen([*(program or [str(UPGRADE)]), *args], cwd=package, env=env, **who,
                                      **self._streams())

    def _streams(self) -> dict[str, Any]:
        return {"stdin": subprocess.PIPE, "stdout": self._log, "stderr": subprocess.STDOUT}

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

    def wait_for(self, text: str | re.Pattern[str], timeout: float) -> bool:
        """Waits, bounded, for text (or a match of a pattern) in the output;
        False once upgrade ended without it."""
        def seen() -> bool:
            out = self.output()
            return text in out if isinstance(text, str) else text.search(out) is not None

        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if seen():
                return True
            if self.popen.poll() is not None:
                return seen()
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


class TerminalUpgrade(Upgrade):
    """bin/upgrade with its standard input, output and error on a
    pseudo-terminal: keys are typed on the master side, and what it writes
    there is copied into the log whenever the output is looked at, so that
    it never waits for room on the terminal while the case waits."""

    def __init__(self, package: Path, state: Path, log: Path, args: list[str],
                 env: Optional[dict[str, str]] = None, program: Optional[list[str]] = None) -> None:
        # The slave stays open here too: the master never reads as hung up,
        # and the terminal's modes can be read once upgrade has ended.
        self.master, self.slave = os.openpty()
        os.set_blocking(self.master, False)
        self.found = termios.tcgetattr(self.slave)  # the modes upgrade finds
        super().__init__(package, state, log, args, env, program)

    def _streams(self) -> dict[str, Any]:
        return {"stdin": self.slave, "stdout": self.slave, "stderr": self.slave}

    def answer(self, keys: str) -> None:
        os.write(self.master, keys.encode())

    def end_input(self) -> None:
        pass  # a person at a terminal does not close it

    def output(self) -> str:
        if not self._log.closed:
            for _ in range(256):  # bounded: at most 16 MiB a look
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:  # nothing more just now
                    break
                if not chunk:
                    break
                self._log.write(chunk)
            self._log.flush()
        return super().output()

    def modes(self) -> list:
        """The terminal's settings (termios.tcgetattr) as upgrade left them."""
        return termios.tcgetattr(self.slave)

    def close(self) -> None:
        super().close()
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1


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

    def start_device(self, family: str, *options: str, simulator: Optional[list[str]] = None) -> support.Process:
        self.device = self.net.spawn([*(simulator or support.devsim_argv()), "--family", family, "--dir",
                                      str(self.store), "--reboot-time", "20", "--announce-interval", "0.5",
                                      *options], self.work / "devsim.log")
        self.assertTrue(support.wait_for_port(self.device.pid, "udp", 69), self.device.log())
        self.assertTrue(support.wait_for_port(self.device.pid, "tcp", 80), self.device.log())
        return self.device

    def settings_files(self) -> list[str]:
        """Simulator options: the device's settings and its new defaults."""
        (self.work / "old.conf").write_bytes(OLD_SETTINGS)
        (self.work / "defaults.conf").write_bytes(NEW_DEFAULTS)
        return ["--settings", str(self.work / "old.conf"), "--defaults", str(self.work / "defaults.conf")]

    def run_upgrade(self, answers: str, *args: str, end_input: bool = True, terminal: bool = False,
                    env: Optional[dict[str, str]] = None, program: Optional[list[str]] = None,
                    user: Optional[int] = None) -> Upgrade:
        if terminal:
            self.upgrade = TerminalUpgrade(self.package, self.state, self.work / "upgrade.out",
                                           list(args), env, program)
        else:
            self.upgrade = Upgrade(self.package, self.state, self.work / "upgrade.out", list(args),
                                   env, program, user)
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

    def run_log(self) -> str:
        """The newest run log of upgrade in the state directory."""
        logs = sorted(self.state.glob("upgrade-*.log"), key=lambda p: p.stat().st_mtime)
        return logs[-1].read_text(errors="replace") if logs else ""

    def expect_helper_lines(self) -> None:
        """netreach's result and imgserv's lines are in the run log, each a
        line of its own, and never in what upgrade wrote."""
        log = self.run_log()
        self.assertIn(" netreach: Ver 1.8: This PC is connected to board!\n", log)
        self.assertRegex(log, r" imgserv: [0-9:.]+ serving [^\n]*rootfs\.img[^\n]* to 192\.168\.0\.\d\n")
        self.assertNotIn("Ver 1.8", self.upgrade.output())

    def addresses(self) -> str:
        return subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True, text=True).stdout

    def running_here(self) -> dict[int, str]:
        """The programs other than this one in the PC namespace (the ones
        upgrade started), by pid, with their names."""
        mine = net_namespace("self")
        return {int(p): program_name(p) for p in os.listdir("/proc")
                if p.isdigit() and int(p) != os.getpid() and net_namespace(p) == mine}

    def nothing_left_running(self) -> None:
        """Once upgrade has ended, no program it started (imgserv, netreach)
        is left in the PC namespace; any that is, is ended and the case fails."""
        if self.upgrade is None or self.upgrade.popen.poll() is None:
            return
        # lanflash-net ends once it has undone its work, a moment after
        # upgrade's end of its socket closed.
        deadline = time.monotonic() + 3
        while (left := self.running_here()) and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, {}, "programs left running in the PC namespace")
