"""The device: its firmware family, version line, settings, the files it
takes over TFTP, the save-to-flash request, and its reboot.

Families, by the path that upgrade chooses for them with the sample package
(its ver.dat 1.60.10.0.68-ALDER, its upgrade.ini threshold 10.0.20):
  legacy  1.60.10.0.14-ALDER  waits for save-to-flash after the images, then
                              boots the new firmware with default settings
  direct  1.60.10.0.30-ALDER  reboots by itself once the last image of its
                              script has arrived; keeps its settings
  server  1.60.3.0.12-ALDER   after save-to-flash fetches its images from the
                              PC's imgserv, then boots the new firmware with
                              default settings
A save-to-flash request at any other time stores the running settings and
reboots into the same firmware.
"""
import os
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

from . import discovery, log, netctl, tftp
from .faults import Faults


@dataclass(frozen=True)
class Family:
    name: str
    version: str
    script_images: tuple[str, ...]  # what its package script sends
    fetches: tuple[str, ...] = ()   # what it fetches from imgserv


FAMILIES = {
    "legacy": Family("legacy", "1.60.10.0.14-ALDER", ("kernel.img", "rootfs.img")),
    "direct": Family("direct", "1.60.10.0.30-ALDER", ("kernel.img", "rootfs.img")),
    "server": Family("server", "1.60.3.0.12-ALDER", ("kernel.img",), ("kernel.img", "rootfs.img")),
}

NEW_VERSION = "1.60.10.0.68-ALDER"
BOARD_ID = 0x42  # an ALDER board

SETTINGS = (
    "Version=1.60.10.0.14\n"
    "SYS_Name=admin\n"
    "SYS_Password=\n"
    "PPP_Name=user@isp.example\n"
    "PPP_Password=ppp-secret\n"
    "Mode=2\n"
    "Vpi=8\n"
    "Vci=35\n"
    "LAN_IP=192.168.0.1\n"
    "DHCP_Server=1\n"
    "DHCPD_StartIP=192.168.0.100\n"
    "DHCPD_EndIP=192.168.0.199\n"
    "DHCPD_Mask=255.255.255.0\n"
    "RemoteManage=0\n"
    "WirelessChannel=6\n"
).encode()

DEFAULT_SETTINGS = (
    "Version=1.60.10.0.68\n"
    "SYS_Name=admin\n"
    "SYS_Password=\n"
    "PPP_Name=\n"
    "PPP_Password=\n"
    "Mode=0\n"
    "Vpi=0\n"
    "Vci=0\n"
    "LAN_IP=192.168.0.1\n"
    "DHCP_Server=1\n"
    "DHCPD_StartIP=192.168.0.2\n"
    "DHCPD_EndIP=192.168.0.254\n"
    "DHCPD_Mask=255.255.255.0\n"
    "RemoteManage=0\n"
    "eth_connected=0\n"
).encode()

LOCK_KEY = "tftplock.key"
SETTINGS_FILE = "tarvel.conf"
VERSION_FILE = "ver.dat"


def script_images(path: str) -> tuple[str, ...]:
    """Remote names of the put lines of a package script, but the lock key."""
    names = []
    for line in Path(path).read_text(errors="replace").splitlines():
        words = line.split()
        if len(words) >= 3 and words[0] == "put" and words[2] != LOCK_KEY:
            names.append(words[2].split(":")[-1])
    return tuple(names)


@dataclass
class Config:
    address: str = "192.168.0.1"
    family: Family = FAMILIES["direct"]
    version: str = ""                  # the family's line when empty
    new_version: str = NEW_VERSION
    images: tuple[str, ...] = ()       # the family's script images when empty
    fetches: tuple[str, ...] = ()      # the family's when empty
    board_id: int = BOARD_ID
    password: str = ""                 # "" : no authentication
    settings: bytes = SETTINGS
    default_settings: bytes = DEFAULT_SETTINGS
    reboot_time: float = 20.0          # silent seconds of a reboot
    flash_time: float = 3.0            # direct: seconds between last image and reboot
    fetch_wait: float = 60.0           # server: seconds to wait for imgserv
    # netreach listens long after the boot: announce for half an hour.
    announce_count: int = 900
    announce_interval: float = 2.0
    faults: Faults = field(default_factory=Faults)
    store: Optional[Path] = None
    silence_filter: bool = True        # nftables drop while rebooting

    def __post_init__(self) -> None:
        self.version = self.version or self.family.version
        self.images = self.images or self.family.script_images
        self.fetches = self.fetches or self.family.fetches


class Device:
    """Thread-safe: TFTP transfers, web requests and the reboot timer call in
    from threads of their own."""

    def __init__(self, config: Config) -> None:
        self.config = config
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._up = True
        self.version = config.version
        self.settings = config.settings        # what tarvel.conf reads
        self.flash_settings = config.settings  # what survives a reboot
        self._staged: dict[str, bytes] = {}
        self._upgrading = False                # past the point of no return
        self._threads: list[threading.Thread] = []
        if config.store:
            config.store.mkdir(parents=True, exist_ok=True)

    # --- state seen by the services -------------------------------------

    def up(self) -> bool:
        return self._up and not self._stop.is_set()

    def answering(self, service: str) -> bool:
        return self.up() and service not in self.config.faults.mute

    def stop(self) -> None:
        self._stop.set()
        with self._lock:
            threads = list(self._threads)
        for t in threads:
            t.join(3.0)

    def _spawn(self, target, *args) -> None:
        t = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            self._threads = [x for x in self._threads if x.is_alive()] + [t]
        t.start()

    def _keep(self, name: str, data: bytes, sub: str = "") -> None:
        if not self.config.store:
            return
        folder = self.config.store / sub if sub else self.config.store
        folder.mkdir(parents=True, exist_ok=True)
        tmp = folder / f".{name}.{threading.get_ident()}.part"
        tmp.write_bytes(data)
        os.replace(tmp, folder / name)

    # --- TFTP backend ----------------------------------------------------

    def read(self, name: str) -> bytes:
        with self._lock:
            if name == VERSION_FILE:
                return self.version.encode() + b"\n"
            if name == SETTINGS_FILE:
                return self.settings
        raise tftp.TftpError(tftp.NOT_FOUND)

    def begin_write(self, name: str) -> None:
        if name in (LOCK_KEY, SETTINGS_FILE) or name in self.config.images:
            with self._lock:
                if self._upgrading:
                    raise tftp.TftpError(tftp.ACCESS, "Upgrade in progress")
            return
        raise tftp.TftpError(tftp.ACCESS)

    def end_write(self, name: str, data: bytes) -> None:
        self._keep(name, data)
        if name == LOCK_KEY:
            return
        if name == SETTINGS_FILE:
            with self._lock:
                self.settings = data
            self._keep("running.conf", data)
            log.event(f"device: settings taken over ({len(data)} bytes)")
            return
        with self._lock:
            self._staged[name] = data
            armed = self._armed()
        log.event(f"device: image {name} stored ({len(data)} bytes)")
        if armed and self.config.family.name == "direct":
            log.event("device: last image received, rewriting flash")
            self._begin_upgrade()
            self._spawn(self._flash_then_reboot)

    def _armed(self) -> bool:
        return all(n in self._staged for n in self.config.images)

    def _begin_upgrade(self) -> None:
        with self._lock:
            self._upgrading = True

    def _flash_then_reboot(self) -> None:
        # The direct family keeps its settings across the new firmware.
        if not self._stop.wait(self.config.flash_time):
            with self._lock:
                settings = self.settings
            self.reboot("new firmware", self.config.new_version, settings)

    # --- web -------------------------------------------------------------

    def save_to_flash(self, requester: str) -> None:
        with self._lock:
            upgrading = self._upgrading
            armed = self._armed() and not upgrading
            family = self.config.family.name
            self.flash_settings = self.settings
        self._keep("flash.conf", self.flash_settings)
        log.event(f"device: save-to-flash requested by {requester}")
        if armed and family == "server":
            self._begin_upgrade()
            self._spawn(self._fetch_then_reboot, requester)
        elif armed and family == "legacy":
            self._begin_upgrade()
            self._spawn(self.reboot, "new firmware", self.config.new_version, None)
        elif not upgrading:
            self._spawn(self.reboot, "settings stored", None, None)

    def _fetch_then_reboot(self, server: str) -> None:
        deadline = time.monotonic() + self.config.fetch_wait
        for name in self.config.fetches:
            data = self._fetch(server, name, deadline)
            if data is None:
                log.event("device: images not fetched, staying on the old firmware")
                with self._lock:
                    self._upgrading = False
                return
            self._keep(name, data, "fetched")
        self.reboot("new firmware", self.config.new_version, None)

    def _fetch(self, server: str, name: str, deadline: float) -> Optional[bytes]:
        # imgserv is started right after the request: ask until it answers.
        while not self._stop.is_set() and time.monotonic() < deadline:
            log.event(f"device: fetching {name} from {server}")
            try:
                data = tftp.fetch(server, name, timeout=1.0, retries=3, faults=self.config.faults,
                                  source=self.config.address, stop=self._stop)
                log.event(f"device: fetched {name} ({len(data)} bytes)")
                return data
            except tftp.TftpError as e:
                log.event(f"device: fetching {name}: ERROR {e.code} {e.message}")
                self._stop.wait(1.0)
            except (TimeoutError, OSError) as e:
                log.event(f"device: fetching {name}: {e or 'no answer'}")
        return None

    # --- reboot ----------------------------------------------------------

    def power_cycle(self) -> None:
        """The user unplugs the power: unsaved settings are lost; images
        already in flash come up."""
        with self._lock:
            armed = self._armed()
            self.settings = self.flash_settings
        if armed:
            self._begin_upgrade()
            self._spawn(self.reboot, "power cycle", self.config.new_version, None)
        else:
            self._spawn(self.reboot, "power cycle", None, self.flash_settings)

    def reboot(self, reason: str, new_version: Optional[str], settings: Optional[bytes]) -> None:
        """Silent for reboot_time, then up with new_version (None: the same
        firmware) and settings (None with a new firmware: its defaults; None
        otherwise: what was stored in flash)."""
        with self._lock:
            if not self._up:
                return
            self._up = False
        # Silent first, so that whoever reads the line finds the device silent.
        netctl.set_echo_answers(False)
        log.event(f"device: reboot ({reason}), silent for {self.config.reboot_time:g} s")
        if self.config.faults.link_drop > 0:
            self._spawn(self._drop_link, self.config.faults.link_drop)
        if self.config.silence_filter and not netctl.silence(True):
            log.event("device: no packet filter, only echo is silenced")
        if self.config.faults.new_mac:
            self._change_mac(self.config.faults.new_mac)
        if self._stop.wait(self.config.reboot_time):
            return
        if new_version is not None and self.config.faults.boot_old:
            log.event("device: the boot loader refuses the new image, the old firmware boots")
            new_version, settings = None, None
        with self._lock:
            if new_version is not None:
                self.version = new_version
                self.settings = settings if settings is not None else self.config.default_settings
            else:
                self.settings = settings if settings is not None else self.flash_settings
            self.flash_settings = self.settings
            self._staged.clear()
            self._upgrading = False
        self.boot()

    def _change_mac(self, mac: str) -> None:
        """Another MAC address from this reboot on, as a replaced unit."""
        name = netctl.link_of(self.config.address)
        if name is None or not netctl.set_mac(name, mac):
            log.event(f"device: cannot give the link of {self.config.address} the MAC {mac}")
            return
        log.event(f"device: link {name} now has MAC {mac}")

    def _drop_link(self, seconds: float) -> None:
        """No carrier for seconds, as the device's switch resets."""
        name = netctl.link_of(self.config.address)
        if name is None or not netctl.set_link(name, False):
            log.event(f"device: cannot take the link of {self.config.address} down")
            return
        log.event(f"device: link {name} down for {seconds:g} s")
        self._stop.wait(seconds)
        netctl.set_link(name, True)
        log.event(f"device: link {name} up")

    def boot(self) -> None:
        with self._lock:
            settings = self.settings
        self._keep("running.conf", settings)
        self._keep("version", self.version.encode() + b"\n")
        if self.config.silence_filter:
            netctl.silence(False)
        # Echo answers last and the line right after, so that an answered echo
        # is followed by the line at once.
        netctl.set_echo_answers(True)
        with self._lock:
            self._up = True
        log.event(f"device: boot, address {self.config.address}, version {self.version}, "
                  f"family {self.config.family.name}")
        if self.config.announce_count > 0:
            self._spawn(discovery.announce, self.config.address, self.config.announce_count,
                        self.config.announce_interval, self._stop)
