"""Every fault the simulated device can be asked for, in one table: each field
of Faults is one fault, its default and its command-line option. The command
line, the device and its services all read them from here.

Datagrams are lost and sent twice by one seeded generator, so a failing run
can be repeated with the same --seed."""
import argparse
import codecs
import random
import socket
import threading
import time
from dataclasses import MISSING, Field, dataclass, field, fields
from typing import Any

SERVICES = ("tftp", "web")  # what --mute silences


def share(text: str) -> float:
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("a share between 0 and 1")
    return value


def seconds(text: str) -> float:
    value = float(text)
    if value < 0.0:
        raise argparse.ArgumentTypeError("seconds must not be negative")
    return value


def mac_address(text: str) -> str:
    parts = text.split(":")
    if len(parts) != 6 or not all(len(p) == 2 and all(c in "0123456789abcdefABCDEF" for c in p)
                                  for p in parts):
        raise argparse.ArgumentTypeError("a MAC address such as 02:00:00:00:be:01")
    if int(parts[0], 16) & 1:
        raise argparse.ArgumentTypeError("a unicast MAC address (the first octet even)")
    return text.lower()


def _disk_full(text: str) -> tuple[str, int]:
    name, _, block = text.partition("@")
    return name, int(block or "0")


def _escaped(text: str) -> bytes:
    try:
        return codecs.escape_decode(text.encode("utf-8"))[0]
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def _fault(flag: str, help: str, default: Any = MISSING, factory: Any = MISSING, **parse: Any) -> Any:
    """A field of Faults with its option: flag, help and the rest of what
    argparse's add_argument takes."""
    return field(default=default, default_factory=factory, metadata={"flag": flag, "help": help, **parse})


@dataclass
class Faults:
    drop: float = _fault("--drop", "share of datagrams lost (0..1)", 0.0, type=share)
    duplicate: float = _fault("--duplicate", "share of datagrams sent twice (0..1)", 0.0, type=share)
    # Before every datagram sent and every web reply.
    delay: float = _fault("--delay", "seconds before every reply", 0.0, type=seconds)
    seed: int = _fault("--seed", "seed of the drop and duplicate choices", 0, type=int)
    mute: frozenset[str] = _fault("--mute", "this service never answers (repeatable)", frozenset(),
                                  action="append", choices=SERVICES)
    link_drop: float = _fault("--link-drop",
                              "no carrier for SECONDS at the start of every reboot, as a switch resets", 0.0,
                              type=seconds, metavar="SECONDS")
    # Its boot loader's, or a replaced unit's: a PC that kept the old one in
    # its neighbour table sends to nobody until it asks again.
    new_mac: str = _fault("--new-mac", "boot with this MAC address after every reboot", "",
                          type=mac_address, metavar="MAC")
    refuse_auth: bool = _fault("--refuse-auth", "answer every web request with Unauthorized", False,
                               action="store_true")
    # False: the board page has no VALUE.
    board_value: bool = _fault("--no-board-value", "board page without its VALUE", True, action="store_false")
    # Names that TFTP answers with ERROR 3: at the request (block 0) or when
    # that DATA block of a write arrives.
    disk_full: dict[str, int] = _fault("--disk-full",
                                       "answer NAME with ERROR 3, at the request or at DATA block BLOCK",
                                       factory=dict, action="append", type=_disk_full, metavar="NAME[@BLOCK]")
    # The message of that ERROR 3, as bytes: a device's own words may be
    # anything (escape sequences, bytes that are not UTF-8).
    disk_full_text: bytes = _fault("--disk-full-text",
                                   "the message of --disk-full's ERROR, with backslash escapes (\\x1b, \\xff)",
                                   b"", type=_escaped, metavar="TEXT")
    # The boot loader does not take the new image: after the images the
    # device comes back with the firmware it had.
    boot_old: bool = _fault("--boot-old", "after the images, boot the old firmware again", False,
                            action="store_true")
    refuse_save: int = _fault("--refuse-save", "answer save-to-flash with HTTP STATUS and do nothing", 0,
                              type=int, metavar="STATUS")
    _rng: random.Random = field(init=False, repr=False, compare=False)
    _lock: threading.Lock = field(init=False, repr=False, compare=False, default_factory=threading.Lock)

    def __post_init__(self) -> None:
        # The command line gives lists of what it repeats.
        self.mute = frozenset(self.mute)
        self.disk_full = dict(self.disk_full)
        self._rng = random.Random(self.seed)

    @classmethod
    def add_arguments(cls, parser: argparse.ArgumentParser) -> None:
        """The "faults" group of options. Options not given stay out of the
        namespace, so that the defaults are the table's."""
        group = parser.add_argument_group("faults")
        for f in cls._options():
            parse = dict(f.metadata)
            group.add_argument(parse.pop("flag"), dest=f.name, default=argparse.SUPPRESS, **parse)

    @classmethod
    def from_args(cls, args: argparse.Namespace) -> "Faults":
        return cls(**{f.name: getattr(args, f.name) for f in cls._options() if hasattr(args, f.name)})

    @classmethod
    def _options(cls) -> list[Field]:
        return [f for f in fields(cls) if "flag" in f.metadata]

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
