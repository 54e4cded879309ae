"""The channel between upgrade and the package's local TFTP server imgserv.
upgrade makes a connected pair of Unix datagram sockets and imgserv inherits
one end, its descriptor number in the environment variable FD_VARIABLE: codes
go out on it, one little-endian int32 per datagram, and any datagram coming in
asks imgserv to quit. Nobody else can reach that pair.

Started by hand, without the variable, imgserv falls back to abstract Unix
datagram sockets with fixed names: it sends to PROGRESS_NAME and listens on
SHUTDOWN_NAME, taking the notice only from its own user.

The names, the variable and the codes are those of common/imgserv_channel.h;
a test compares them with that header."""
import os
import select
import socket
import struct
import time

MUST_ARRIVE_WAIT = 5.0  # seconds a final code waits for room in the queue

PROGRESS_NAME = "quenbylar_progress"
SHUTDOWN_NAME = "quenbylar_thisthis"
FD_VARIABLE = "IMGSERV_CHANNEL_FD"

STARTED = 0
WAITING = 10000
DONE = 10002
NO_DEVICE = 10003


def address(name: str) -> bytes:
    return b"\0" + name.encode()


def inherited() -> socket.socket | None:
    """The channel end that upgrade handed over, or None when started by
    hand. Raises OSError when the variable names no datagram socket."""
    value = os.environ.get(FD_VARIABLE)
    if value is None:
        return None
    if not value.isdigit():
        raise OSError(f"{FD_VARIABLE}={value!r} names no descriptor")
    sock = socket.socket(fileno=int(value))
    if sock.family != socket.AF_UNIX or sock.type != socket.SOCK_DGRAM:
        sock.detach()
        raise OSError(f"{FD_VARIABLE}={value} is no Unix datagram socket")
    return sock


class ProgressSender:
    """Sends codes to upgrade; a missing receiver is not an error, the
    server goes on serving without it. On the inherited channel when there
    is one, else to PROGRESS_NAME. The socket is never switched between
    blocking and not: the shutdown listener may read the same one."""

    def __init__(self, sock: socket.socket | None = None) -> None:
        self._connected = sock is not None
        self._sock = sock if sock is not None else socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)

    def send(self, code: int, wait: float = 0.0) -> bool:
        """A receiver's queue holds few datagrams: a figure that finds it
        full is dropped, but a code that must arrive waits up to wait
        seconds for room."""
        data = struct.pack("<i", code)
        deadline = time.monotonic() + wait
        while True:
            try:
                if self._connected:
                    self._sock.send(data, socket.MSG_DONTWAIT)
                else:
                    self._sock.sendto(data, socket.MSG_DONTWAIT, address(PROGRESS_NAME))
                return True
            except BlockingIOError:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                select.select([], [self._sock], [], min(left, 0.1))
            except OSError:  # no receiver
                return False

    def close(self) -> None:
        self._sock.close()


class ShutdownListener:
    """Where the shutdown notice arrives: the inherited channel, or
    SHUTDOWN_NAME, on which only datagrams of this process's own user
    count."""

    def __init__(self, sock: socket.socket | None = None) -> None:
        self._named = sock is None
        if sock is None:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
                sock.bind(address(SHUTDOWN_NAME))
            except OSError:
                sock.close()
                raise
        self.sock = sock

    def wait(self) -> bool:
        """Blocks until a notice comes: True. False when the socket is gone."""
        creds = struct.calcsize("3i")
        while True:
            try:
                select.select([self.sock], [], [])
                _, ancillary, _, _ = self.sock.recvmsg(64, socket.CMSG_SPACE(creds),
                                                       socket.MSG_DONTWAIT)
            except BlockingIOError:
                continue
            except (OSError, ValueError):
                return False
            if not self._named:
                return True
            for level, kind, data in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS and len(data) >= creds:
                    _, uid, _ = struct.unpack("3i", data[:creds])
                    if uid == os.getuid():
                        return True

    def close(self) -> None:
        self.sock.close()
