"""Command line of the device simulator."""
import argparse
import signal
import sys
import threading
from pathlib import Path
from typing import Optional

from . import device, discovery, log, netctl, tftp, web
from .device import FAMILIES, Config, Device
from .faults import Faults, seconds
from .web import WebServer

USAGE_EPILOG = f"""\
The simulator plays a router/gateway inside a network namespace of its own
(it refuses to run in the machine's own one): TFTP on UDP {tftp.PORT}, web on TCP {web.PORT},
ICMP echo by the kernel, the discovery datagram to UDP {discovery.PORT} at every boot.
It runs in the foreground and ends on SIGTERM or SIGINT; SIGUSR1 power-cycles
the device. Example, in a namespace "dev" joined to the PC by a veth pair:

  ip netns exec dev lanflash-devsim --family server --dir /tmp/dev

(from a build tree: python3 BUILD/bin/devsim instead of lanflash-devsim).
"""


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="devsim", description="A simulated router/gateway.",
                                epilog=USAGE_EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    # Defaults are the configuration's, the ports the services' own.
    p.add_argument("--address", default=Config.address, help="the device's address (default %(default)s)")
    p.add_argument("--family", choices=sorted(FAMILIES), default=Config.family.name,
                   help="firmware family: the path upgrade takes (default %(default)s)")
    p.add_argument("--version-line", default="", help="version line of ver.dat (default: the family's)")
    p.add_argument("--new-version", default=Config.new_version,
                   help="version line after an upgrade (default %(default)s)")
    p.add_argument("--script", help="package script whose put lines name the images it accepts")
    p.add_argument("--fetch", default="", help="server family: images fetched from imgserv, comma-separated")
    p.add_argument("--board-id", type=lambda t: int(t, 0), default=Config.board_id,
                   help="board id of /board.html (default 0x%(default)X)")
    p.add_argument("--settings", type=Path, help="initial settings file (default: a built-in sample)")
    p.add_argument("--defaults", type=Path, help="default settings of the new firmware")
    p.add_argument("--password", default="", help="require Basic authentication as admin with this password")
    p.add_argument("--dir", type=Path, help="keep what the device receives here")
    p.add_argument("--reboot-time", type=seconds, default=Config.reboot_time,
                   help="silent seconds of a reboot (default %(default)g)")
    p.add_argument("--flash-time", type=seconds, default=Config.flash_time,
                   help="direct family: seconds from the last image to the reboot (default %(default)g)")
    p.add_argument("--fetch-wait", type=seconds, default=Config.fetch_wait,
                   help="server family: seconds to wait for imgserv (default %(default)g)")
    p.add_argument("--announce", type=int, default=Config.announce_count, metavar="N",
                   help="discovery datagrams per boot (default %(default)d; 0: none)")
    p.add_argument("--announce-interval", type=seconds, default=Config.announce_interval,
                   help="seconds between them (default %(default)g)")
    p.add_argument("--tftp-timeout", type=seconds, default=tftp.ServerOptions.timeout,
                   help="TFTP retransmission time (default %(default)g)")
    Faults.add_arguments(p)
    p.add_argument("--no-filter", action="store_true",
                   help="no nftables rule while rebooting (only ICMP echo goes silent)")
    p.add_argument("--tftp-port", type=int, default=tftp.PORT, help=argparse.SUPPRESS)
    p.add_argument("--web-port", type=int, default=web.PORT, help=argparse.SUPPRESS)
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
        password=args.password,
        settings=args.settings.read_bytes() if args.settings else device.SETTINGS,
        default_settings=args.defaults.read_bytes() if args.defaults else device.DEFAULT_SETTINGS,
        reboot_time=args.reboot_time,
        flash_time=args.flash_time,
        fetch_wait=args.fetch_wait,
        announce_count=args.announce,
        announce_interval=args.announce_interval,
        faults=Faults.from_args(args),
        store=args.dir,
        silence_filter=not args.no_filter,
    )


def main(argv: Optional[list[str]] = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if not netctl.in_private_namespace():
        print("devsim: run it inside a network namespace of its own (ip netns exec NAME ...);\n"
              f"it answers on ports {tftp.PORT} and {web.PORT} and changes the namespace's ICMP echo setting",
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
