"""The TFTP server that the simulator and imgserv share, on loopback: against
tftp-hpa's client, and against scripted datagrams where exact packets matter."""
import os
import random
import socket
import struct
import sys
import threading
import unittest
from pathlib import Path

import support

sys.path.insert(0, str(support.TOOLS))
from devsim import tftp  # noqa: E402
from devsim.faults import Faults  # noqa: E402
from devsim import log  # noqa: E402

log.set_quiet(True)


class Files:
    """A backend over a directory; written files land in it."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.written = threading.Event()

    def read(self, name: str) -> bytes:
        path = self.folder / name
        if not path.is_file():
            raise tftp.TftpError(tftp.NOT_FOUND, "File not found")
        return path.read_bytes()

    def begin_write(self, name: str) -> None:
        pass

    def end_write(self, name: str, data: bytes) -> None:
        (self.folder / ("written-" + name)).write_bytes(data)
        self.written.set()


class ServerCase(unittest.TestCase):
    def start(self, **options) -> tftp.Server:
        self.dir = support.temp_dir(self)
        self.files = Files(self.dir)
        server = tftp.Server("127.0.0.1", 0, self.files, tftp.ServerOptions(**options)).start()
        self.addCleanup(server.stop)
        return server

    def client(self) -> socket.socket:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(3.0)
        self.addCleanup(s.close)
        return s


class WithRealClient(ServerCase):
    def test_round_trips_in_both_modes(self) -> None:
        server = self.start()
        cases = [  # tftp-hpa's mode, file content
            ("binary", os.urandom(5000)),
            ("binary", os.urandom(1024)),  # a multiple of 512: an empty last block
            ("binary", b""),
            ("ascii", b"line one\nline two\r\nbare\rcr\n"),
        ]
        for mode, content in cases:
            with self.subTest(mode=mode, size=len(content)):
                (self.dir / "src").write_bytes(content)
                got = support.tftp_hpa("127.0.0.1", "get src copy", self.dir, mode, server.port)
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual((self.dir / "copy").read_bytes(), content)
                self.files.written.clear()
                sent = support.tftp_hpa("127.0.0.1", "put src up", self.dir, mode, server.port)
                self.assertEqual(sent.returncode, 0, sent.stderr)
                self.assertTrue(self.files.written.wait(3))
                self.assertEqual((self.dir / "written-up").read_bytes(), content)

    def test_block_numbers_wrap_past_65535(self) -> None:
        server = self.start()
        content = os.urandom(32 * 1024 * 1024 + 3000)  # 65542 blocks
        (self.dir / "big").write_bytes(content)
        got = support.tftp_hpa("127.0.0.1", "get big copy", self.dir, "binary", server.port)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertTrue((self.dir / "copy").read_bytes() == content)
        sent = support.tftp_hpa("127.0.0.1", "put big up", self.dir, "binary", server.port)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        self.assertTrue(self.files.written.wait(5))
        self.assertTrue((self.dir / "written-up").read_bytes() == content)

    def test_error_3_on_demand_and_missing_files(self) -> None:
        server = self.start(faults=Faults(disk_full={"full": 0, "late": 3}))
        (self.dir / "src").write_bytes(os.urandom(4000))
        for command, code in [("put src full", 3), ("put src late", 3), ("get nothing x", 1)]:
            with self.subTest(command=command):
                r = support.tftp_hpa("127.0.0.1", command, self.dir, "binary", server.port)
                self.assertIn(f"Error code {code}", r.stdout + r.stderr)
        self.assertFalse((self.dir / "written-late").exists())

    def test_duplicated_datagrams_do_not_corrupt(self) -> None:
        server = self.start(faults=Faults(duplicate=0.5, seed=7))
        content = os.urandom(20000)
        (self.dir / "src").write_bytes(content)
        self.assertEqual(support.tftp_hpa("127.0.0.1", "get src copy", self.dir, "binary",
                                          server.port).returncode, 0)
        self.assertEqual((self.dir / "copy").read_bytes(), content)
        self.assertEqual(support.tftp_hpa("127.0.0.1", "put src up", self.dir, "binary",
                                          server.port).returncode, 0)
        self.assertTrue(self.files.written.wait(3))
        self.assertEqual((self.dir / "written-up").read_bytes(), content)


class ExactPackets(ServerCase):
    def test_each_transfer_answers_from_a_new_port(self) -> None:
        server = self.start()
        (self.dir / "f").write_bytes(b"x" * 10)
        ports = set()
        for _ in range(2):
            c = self.client()
            c.sendto(tftp.request_packet(tftp.RRQ, "f", "octet"), ("127.0.0.1", server.port))
            packet, peer = c.recvfrom(600)
            self.assertEqual(packet, tftp.data_packet(1, b"x" * 10))
            self.assertNotEqual(peer[1], server.port)
            ports.add(peer[1])
            c.sendto(tftp.ack_packet(1), peer)
        self.assertEqual(len(ports), 2)

    def test_repeated_ack_sends_no_second_copy(self) -> None:
        server = self.start(timeout=1.0)
        (self.dir / "f").write_bytes(b"a" * 512 + b"b" * 100)
        c = self.client()
        c.sendto(tftp.request_packet(tftp.RRQ, "f", "octet"), ("127.0.0.1", server.port))
        packet, peer = c.recvfrom(600)
        self.assertEqual(packet[:4], struct.pack("!HH", tftp.DATA, 1))
        c.sendto(tftp.ack_packet(1), peer)
        c.sendto(tftp.ack_packet(1), peer)
        packet, _ = c.recvfrom(600)
        self.assertEqual(packet, tftp.data_packet(2, b"b" * 100))
        c.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            c.recvfrom(600)  # the second ACK 1 must not bring DATA 2 again
        c.sendto(tftp.ack_packet(2), peer)

    def test_stranger_gets_error_5_and_the_transfer_goes_on(self) -> None:
        server = self.start()
        c, stranger = self.client(), self.client()
        c.sendto(tftp.request_packet(tftp.WRQ, "w", "octet"), ("127.0.0.1", server.port))
        packet, peer = c.recvfrom(600)
        self.assertEqual(packet, tftp.ack_packet(0))
        stranger.sendto(tftp.data_packet(1, b"evil"), peer)
        packet, _ = stranger.recvfrom(600)
        self.assertEqual(packet[:4], struct.pack("!HH", tftp.ERROR, tftp.UNKNOWN_TID))
        c.sendto(tftp.data_packet(1, b"good"), peer)
        self.assertEqual(c.recvfrom(600)[0], tftp.ack_packet(1))
        self.assertTrue(self.files.written.wait(3))
        self.assertEqual((self.dir / "written-w").read_bytes(), b"good")

    def test_malformed_requests_get_error_4(self) -> None:
        server = self.start()
        c = self.client()
        for packet in [b"\x00\x01f\x00", b"\x00\x01f\x00mail\x00", b"\x00\x03\x00\x01", b"\x00"]:
            with self.subTest(packet=packet):
                c.sendto(packet, ("127.0.0.1", server.port))
                reply, _ = c.recvfrom(600)
                self.assertEqual(reply[:4], struct.pack("!HH", tftp.ERROR, tftp.ILLEGAL))

    def test_random_datagrams_are_refused_and_serving_goes_on(self) -> None:
        rng = random.Random(11)
        for _ in range(20000):
            packet = bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 40)))
            if rng.random() < 0.5:
                packet = struct.pack("!H", rng.choice([tftp.RRQ, tftp.WRQ])) + packet
            try:
                tftp.parse_request(packet)
            except tftp.TftpError:
                pass
        server = self.start(timeout=0.2, retries=1)
        (self.dir / "f").write_bytes(b"served")
        c = self.client()
        for n in range(300):  # bounded: loopback only, a few hundred datagrams
            packet = bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 80)))
            if n % 3 == 0:
                packet = struct.pack("!H", tftp.RRQ) + packet  # also names that are no text
            c.sendto(packet, ("127.0.0.1", server.port))
        self.assertEqual(tftp.fetch("127.0.0.1", "f", port=server.port), b"served")

    def test_lost_datagrams_are_resent_both_ways(self) -> None:
        server = self.start(timeout=0.05, retries=20, faults=Faults(drop=0.1, seed=3))
        content = os.urandom(10000)
        (self.dir / "f").write_bytes(content)
        got = tftp.fetch("127.0.0.1", "f", port=server.port, timeout=0.05, retries=20,
                         faults=Faults(drop=0.1, seed=4))
        self.assertEqual(got, content)

    def test_fetch_passes_server_errors_up(self) -> None:
        server = self.start()
        with self.assertRaises(tftp.TftpError) as raised:
            tftp.fetch("127.0.0.1", "absent", port=server.port)
        self.assertEqual(raised.exception.code, tftp.NOT_FOUND)

    def test_silent_server_lets_fetch_time_out(self) -> None:
        server = self.start(answering=lambda: False)
        with self.assertRaises(TimeoutError):
            tftp.fetch("127.0.0.1", "f", port=server.port, timeout=0.05, retries=2)


if __name__ == "__main__":
    unittest.main()
