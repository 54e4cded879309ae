"""Whole runs through a desk's network: a stateful nftables input filter in
the PC namespace (policy drop, established and related traffic let in, as
ufw, firewalld and most desktop firewalls do), a run without the privilege
it needs, a device that does not come back, and a device whose switch drops
the link as it reboots. Every ruleset change happens in the case's own PC
namespace."""
import os
import signal
import subprocess
import time
import unittest

import e2e
import support
from e2e import SYSTEM_UP

DESKTOP_FILTER = """table inet desktop {
  chain input {
    type filter hook input priority 0; policy drop;
    ct state established,related accept
    ct state invalid drop
    iif lo accept
  }
}
"""
NOT_BACK = "status: Device did not answer again, check cable and power, then exit.\n"
# "port 69" or "ports 61112 and 69"
ASK = "The firewall of this PC would drop what the device sends to it during this upgrade: UDP to port"


def ruleset() -> str:
    return subprocess.run(["nft", "list", "ruleset"], capture_output=True, text=True, check=True,
                          timeout=10).stdout


class Firewall(e2e.UpgradeCase):
    def setUp(self) -> None:
        super().setUp()
        subprocess.run(["nft", "-f", "-"], input=DESKTOP_FILTER, text=True, check=True, timeout=10)
        self.before = ruleset()
        self.addCleanup(subprocess.run, ["nft", "flush", "ruleset"], timeout=10)

    def expect_firewall_as_before(self) -> None:
        self.assertEqual(ruleset(), self.before)

    def test_direct_path(self) -> None:
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_output(SYSTEM_UP, 90)
        self.expect_exit(0)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertNotIn(ASK, self.upgrade.output())
        self.expect_firewall_as_before()

    def test_legacy_path(self) -> None:
        self.start_device("legacy", *self.settings_files())
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_output("status: Upgrade completed, please exit this program.\n", 300)
        self.expect_exit(0)
        self.assertEqual((self.store / "flash.conf").read_bytes(), e2e.MERGED)
        self.expect_firewall_as_before()

    def test_server_path_after_yes(self) -> None:
        self.start_device("server", *self.settings_files())
        # caution box, address, the firewall box (Yes), box 108 (Yes), box 107
        self.run_upgrade("\n\n\n\n\n", "--terminal")
        self.expect_output(ASK + "s 61112 and 69 from 192.168.0.1.", 30)
        self.expect_output("status: Restoring previous settings ...\n", 300)
        self.expect_output("please exit this program.\n", 90)
        self.expect_exit(0)
        self.expect_helper_lines()
        self.assertEqual((self.store / "fetched" / "rootfs.img").read_bytes(), self.rootfs)
        self.expect_firewall_as_before()

    def test_no_ends_with_the_commands_that_let_it_in(self) -> None:
        self.start_device("server")
        self.run_upgrade("\n\nno\n", "--terminal")
        self.expect_output("Let it in, then start again:\n"
                           "  sudo nft insert rule inet desktop input ip saddr 192.168.0.1 udp dport "
                           "{ 61112, 69 } accept\nor with ufw:\n"
                           "  sudo ufw allow proto udp from 192.168.0.1 to any port 61112,69\n"
                           "or with firewalld:\n", 30)
        self.expect_exit(1)
        self.assertNotIn("of kernel.img", self.device.log())
        self.expect_firewall_as_before()

    def wait_device_idle(self, timeout: float = 60) -> None:
        """Until every transfer the device began has ended one way or another:
        one cut off by a kill holds its slot until the device gives it up, and a
        new run meanwhile is told "Server busy"."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.device.log().splitlines()
            begun = sum(" begun" in line for line in lines)
            over = sum(any(w in line for w in (" ended,", " abandoned:", " failed:")) for line in lines)
            if begun <= over:
                return
            time.sleep(0.2)
        self.fail(f"the device still holds a transfer after {timeout:g} s\n{self.device.log()}")

    def test_nothing_left_after_sigterm_the_hot_key_or_a_kill(self) -> None:
        self.start_device("direct", "--delay", "0.002")
        for end in ("SIGTERM", "hot key", "SIGKILL"):
            with self.subTest(end=end):
                self.wait_device_idle()
                self.run_upgrade("\n\n\n", "--terminal", end_input=False)
                self.expect_output("status: Updating Image", 60)
                # The table is lanflash-net's, the program that holds the
                # capability for upgrade.
                self.assertRegex(ruleset(), r"table inet lanflash_[0-9a-f_]+ \{")
                if end == "hot key":
                    os.kill(self.upgrade.pid, signal.SIGINT)
                    self.expect_output("Do you really want to abort?", 10)
                    self.upgrade.answer("yes\n")
                    self.expect_exit(2)
                elif end == "SIGTERM":
                    os.kill(self.upgrade.pid, signal.SIGTERM)
                    self.assertEqual(self.upgrade.wait_exit(10), 2, self.tail())  # as Exit
                else:
                    os.kill(self.upgrade.pid, signal.SIGKILL)
                    self.upgrade.wait_exit(10)
                    # lanflash-net sees upgrade's end of its socket close and
                    # undoes at once, not at the next start.
                    deadline = time.monotonic() + 1
                    while "lanflash_" in ruleset() and time.monotonic() < deadline:
                        time.sleep(0.02)
                self.upgrade.close()
                self.expect_firewall_as_before()


class Refusals(e2e.UpgradeCase):
    def test_without_an_icmp_socket_nothing_is_sent(self) -> None:
        # As a user without CAP_NET_RAW, outside every ping group.
        with open("/proc/sys/net/ipv4/ping_group_range", "w") as f:
            f.write("1 0\n")
        nobody = 65534
        os.chown(self.state, nobody, nobody)
        os.chmod(self.package, 0o777)
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal", user=nobody)
        self.expect_output("The upgrade cannot go on, no image has been sent to the device yet:", 30)
        self.expect_output("net.ipv4.ping_group_range", 5)
        self.expect_exit(1)
        log = self.device.log()
        self.assertIn("tftplock.key", log)
        for image in ("kernel.img", "rootfs.img"):
            self.assertNotIn(f"of {image}", log)

    def test_a_device_that_does_not_come_back(self) -> None:
        self.start_device("direct", "--flash-time", "0", "--reboot-time", "600")
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_output(NOT_BACK, 90)
        self.expect_exit(3)

    def test_link_drop_during_the_reboot(self) -> None:
        self.start_device("direct", "--link-drop", "5")
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_output(SYSTEM_UP, 120)
        self.expect_exit(0)
        self.assertIn("link", self.device.log())
        self.assertIn("down for 5 s", self.device.log())
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)


if __name__ == "__main__":
    unittest.main()
