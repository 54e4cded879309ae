"""TFTP (RFC 1350): a server that answers every transfer from a port of its
own, and the small client with which the simulated device fetches images.

Block numbers are 16 bits and wrap from 65535 to 0, so transfers of 32 MiB
and more work. Both modes are served: "octet" as it is, "netascii" with the
line ends of the wire (CR LF, and CR NUL for a lone CR) turned into the local
LF and back. Requests for other modes, and options (RFC 2347), are refused
or ignored as RFC 1350 peers do.
"""
import socket
import struct
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, Protocol

from . import log
from .faults import NO_FAULTS, Faults

PORT = 69
RRQ, WRQ, DATA, ACK, ERROR = 1, 2, 3, 4, 5
BLOCK = 512

# Error codes of RFC 1350, and the message each is sent with unless a
# transfer says more.
NOT_DEFINED, NOT_FOUND, ACCESS, DISK_FULL, ILLEGAL, UNKNOWN_TID, EXISTS, NO_USER = range(8)
MESSAGES = {
    NOT_FOUND: "File not found",
    ACCESS: "Access violation",
    DISK_FULL: "Disk full or allocation exceeded",
    ILLEGAL: "Illegal TFTP operation",
    UNKNOWN_TID: "Unknown transfer ID",
}

MAX_WRITE = 256 * 1024 * 1024  # more than any image; refused with DISK_FULL


class TftpError(Exception):
    def __init__(self, code: int, message: str | bytes = "") -> None:
        message = message or MESSAGES.get(code, "")
        super().__init__(message)
        self.code = code
        self.message = message


def data_packet(block: int, payload: bytes) -> bytes:
    return struct.pack("!HH", DATA, block & 0xFFFF) + payload


def ack_packet(block: int) -> bytes:
    return struct.pack("!HH", ACK, block & 0xFFFF)


def error_packet(code: int, message: str | bytes = "") -> bytes:
    message = message or MESSAGES.get(code, "")
    raw = message if isinstance(message, bytes) else message.encode("ascii", "replace")
    return struct.pack("!HH", ERROR, code) + raw + b"\0"


def request_packet(opcode: int, name: str, mode: str) -> bytes:
    return struct.pack("!H", opcode) + name.encode() + b"\0" + mode.encode() + b"\0"


def parse_request(packet: bytes) -> tuple[int, str, str]:
    """Opcode, file name and mode (lower case) of an RRQ or WRQ; options after
    the mode are ignored. Raises TftpError for anything else."""
    if len(packet) < 4:
        raise TftpError(ILLEGAL)
    opcode = struct.unpack("!H", packet[:2])[0]
    if opcode not in (RRQ, WRQ):
        raise TftpError(ILLEGAL)
    fields = packet[2:].split(b"\0")
    if len(fields) < 3 or not fields[0]:  # name, mode and what follows the mode's NUL
        raise TftpError(ILLEGAL, "Malformed request")
    try:
        name = fields[0].decode("ascii")
        mode = fields[1].decode("ascii").lower()
    except UnicodeDecodeError:
        raise TftpError(ILLEGAL, "Malformed request") from None
    if mode not in ("netascii", "octet"):
        raise TftpError(ILLEGAL, "Unsupported mode")
    return opcode, name, mode


def to_netascii(data: bytes) -> bytes:
    return data.replace(b"\r", b"\r\0").replace(b"\n", b"\r\n")


def from_netascii(data: bytes) -> bytes:
    return data.replace(b"\r\n", b"\n").replace(b"\r\0", b"\r")


def receive_before(sock: socket.socket, deadline: float) -> Optional[tuple[bytes, tuple[str, int]]]:
    """One datagram and its sender, or None once the monotonic deadline has
    passed. A deadline, not a time-out per datagram: stray datagrams must not
    put off a retransmission."""
    remaining = deadline - time.monotonic()
    if remaining <= 0:
        return None
    sock.settimeout(remaining)
    try:
        return sock.recvfrom(65536)
    except socket.timeout:
        return None


class Backend(Protocol):
    """What the server serves. Names are the remote names of the requests."""

    def read(self, name: str) -> bytes: ...           # raises TftpError
    def begin_write(self, name: str) -> None: ...     # raises TftpError to refuse
    def end_write(self, name: str, data: bytes) -> None: ...


@dataclass
class ServerOptions:
    timeout: float = 1.0  # seconds before a retransmission
    retries: int = 5      # retransmissions before a transfer is given up
    faults: Faults = field(default_factory=lambda: NO_FAULTS)
    # False while the server is to stay silent (reboot, "never answer").
    answering: Callable[[], bool] = lambda: True
    max_transfers: int = 8
    # Told the bytes of a read that the client has acknowledged so far, and
    # whether the read is complete.
    read_progress: Callable[[str, int, bool], None] = lambda name, acked, done: None


class _Abandoned(Exception):
    pass


class Server:
    def __init__(self, host: str, port: int, backend: Backend, options: ServerOptions,
                 name: str = "tftp") -> None:
        self.backend = backend
        self.options = options
        self.name = name
        self._host = host
        self._stop = threading.Event()
        self._slots = threading.BoundedSemaphore(options.max_transfers)
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((host, port))
        self._sock.settimeout(0.2)
        self._thread = threading.Thread(target=self._serve, name=f"{name}-listen", daemon=True)

    @property
    def port(self) -> int:
        return self._sock.getsockname()[1]

    def start(self) -> "Server":
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(2.0)
        self._sock.close()

    def _answering(self) -> bool:
        return self.options.answering() and not self._stop.is_set()

    def _serve(self) -> None:
        while not self._stop.is_set():
            try:
                packet, client = self._sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not self._answering() or self.options.faults.lose_received():
                continue
            try:
                opcode, name, mode = parse_request(packet)
            except TftpError as e:
                self.options.faults.send(self._sock, error_packet(e.code, e.message), client)
                continue
            if not self._slots.acquire(blocking=False):
                self.options.faults.send(self._sock, error_packet(NOT_DEFINED, "Server busy"), client)
                continue
            worker = self._read if opcode == RRQ else self._write
            threading.Thread(target=self._run, args=(worker, client, name, mode),
                             name=f"{self.name}-{name}", daemon=True).start()

    def _run(self, worker: Callable[..., None], client: tuple[str, int], name: str, mode: str) -> None:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((self._host, 0))
            worker(sock, client, name, mode)
        except _Abandoned as e:
            log.event(f"{self.name}: transfer of {name} with {client[0]}:{client[1]} abandoned: {e}")
        except OSError as e:
            log.event(f"{self.name}: transfer of {name} failed: {e}")
        finally:
            sock.close()
            self._slots.release()

    def _refuse(self, sock: socket.socket, client: tuple[str, int], err: TftpError, what: str) -> None:
        log.event(f"{self.name}: {what} refused: ERROR {err.code} {err.message}")
        self.options.faults.send(sock, error_packet(err.code, err.message), client)

    def _receive(self, sock: socket.socket, client: tuple[str, int], deadline: float) -> Optional[bytes]:
        """The next datagram of this transfer, or None at the deadline.
        Datagrams from another port get ERROR 5 and do not end the wait."""
        while True:
            received = receive_before(sock, deadline)
            if received is None:
                return None
            packet, peer = received
            if self._stop.is_set():
                raise _Abandoned("server stopping")
            if not self._answering() or self.options.faults.lose_received():
                continue
            if peer != client:
                self.options.faults.send(sock, error_packet(UNKNOWN_TID), peer)
                continue
            if len(packet) >= 4 and struct.unpack("!H", packet[:2])[0] == ERROR:
                code = struct.unpack("!H", packet[2:4])[0]
                raise _Abandoned(f"peer sent ERROR {code}")
            return packet

    def _read(self, sock: socket.socket, client: tuple[str, int], name: str, mode: str) -> None:
        what = f"read of {name} ({mode}) by {client[0]}:{client[1]}"
        try:
            if name in self.options.faults.disk_full:
                raise TftpError(DISK_FULL, self.options.faults.disk_full_text)
            data = self.backend.read(name)
        except TftpError as e:
            self._refuse(sock, client, e, what)
            return
        if mode == "netascii":
            data = to_netascii(data)
        log.event(f"{self.name}: {what} begun, {len(data)} bytes")
        block = 1
        offset = 0
        while True:
            chunk = data[offset:offset + BLOCK]
            packet = data_packet(block, chunk)
            for _ in range(self.options.retries + 1):
                if not self._answering():
                    raise _Abandoned("gone silent")
                self.options.faults.send(sock, packet, client)
                if self._await_ack(sock, client, block):
                    break
            else:
                raise _Abandoned(f"no ACK for block {block & 0xFFFF}")
            offset += len(chunk)
            if len(chunk) < BLOCK:
                break
            self.options.read_progress(name, offset, False)
            block += 1
        log.event(f"{self.name}: {what} ended, {len(data)} bytes")
        self.options.read_progress(name, offset, True)

    def _await_ack(self, sock: socket.socket, client: tuple[str, int], block: int) -> bool:
        """True once the ACK of block arrives; False after a time-out. Older
        ACKs are ignored: answering them would send every block twice."""
        deadline = time.monotonic() + self.options.timeout
        while True:
            packet = self._receive(sock, client, deadline)
            if packet is None:
                return False
            if len(packet) >= 4 and struct.unpack("!HH", packet[:4]) == (ACK, block & 0xFFFF):
                return True

    def _write(self, sock: socket.socket, client: tuple[str, int], name: str, mode: str) -> None:
        what = f"write of {name} ({mode}) by {client[0]}:{client[1]}"
        try:
            if self.options.faults.disk_full.get(name) == 0:
                raise TftpError(DISK_FULL, self.options.faults.disk_full_text)
            self.backend.begin_write(name)
        except TftpError as e:
            self._refuse(sock, client, e, what)
            return
        log.event(f"{self.name}: {what} begun")
        received = bytearray()
        block = 0  # last block acknowledged
        last = False
        while not last:
            reply = ack_packet(block)
            for _ in range(self.options.retries + 1):
                if not self._answering():
                    raise _Abandoned("gone silent")
                self.options.faults.send(sock, reply, client)
                packet = self._await_data(sock, client, block)
                if packet is not None:
                    break
            else:
                raise _Abandoned(f"no DATA after block {block & 0xFFFF}")
            block += 1
            if self.options.faults.disk_full.get(name) == block:
                self._refuse(sock, client, TftpError(DISK_FULL, self.options.faults.disk_full_text), what)
                return
            payload = packet[4:]
            if len(received) + len(payload) > MAX_WRITE:
                self._refuse(sock, client, TftpError(DISK_FULL), what)
                return
            received += payload
            last = len(payload) < BLOCK
        # Stored before the last ACK: once the client is done, so is the file.
        data = from_netascii(bytes(received)) if mode == "netascii" else bytes(received)
        log.event(f"{self.name}: {what} ended, {len(data)} bytes")
        self.backend.end_write(name, data)
        self.options.faults.send(sock, ack_packet(block), client)
        self._dally(sock, client, block)

    def _await_data(self, sock: socket.socket, client: tuple[str, int], block: int) -> Optional[bytes]:
        """The DATA packet that follows block, or None after a time-out. A
        repeated DATA of block means our ACK was lost: it is sent again."""
        deadline = time.monotonic() + self.options.timeout
        while True:
            packet = self._receive(sock, client, deadline)
            if packet is None:
                return None
            if len(packet) < 4 or len(packet) > 4 + BLOCK:
                continue
            opcode, number = struct.unpack("!HH", packet[:4])
            if opcode != DATA:
                continue
            if number == (block + 1) & 0xFFFF:
                return packet
            if number == block & 0xFFFF:
                self.options.faults.send(sock, ack_packet(block), client)

    def _dally(self, sock: socket.socket, client: tuple[str, int], block: int) -> None:
        # The last ACK may be lost: answer a repeated last DATA for a while.
        deadline = time.monotonic() + self.options.timeout
        try:
            while (packet := self._receive(sock, client, deadline)) is not None:
                if len(packet) >= 4 and struct.unpack("!HH", packet[:4]) == (DATA, block & 0xFFFF):
                    self.options.faults.send(sock, ack_packet(block), client)
        except _Abandoned:
            pass


def fetch(host: str, name: str, port: int = PORT, timeout: float = 1.0, retries: int = 5,
          faults: Faults = NO_FAULTS, source: str = "",
          progress: Callable[[int], None] = lambda n: None,
          stop: Optional[threading.Event] = None) -> bytes:
    """Reads a file in octet mode from a TFTP server. Raises TftpError for an
    ERROR from the server, TimeoutError when it stops answering."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.bind((source, 0))
        server: Optional[tuple[str, int]] = None
        outgoing = request_packet(RRQ, name, "octet")
        received = bytearray()
        block = 0
        while True:
            packet = None
            for _ in range(retries + 1):
                if stop is not None and stop.is_set():
                    raise TimeoutError("stopped")
                faults.send(sock, outgoing, server or (host, port))
                packet = _next_data(sock, host, server, block, faults, time.monotonic() + timeout)
                if packet is not None:
                    break
            if packet is None:
                raise TimeoutError(f"no DATA after block {block & 0xFFFF}")
            data, peer = packet
            if len(data) >= 4 and struct.unpack("!H", data[:2])[0] == ERROR:
                code = struct.unpack("!H", data[2:4])[0]
                raise TftpError(code, data[4:].split(b"\0")[0].decode("ascii", "replace"))
            server = peer
            block += 1
            received += data[4:]
            progress(len(received))
            outgoing = ack_packet(block)
            if len(data) - 4 < BLOCK:
                faults.send(sock, outgoing, server)
                return bytes(received)
    finally:
        sock.close()


def _next_data(sock: socket.socket, host: str, server: Optional[tuple[str, int]], block: int,
               faults: Faults, deadline: float) -> Optional[tuple[bytes, tuple[str, int]]]:
    while True:
        received = receive_before(sock, deadline)
        if received is None:
            return None
        data, peer = received
        if faults.lose_received() or len(data) < 4:
            continue
        if server is None and peer[0] != host:
            continue
        if server is not None and peer != server:
            faults.send(sock, error_packet(UNKNOWN_TID), peer)
            continue
        opcode, number = struct.unpack("!HH", data[:4])
        if opcode == ERROR:
            return data, peer
        if opcode == DATA and number == (block + 1) & 0xFFFF:
            return data, peer
