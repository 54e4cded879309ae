"""The datagram with which the device tells its link where it is: "QuEnBy",
its address as text in a field of 20 bytes (NUL-padded), to UDP port 61112."""
import socket
import threading

from . import log

PORT = 61112
MAGIC = b"QuEnBy"
FIELD = 20


def datagram(address: str) -> bytes:
    text = address.encode("ascii")[:FIELD]
    return MAGIC + text + b"\0" * (FIELD - len(text))


def announce(address: str, count: int, interval: float, stop: threading.Event,
             target: str = "255.255.255.255", port: int = PORT) -> None:
    """Sends the datagram count times, interval seconds apart, until stop is
    set. Bound to the device's address, the limited broadcast leaves by the
    device's own interface only."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        try:
            sock.bind((address, 0))
        except OSError as e:
            log.event(f"discovery: cannot bind to {address}: {e}")
            return
        for n in range(count):
            if stop.is_set():
                return
            try:
                sock.sendto(datagram(address), (target, port))
                if n == 0:
                    log.event(f"discovery: announced {address} to {target}:{port}")
            except OSError as e:
                log.event(f"discovery: send failed: {e}")
            if stop.wait(interval):
                return
