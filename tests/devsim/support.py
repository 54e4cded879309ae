"""Private networks and process handling for the simulator's tests.

A test module moves its own process into a new network namespace first
(enter_private_netns), so that nothing it sends can leave the machine; that
namespace is the PC side. DeviceNetns adds a namespace for the device, joined
to ours by a veth pair. Every program a test starts is ended by its pid."""
import ctypes
import importlib.machinery
import importlib.util
import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from itertools import count
from pathlib import Path
from typing import Optional

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
# The build points these at its copies; by default the source tree's.
TOOLS = Path(os.environ.get("LANFLASH_TOOLS_DIR", SOURCE / "tools"))
DEVSIM = TOOLS / "devsim"
IMGSERV = TOOLS / "imgserv"
PACKAGE = SOURCE / "examples" / "package"
PC_IP = "192.168.0.100"
DEVICE_IP = "192.168.0.1"

CLONE_NEWNET = 0x40000000
_private = False
_seq = count()


def enter_private_netns() -> bool:
    """Moves this process into a new network namespace with loopback up."""
    global _private
    if _private:
        return True
    if os.geteuid() != 0:
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    _private = run(["ip", "link", "set", "lo", "up"]) == 0
    return _private


def require_private_netns(case: unittest.TestCase) -> None:
    if not enter_private_netns():
        case.skipTest("needs a private network namespace (run as root)")


def run(argv: list[str], timeout: float = 30.0, **kw) -> int:
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=timeout, **kw).returncode


class Process:
    """A program started by a test, its output in a log file; ended by pid."""

    def __init__(self, argv: list[str], log: Path, cwd: Optional[Path] = None) -> None:
        self.log_path = log
        self._log = open(log, "wb")
        self.popen = subprocess.Popen(argv, stdout=self._log, stderr=subprocess.STDOUT, cwd=cwd)

    @property
    def pid(self) -> int:
        return self.popen.pid

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")

    def wait_log(self, text: str, timeout: float = 10.0) -> bool:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return True
            if self.popen.poll() is not None:
                return text in self.log()
            time.sleep(0.02)
        return False

    def stop(self, timeout: float = 5.0) -> Optional[int]:
        if self.popen.poll() is None:
            os.kill(self.popen.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.popen.pid, signal.SIGKILL)
                self.popen.wait()
        self._log.close()
        return self.popen.returncode


class DeviceNetns:
    """The device's namespace and the veth pair to ours: PC_IP here,
    DEVICE_IP there, /24."""

    def __init__(self) -> None:
        seq = next(_seq)
        self.name = f"lfsim-{os.getpid()}-{seq}"
        self.pc_if = f"lfsim{seq}"
        self.processes: list[Process] = []
        steps = [
            ["ip", "netns", "add", self.name],
            ["ip", "link", "add", self.pc_if, "type", "veth", "peer", "name", "eth0", "netns", self.name],
            ["ip", "addr", "add", f"{PC_IP}/24", "dev", self.pc_if],
            ["ip", "link", "set", self.pc_if, "up"],
            self.exec_argv(["ip", "link", "set", "lo", "up"]),
            self.exec_argv(["ip", "addr", "add", f"{DEVICE_IP}/24", "dev", "eth0"]),
            self.exec_argv(["ip", "link", "set", "eth0", "up"]),
        ]
        for step in steps:
            if run(step) != 0:
                self.close()
                raise RuntimeError(f"cannot make the device namespace: {' '.join(step)}")
        # The first packets over a new veth can be lost while the link settles.
        for _ in range(50):
            if run(["ping", "-c", "1", "-W", "1", DEVICE_IP]) == 0:
                break
            time.sleep(0.02)

    def exec_argv(self, argv: list[str]) -> list[str]:
        return ["ip", "netns", "exec", self.name, *argv]

    def spawn(self, argv: list[str], log: Path, cwd: Optional[Path] = None) -> Process:
        # "ip netns exec" execs the command: the pid is the program's own.
        p = Process(self.exec_argv(argv), log, cwd)
        self.processes.append(p)
        return p

    def close(self) -> None:
        for p in self.processes:
            p.stop()
        self.processes.clear()
        run(["ip", "link", "del", self.pc_if])
        run(["ip", "netns", "del", self.name])


def devsim_argv(*options: str) -> list[str]:
    return ["python3", str(DEVSIM), *options]


def imgserv_argv(*options: str) -> list[str]:
    return ["python3", str(IMGSERV), *options]


def imgserv_module():
    """imgserv loaded as a module: its names, variables and codes."""
    loader = importlib.machinery.SourceFileLoader("imgserv", str(IMGSERV))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("imgserv", loader))
    loader.exec_module(module)
    return module


def abstract(name: str) -> bytes:
    """The address of an abstract Unix socket name."""
    return b"\0" + name.encode()


def wait_for_port(pid: int, proto: str, port: int, timeout: float = 10.0) -> bool:
    """Waits until a UDP or TCP (listening) port is bound in pid's namespace."""
    needle = f":{port:04X} "
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            lines = Path(f"/proc/{pid}/net/{proto}").read_text().splitlines()[1:]
        except OSError:
            return False
        for line in lines:
            fields = line.split()
            if needle in fields[1] + " " and (proto == "udp" or fields[3] == "0A"):
                return True
        time.sleep(0.02)
    return False


def temp_dir(case: unittest.TestCase) -> Path:
    d = tempfile.TemporaryDirectory(prefix="lanflash-test-")
    case.addCleanup(d.cleanup)
    os.chmod(d.name, 0o755)
    return Path(d.name)


def tftp_hpa(host: str, command: str, cwd: Path, mode: str = "binary", port: int = 69,
             timeout: float = 60.0) -> subprocess.CompletedProcess:
    """Runs tftp-hpa's client with one command, for instance "put a b"."""
    return subprocess.run(["tftp", "-m", mode, host, str(port), "-c", *command.split()], cwd=cwd,
                          capture_output=True, text=True, timeout=timeout)


def udp_listener(port: int, timeout: float) -> socket.socket:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.settimeout(timeout)
    return s
