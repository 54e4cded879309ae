"""imgserv as upgrade starts it: "imgserv -qnby" in the package directory,
in this test's private namespace (its abstract socket names and port 69 are
this namespace's own). The test plays upgrade's progress receiver and the
device that fetches."""
import ctypes
import os
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
from typing import Optional

import support

sys.path.insert(0, str(support.TOOLS))
from devsim import tftp  # noqa: E402

channel = support.imgserv_module()


class ProgressReceiver:
    def __init__(self) -> None:
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(support.abstract(channel.PROGRESS_NAME))
        self.codes: list[int] = []

    def until(self, code: int, timeout: float) -> list[int]:
        deadline = time.monotonic() + timeout
        while code not in self.codes and time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = self.sock.recv(16)
            except socket.timeout:
                break
            self.assert_len(data)
            self.codes.append(struct.unpack("<i", data)[0])
        return self.codes

    @staticmethod
    def assert_len(data: bytes) -> None:
        if len(data) != 4:
            raise AssertionError(f"a progress datagram of {len(data)} bytes")

    def close(self) -> None:
        self.sock.close()


def notify_shutdown() -> None:
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
        s.sendto(b"\0", support.abstract(channel.SHUTDOWN_NAME))


PR_SET_CHILD_SUBREAPER = 36


def wait_child(pid: int, timeout: float) -> Optional[int]:
    """The exit status of a child once it has ended; None if it runs on."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    return None


def end_child(pid: int) -> None:
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass  # ended and reaped already


class Imgserv(unittest.TestCase):
    def setUp(self) -> None:
        support.require_private_netns(self)
        self.package = support.temp_dir(self)
        self.kernel = os.urandom(3000)
        self.rootfs = os.urandom(200 * 1024)
        (self.package / "kernel.img").write_bytes(self.kernel)
        (self.package / "rootfs.img").write_bytes(self.rootfs)
        (self.package / "ver.dat").write_text("1.60.10.0.68-ALDER\n")
        self.logs = support.temp_dir(self)

    def start(self, *options: str, receiver: bool = True) -> support.Process:
        self.progress = ProgressReceiver() if receiver else None
        if self.progress:
            self.addCleanup(self.progress.close)
        server = support.Process(support.imgserv_argv("-qnby", *options), self.logs / "imgserv.log",
                                 cwd=self.package)
        self.addCleanup(server.stop)
        self.assertTrue(support.wait_for_port(server.pid, "udp", 69), server.log())
        return server

    def fetch(self, name: str) -> bytes:
        return tftp.fetch("127.0.0.1", name, timeout=0.5, retries=4)

    def test_serves_the_images_reports_progress_and_quits_on_notice(self) -> None:
        server = self.start()
        self.assertEqual(self.progress.until(channel.WAITING, 3)[0], channel.WAITING)
        self.assertEqual(self.fetch("kernel.img"), self.kernel)
        self.assertEqual(self.fetch("rootfs.img"), self.rootfs)
        # Read only now: the receiver's queue (a few datagrams) has filled
        # with figures, and 10002 must still arrive.
        codes = self.progress.until(channel.DONE, 5)
        self.assertEqual(codes[-1], channel.DONE)
        figures = [c for c in codes if c not in (channel.WAITING, channel.DONE)]
        self.assertTrue(figures, codes)
        self.assertEqual(figures, sorted(figures))
        self.assertTrue(all(0 <= f <= 100 for f in figures), figures)
        notify_shutdown()
        self.assertEqual(server.popen.wait(5), 0)

    def test_device_that_never_comes_gets_10003(self) -> None:
        server = self.start("--wait", "0.5")
        self.assertIn(channel.NO_DEVICE, self.progress.until(channel.NO_DEVICE, 5))
        self.assertEqual(server.popen.wait(5), 1)

    def test_serves_without_a_receiver(self) -> None:
        server = self.start(receiver=False)
        self.assertEqual(self.fetch("kernel.img"), self.kernel)
        self.assertIsNone(server.popen.poll())
        os.kill(server.pid, 15)
        self.assertEqual(server.popen.wait(5), 0)

    def test_ends_once_its_starter_is_gone_and_the_device_is_done(self) -> None:
        # A shell plays upgrade: it starts imgserv and is then killed. This
        # process takes in the orphan (a subreaper), so its end can be waited for.
        self.assertEqual(ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1), 0)
        argv = " ".join(shlex.quote(a) for a in support.imgserv_argv("-qnby", "--orphan-idle", "2"))
        starter = subprocess.Popen(["sh", "-c", f"{argv} >/dev/null 2>&1 & echo $!; exec sleep 60"],
                                   cwd=self.package, stdout=subprocess.PIPE, text=True)
        self.addCleanup(starter.wait)
        self.addCleanup(starter.kill)  # nothing once it has ended
        with starter.stdout:
            server = int(starter.stdout.readline())
        self.addCleanup(end_child, server)
        self.assertTrue(support.wait_for_port(server, "udp", 69))
        self.assertEqual(self.fetch("kernel.img"), self.kernel)
        starter.kill()
        starter.wait()
        # The device fetching after upgrade's end is not cut off ...
        self.assertEqual(self.fetch("rootfs.img"), self.rootfs)
        # ... and once it has stopped, imgserv ends.
        self.assertEqual(wait_child(server, 6), 1)

    def test_refuses_writes_and_names_outside_the_package(self) -> None:
        self.start()
        (self.package / "sub").mkdir()
        (self.package / "sub" / "x.img").write_bytes(b"x")
        for name in ["../etc/passwd", "sub/x.img", "/etc/passwd", ".hidden", "missing.img"]:
            with self.subTest(name=name), self.assertRaises(tftp.TftpError) as raised:
                self.fetch(name)
            self.assertEqual(raised.exception.code, tftp.NOT_FOUND)
        r = support.tftp_hpa("127.0.0.1", "put ver.dat kernel.img", self.package)
        self.assertIn("Error code 2", r.stdout + r.stderr)
        self.assertEqual((self.package / "kernel.img").read_bytes(), self.kernel)

    def test_as_upgrade_starts_it_its_images_to_its_device_only(self) -> None:
        # What upgrade hands over: the channel, the socket that it bound to
        # port 69, the device's address and the images. imgserv runs from a
        # copy of its own without the simulator beside it, as nobody: it needs
        # no privilege and no other module.
        alone = support.temp_dir(self)
        shutil.copy(support.IMGSERV, alone / "imgserv")
        (self.package / "notes.txt").write_text("the password file, say\n")
        (self.package / "link.img").symlink_to(self.package / "notes.txt")
        port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        port.bind(("0.0.0.0", 69))
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(ours.close)
        env = {"PATH": "/usr/bin:/bin", channel.FD_VARIABLE: str(theirs.fileno()),
               channel.TFTP_FD_VARIABLE: str(port.fileno()), channel.CLIENT_VARIABLE: "127.0.0.1",
               channel.IMAGES_VARIABLE: "kernel.img/link.img"}
        log = open(self.logs / "imgserv.log", "wb")
        self.addCleanup(log.close)
        with port, theirs:
            server = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       sys.executable, "-I", str(alone / "imgserv"), "-qnby"],
                                      cwd=self.package, env=env, stdout=log, stderr=subprocess.STDOUT,
                                      pass_fds=[port.fileno(), theirs.fileno()])
        self.addCleanup(end_child, server.pid)
        ours.settimeout(5)
        self.assertEqual(struct.unpack("<i", ours.recv(16))[0], channel.WAITING)
        self.assertEqual(self.fetch("kernel.img"), self.kernel)
        refused = {"rootfs.img": tftp.NOT_FOUND, "notes.txt": tftp.NOT_FOUND, "link.img": tftp.NOT_FOUND,
                   "ver.dat": tftp.NOT_FOUND}
        for name, code in refused.items():
            with self.subTest(name=name), self.assertRaises(tftp.TftpError) as raised:
                self.fetch(name)
            self.assertEqual(raised.exception.code, code)
        # Another host of the network, asking for an image that is served.
        with self.assertRaises(tftp.TftpError) as raised:
            tftp.fetch("127.0.0.1", "kernel.img", timeout=0.5, retries=4, source="127.0.0.2")
        self.assertEqual(raised.exception.code, tftp.ACCESS)
        # Every image served has been fetched: done, then the notice ends it.
        codes = []
        while channel.DONE not in codes:
            codes.append(struct.unpack("<i", ours.recv(16))[0])
        ours.send(b"q")
        self.assertEqual(server.wait(5), 0)
        text = (self.logs / "imgserv.log").read_text()
        self.assertIn("not served: link.img", text)
        for name in refused:
            self.assertIn(f"read of {name}: ", text)
        self.assertIn("refused 127.0.0.2:", text)
        self.assertNotIn("Traceback", text)

    def test_second_server_gives_way(self) -> None:
        self.start()
        second = subprocess.run(support.imgserv_argv("-qnby", "--port", "6969"), cwd=self.package,
                                capture_output=True, text=True, timeout=10)
        self.assertEqual(second.returncode, 1)
        self.assertIn("shutdown channel", second.stdout)


    def test_inherited_channel_no_one_else_reaches(self) -> None:
        # Another user holds the fixed names first and sends to them: imgserv
        # started with upgrade's channel neither needs nor hears them.
        squatter = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(squatter.close)
        squatter.bind(support.abstract(channel.PROGRESS_NAME))
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(ours.close)
        with theirs:
            os.set_inheritable(theirs.fileno(), True)
            env = dict(os.environ, **{channel.FD_VARIABLE: str(theirs.fileno())})
            log = open(self.logs / "imgserv.log", "wb")
            self.addCleanup(log.close)
            server = subprocess.Popen(support.imgserv_argv("-qnby"), cwd=self.package, env=env,
                                      stdout=log, stderr=subprocess.STDOUT, pass_fds=[theirs.fileno()])
        self.addCleanup(end_child, server.pid)
        self.assertTrue(support.wait_for_port(server.pid, "udp", 69))
        ours.settimeout(5)
        self.assertEqual(struct.unpack("<i", ours.recv(16))[0], channel.WAITING)
        notice = [sys.executable, "-c",
                  "import socket; s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); "
                  f"s.sendto(b'q', b'\\0{channel.SHUTDOWN_NAME}')"]
        other = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *notice],
                               capture_output=True, text=True, timeout=10)
        self.assertIn("ConnectionRefusedError", other.stderr)
        self.assertEqual(self.fetch("kernel.img"), self.kernel)
        self.assertIsNone(server.poll())
        squatter.settimeout(0.01)
        with self.assertRaises(socket.timeout):
            squatter.recv(16)
        ours.send(b"q")
        self.assertEqual(server.wait(5), 0)

    def test_named_shutdown_only_from_its_own_user(self) -> None:
        server = self.start()
        other = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                sys.executable, "-c",
                                "import socket; s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); "
                                f"s.sendto(b'q', b'\\0{channel.SHUTDOWN_NAME}')"],
                               capture_output=True, text=True, timeout=10)
        self.assertEqual(other.returncode, 0, other.stderr)
        time.sleep(0.3)
        self.assertIsNone(server.popen.poll())
        notify_shutdown()
        self.assertEqual(server.popen.wait(5), 0)


if __name__ == "__main__":
    unittest.main()
