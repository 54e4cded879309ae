"""The channel between upgrade and the package's local TFTP server imgserv:
abstract Unix datagram sockets, so their names live in the network namespace.
upgrade binds PROGRESS_NAME and takes one little-endian int32 per datagram;
imgserv binds SHUTDOWN_NAME and quits on any datagram.

The names and codes are those of common/imgserv_channel.h; a test compares
them with that header."""
import socket
import struct

MUST_ARRIVE_WAIT = 5.0  # seconds a final code waits for room in the queue

PROGRESS_NAME = "quenbylar_progress"
SHUTDOWN_NAME = "quenbylar_thisthis"

STARTED = 0
WAITING = 10000
DONE = 10002
NO_DEVICE = 10003


def address(name: str) -> bytes:
    return b"\0" + name.encode()


class ProgressSender:
    """Sends codes to upgrade; a missing receiver is not an error, the
    server goes on serving without it."""

    def __init__(self) -> None:
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)

    def send(self, code: int, wait: float = 0.0) -> bool:
        """A receiver's queue holds few datagrams: a figure that finds it
        full is dropped, but a code that must arrive waits up to wait
        seconds for room."""
        try:
            self._sock.settimeout(wait if wait > 0 else 0.0)
            self._sock.sendto(struct.pack("<i", code), address(PROGRESS_NAME))
            return True
        except OSError:  # no receiver, or no room in time
            return False

    def close(self) -> None:
        self._sock.close()


def bind_shutdown_listener() -> socket.socket:
    """The socket on which the shutdown notice arrives. Raises OSError when
    another server holds the name."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        sock.bind(address(SHUTDOWN_NAME))
    except OSError:
        sock.close()
        raise
    return sock
