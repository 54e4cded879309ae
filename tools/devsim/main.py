"""Command line of the device simulator."""
import argparse
import signal
import sys
import threading
from pathlib import Path
from typing import Optional

from . import device, log, netctl, tftp
from .device import FAMILIES, Config, Device
from .faults import Faults
from .web import WebServer

USAGE_EPILOG = """\
The simulator plays a router/gateway inside a network namespace of its own
(it refuses to run in the machine's own one): TFTP on UDP 69, web on TCP 80,
ICMP echo by the kernel, the discovery datagram to UDP 61112 at every boot.
It runs in the foreground and ends on SIGTERM or SIGINT; SIGUSR1 power-cycles
the device. Example, in a namespace "dev" joined to the PC by a veth pair:

  ip netns exec dev python3 build/bin/devsim --family server --dir /tmp/dev
"""


def _share(text: str) -> float:
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("a share between 0 and 1")
    return value


def _seconds(text: str) -> float:
    value = float(text)
    if value < 0.0:
        raise argparse.ArgumentTypeError("seconds must not be negative")
    return value


def _disk_full(text: str) -> tuple[str, int]:
    name, _, block = text.partition("@")
    return name, int(block or "0")


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="devsim", description="A simulated router/gateway.",
                                epilog=USAGE_EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--address", default="192.168.0.1", help="the device's address (default %(default)s)")
    p.add_argument("--family", choices=sorted(FAMILIES), default="direct",
                   help="firmware family: the path upgrade takes (default %(default)s)")
    p.add_argument("--version-line", default="", help="version line of ver.dat (default: the family's)")
    p.add_argument("--new-version", default=device.NEW_VERSION,
                   help="version line after an upgrade (default %(default)s)")
    p.add_argument("--script", help="package script whose put lines name the images it accepts")
    p.add_argument("--fetch", default="", help="server family: images fetched from imgserv, comma-separated")
    p.add_argument("--board-id", type=lambda t: int(t, 0), default=device.BOARD_ID,
                   help="board id of /board.html (default 0x%(default)X)")
    p.add_argument("--settings", type=Path, help="initial settings file (default: a built-in sample)")
    p.add_argument("--defaults", type=Path, help="default settings of the new firmware")
    p.add_argument("--password", default="", help="require Basic authentication as admin with this password")
    p.add_argument("--dir", type=Path, help="keep what the device receives here")
    p.add_argument("--reboot-time", type=_seconds, default=20.0, help="silent seconds of a reboot (default 20)")
    p.add_argument("--flash-time", type=_seconds, default=3.0,
                   help="direct family: seconds from the last image to the reboot (default 3)")
    p.add_argument("--fetch-wait", type=_seconds, default=60.0,
                   help="server family: seconds to wait for imgserv (default 60)")
    p.add_argument("--announce", type=int, default=900, metavar="N",
                   help="discovery datagrams per boot (default 900; 0: none)")
    p.add_argument("--announce-interval", type=_seconds, default=2.0, help="seconds between them (default 2)")
    p.add_argument("--tftp-timeout", type=_seconds, default=1.0, help="TFTP retransmission time (default 1)")
    faults = p.add_argument_group("faults")
    faults.add_argument("--drop", type=_share, default=0.0, help="share of datagrams lost (0..1)")
    faults.add_argument("--duplicate", type=_share, default=0.0, help="share of datagrams sent twice (0..1)")
    faults.add_argument("--delay", type=_seconds, default=0.0, help="seconds before every reply")
    faults.add_argument("--seed", type=int, default=0, help="seed of the drop and duplicate choices")
    faults.add_argument("--mute", action="append", choices=["tftp", "web"], default=[],
                        help="this service never answers (repeatable)")
    faults.add_argument("--link-drop", type=_seconds, default=0.0, metavar="SECONDS",
                        help="no carrier for SECONDS at the start of every reboot, as a switch resets")
    faults.add_argument("--refuse-auth", action="store_true", help="answer every web request with Unauthorized")
    faults.add_argument("--no-board-value", action="store_true", help="board page without its VALUE")
    faults.add_argument("--disk-full", action="append", type=_disk_full, default=[], metavar="NAME[@BLOCK]",
                        help="answer NAME with ERROR 3, at the request or at DATA block BLOCK")
    p.add_argument("--no-filter", action="store_true",
                   help="no nftables rule while rebooting (only ICMP echo goes silent)")
    p.add_argument("--tftp-port", type=int, default=69, help=argparse.SUPPRESS)
    p.add_argument("--web-port", type=int, default=80, help=argparse.SUPPRESS)
    return p.parse_args(argv)


def make_config(args: argparse.Namespace) -> Config:
    family = FAMILIES[args.family]
    return Config(
        address=args.address,
        family=family,
        version=args.version_line,
        new_version=args.new_version,
        images=device.script_images(args.script) if args.script else (),
        fetches=tuple(n for n in args.fetch.split(",") if n),
        board_id=args.board_id,
        board_value=not args.no_board_value,
        password=args.password,
        refuse_auth=args.refuse_auth,
        settings=args.settings.read_bytes() if args.settings else device.SETTINGS,
        default_settings=args.defaults.read_bytes() if args.defaults else device.DEFAULT_SETTINGS,
        reboot_time=args.reboot_time,
        flash_time=args.flash_time,
        fetch_wait=args.fetch_wait,
        announce_count=args.announce,
        announce_interval=args.announce_interval,
        mute=frozenset(args.mute),
        disk_full=dict(args.disk_full),
        faults=Faults(drop=args.drop, duplicate=args.duplicate, delay=args.delay, seed=args.seed),
        store=args.dir,
        silence_filter=not args.no_filter,
        link_drop=args.link_drop,
    )


def main(argv: Optional[list[str]] = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if not netctl.in_private_namespace():
        print("devsim: run it inside a network namespace of its own (ip netns exec NAME ...);\n"
              "it answers on ports 69 and 80 and changes the namespace's ICMP echo setting",
              file=sys.stderr)
        return 2
    try:
        config = make_config(args)
    except OSError as e:
        print(f"devsim: {e}", file=sys.stderr)
        return 2
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    dev = Device(config)
    signal.signal(signal.SIGUSR1, lambda *_: dev.power_cycle())
    options = tftp.ServerOptions(timeout=args.tftp_timeout, faults=config.faults,
                                 disk_full=config.disk_full,
                                 answering=lambda: dev.answering("tftp"))
    try:
        tftp_server = tftp.Server(config.address, args.tftp_port, dev, options).start()
        web_server = WebServer(config.address, args.web_port, dev).start()
    except OSError as e:
        print(f"devsim: cannot listen on {config.address}: {e}", file=sys.stderr)
        return 1
    log.event(f"device: family {config.family.name}, images {','.join(config.images)}"
              + (f", fetches {','.join(config.fetches)}" if config.fetches else ""))
    dev.boot()
    while not done.wait(0.5):
        pass
    log.event("device: stopping")
    dev.stop()
    web_server.stop()
    tftp_server.stop()
    netctl.set_echo_answers(True)
    if config.silence_filter:
        netctl.silence(False)
    log.event("device: stopped")
    return 0
