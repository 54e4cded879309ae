"""Datagram faults: a share of datagrams lost or sent twice, and a delay
before every reply. Drawn from one seeded generator, so a failing run can be
repeated with the same --seed."""
import random
import socket
import threading
import time
from dataclasses import dataclass, field


@dataclass
class Faults:
    drop: float = 0.0       # share of datagrams lost, each direction
    duplicate: float = 0.0  # share of sent datagrams sent twice
    delay: float = 0.0      # seconds before each sent datagram
    seed: int = 0
    _rng: random.Random = field(init=False, repr=False)
    _lock: threading.Lock = field(init=False, repr=False, default_factory=threading.Lock)

    def __post_init__(self) -> None:
        self._rng = random.Random(self.seed)

    def _chance(self, share: float) -> bool:
        if share <= 0.0:
            return False
        with self._lock:
            return self._rng.random() < share

    def send(self, sock: socket.socket, data: bytes, addr: tuple[str, int]) -> None:
        if self.delay > 0.0:
            time.sleep(self.delay)
        if self._chance(self.drop):
            return
        sock.sendto(data, addr)
        if self._chance(self.duplicate):
            sock.sendto(data, addr)

    def lose_received(self) -> bool:
        """Whether a datagram that just arrived is to be treated as lost."""
        return self._chance(self.drop)


NO_FAULTS = Faults()
