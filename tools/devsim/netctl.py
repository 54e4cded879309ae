"""What the device changes in its network namespace: the kernel's answer to
ICMP echo, a packet filter that keeps it silent while it reboots, the
carrier of its link (a switch that resets) and its MAC address.

Both are per network namespace, so the simulator refuses to run in the
machine's own one, where they would change the host."""
import os
import shutil
import subprocess
from typing import Optional

from . import log

ECHO_SYSCTL = "/proc/sys/net/ipv4/icmp_echo_ignore_all"
NFT_TABLE = "lanflash_devsim"


def in_private_namespace() -> bool:
    """True when this process runs in a namespace made by "ip netns add", or
    in another one than the first process of the machine."""
    try:
        own = os.stat("/proc/self/ns/net")
    except OSError:
        return False
    try:
        for entry in os.scandir("/run/netns"):
            named = os.stat(entry.path)
            if (named.st_ino, named.st_dev) == (own.st_ino, own.st_dev):
                return True
    except OSError:
        pass
    try:
        return os.stat("/proc/1/ns/net").st_ino != own.st_ino
    except OSError:
        return False  # cannot tell: assume the machine's own namespace


def set_echo_answers(on: bool) -> None:
    try:
        with open(ECHO_SYSCTL, "w") as f:
            f.write("0\n" if on else "1\n")
    except OSError as e:
        log.event(f"cannot set {ECHO_SYSCTL}: {e}")


def _nft(script: str) -> bool:
    nft = shutil.which("nft")
    if nft is None:
        return False
    result = subprocess.run([nft, "-f", "-"], input=script, text=True, capture_output=True,
                            timeout=10)
    return result.returncode == 0


def silence(on: bool) -> bool:
    """Drops every IP packet that arrives from outside (loopback excepted)
    while on: no TFTP, no web, no echo, as a device that is not running."""
    if on:
        return _nft(f"table inet {NFT_TABLE} {{\n"
                    f"  chain input {{ type filter hook input priority -10; policy accept;\n"
                    f"    iifname != \"lo\" drop\n  }}\n}}\n")
    return _nft(f"destroy table inet {NFT_TABLE}\n") or _nft(f"delete table inet {NFT_TABLE}\n")


def link_of(address: str) -> Optional[str]:
    """The interface that carries address, or None."""
    ip = shutil.which("ip")
    if ip is None:
        return None
    result = subprocess.run([ip, "-o", "-4", "addr", "show"], text=True, capture_output=True,
                            timeout=10)
    for line in result.stdout.splitlines():
        words = line.split()
        if "inet" in words and words[words.index("inet") + 1].split("/")[0] == address:
            return words[1]
    return None


def set_link(name: str, up: bool) -> bool:
    """Sets the interface down (the peer of a veth pair loses its carrier)
    or up. IPv4 keeps the address; its routes come back with the link."""
    ip = shutil.which("ip")
    if ip is None:
        return False
    result = subprocess.run([ip, "link", "set", "dev", name, "up" if up else "down"],
                            capture_output=True, timeout=10)
    return result.returncode == 0


def set_mac(name: str, mac: str) -> bool:
    """Gives the interface another MAC address (a veth takes it while up)."""
    ip = shutil.which("ip")
    if ip is None:
        return False
    result = subprocess.run([ip, "link", "set", "dev", name, "address", mac],
                            capture_output=True, timeout=10)
    return result.returncode == 0
