"""The PC's side of the cable in whole runs: the cable plugged in late, no
carrier at all, an adapter without an address on the device's subnet, a
device back with another MAC address."""
import re
import subprocess
import time
import unittest

import e2e
import support


class Cable(e2e.UpgradeCase):
    def test_the_cable_plugged_in_late(self) -> None:
        """The device's end of the veth pair comes up only 12 s after the
        run asked for the cable: the run waits, counting, then goes on."""
        self.start_device("direct")
        self.assertEqual(support.run(self.net.exec_argv(["ip", "link", "set", "eth0", "down"])), 0)
        self.run_upgrade("\n\n\n", "--terminal")  # caution box, address, box 105
        asked = "status: Connect the cable to a LAN port of the device and switch it on.\n"
        self.expect_output(asked, 20)
        time.sleep(12)
        self.assertEqual(support.run(self.net.exec_argv(["ip", "link", "set", "eth0", "up"])), 0)
        self.expect_output("status: Transfer completed, rearranging flash, please wait... \n", 60)
        self.expect_output(e2e.SYSTEM_UP, 90)
        self.expect_exit(0)
        out = self.upgrade.output()
        left = [int(n) for n in re.findall(rf"^status: No carrier: {self.net.pc_if}; (\d+) s left\.\n",
                                           out, re.M)]
        # The request and the count take turns, the count going down, for
        # the 12 s without a cable.
        self.assertEqual(left, sorted(left, reverse=True), out)
        self.assertTrue(4 <= len(left) <= 12, out)
        self.assertGreaterEqual(out.count(asked), 2, out)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual((self.store / "version").read_text().strip(), "1.60.10.0.68-ALDER")

    def test_no_carrier_for_the_whole_run(self) -> None:
        """Nothing ever comes up: the run ends at its limit, naming the adapter."""
        self.start_device("direct")
        self.assertEqual(support.run(self.net.exec_argv(["ip", "link", "set", "eth0", "down"])), 0)
        self.run_upgrade("\n\n", "--terminal", "--interface", self.net.pc_if)
        self.expect_output("No device answered within 120 s. Connect the cable to a LAN port of the "
                           "device and switch it on.\n", 140)
        self.expect_exit(1, timeout=20)
        self.assertRegex(self.upgrade.output(), rf"\n{self.net.pc_if} [0-9a-f:]{{17}}: no carrier")
        self.assertNotIn("write of", self.device.log())

    def pc_addresses(self) -> str:
        return subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", self.net.pc_if],
                              capture_output=True, text=True, timeout=10).stdout

    def direct_run_on_a_bare_adapter(self, other: list[str]) -> None:
        """The cable's adapter holds only the addresses other: the run adds
        a free one of the device's subnet, says so, and removes it at the end."""
        support.run(["ip", "addr", "flush", "dev", self.net.pc_if])
        for cidr in other:
            self.assertEqual(support.run(["ip", "addr", "add", cidr, "dev", self.net.pc_if]), 0)
        before = self.pc_addresses()
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal")  # caution box, address, box 105
        added = f"Added the address 192.168.0.100/24 to {self.net.pc_if} for this run"
        self.expect_output(added, 30)
        self.expect_output(e2e.SYSTEM_UP, 120)
        self.expect_exit(0)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual((self.store / "version").read_text().strip(), "1.60.10.0.68-ALDER")
        self.assertIn(added, self.run_log())
        # The adapter's addresses as before, lanflash-net gone.
        self.assertEqual(self.pc_addresses(), before)

    def test_no_address_on_the_cable(self) -> None:
        self.direct_run_on_a_bare_adapter([])

    def test_only_an_address_on_another_subnet(self) -> None:
        self.direct_run_on_a_bare_adapter(["10.20.30.40/24"])

    def test_a_device_back_with_another_mac_address(self) -> None:
        """After its reboot the device answers from another MAC: the run
        forgets the old neighbour entry and sees it come back at once."""
        self.start_device("direct", "--new-mac", "02:00:00:00:be:01")
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_output(e2e.SYSTEM_UP, 120)
        self.expect_exit(0)
        self.assertIn("now has MAC 02:00:00:00:be:01", self.device.log())
        self.assertEqual((self.store / "version").read_text().strip(), "1.60.10.0.68-ALDER")
        # The version after the reboot was read from the new one.
        neighbour = subprocess.run(["ip", "neigh", "show", "192.168.0.1", "dev", self.net.pc_if],
                                   capture_output=True, text=True, timeout=10).stdout
        self.assertIn("lladdr 02:00:00:00:be:01", neighbour)

    def another_router_preferred(self) -> support.DeviceNetns:
        """A second adapter to another namespace that also holds 192.168.0.1,
        its route preferred (our cable's address is added again after it), and
        a counter there of every UDP datagram that arrives."""
        other = support.DeviceNetns()
        self.addCleanup(other.close)
        pc = self.net.pc_if
        for step in (["ip", "addr", "del", f"{support.PC_IP}/24", "dev", pc],
                     ["ip", "addr", "add", f"{support.PC_IP}/24", "dev", pc]):
            self.assertEqual(support.run(step), 0, step)
        counter = subprocess.run(other.exec_argv(["nft", "-f", "-"]), text=True, capture_output=True,
                                 timeout=10, input="table inet count {\n  chain input {\n"
                                 "    type filter hook input priority 0; policy accept;\n"
                                 "    meta l4proto udp counter\n  }\n}\n")
        self.assertEqual(counter.returncode, 0, counter.stderr)
        route = subprocess.run(["ip", "route", "get", support.DEVICE_IP], capture_output=True,
                               text=True, timeout=10).stdout
        self.assertIn(f"dev {other.pc_if} ", route)
        return other

    def udp_seen(self, other: support.DeviceNetns) -> int:
        listed = subprocess.run(other.exec_argv(["nft", "list", "table", "inet", "count"]),
                                capture_output=True, text=True, timeout=10).stdout
        found = re.search(r"l4proto udp counter packets (\d+)", listed)
        self.assertIsNotNone(found, listed)
        return int(found.group(1))

    def test_with_interface_no_datagram_goes_to_the_other_router(self) -> None:
        other = self.another_router_preferred()
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal", "--interface", self.net.pc_if)
        self.expect_output(e2e.SYSTEM_UP, 120)
        self.expect_exit(0)
        self.assertEqual((self.store / "version").read_text().strip(), "1.60.10.0.68-ALDER")
        self.assertEqual(self.udp_seen(other), 0)

    def test_without_interface_two_routers_are_refused_under_yes(self) -> None:
        other = self.another_router_preferred()
        self.start_device("direct")
        self.run_upgrade("", "--terminal", "--yes")
        self.expect_output("A device at 192.168.0.1 answers on 2 adapters:", 30)
        self.expect_output("Name the one cabled to the device to upgrade with --interface.", 5)
        self.expect_exit(1)
        out = self.upgrade.output()
        for pc in (self.net.pc_if, other.pc_if):
            self.assertRegex(out, rf"\n  {pc} [0-9a-f:]{{17}}\n    device [0-9a-f:]{{17}}\n")
        self.assertEqual(self.udp_seen(other), 0)
        self.assertNotIn("write of", self.device.log())

    def test_a_device_that_answers_ping_but_not_tftp(self) -> None:
        """The version check gets no answer: the watchdog's text, then the
        line that names the broken link."""
        self.start_device("direct", "--mute", "tftp")
        self.run_upgrade("\n\n", "--terminal")
        self.expect_output("Error: Cannot retrieve version number. \n\nPlease check the network "
                           f"connection.\n\nThe device at 192.168.0.1 answers ping on {self.net.pc_if} "
                           "but not TFTP: is this its LAN port?", 40)
        self.expect_exit(1)


if __name__ == "__main__":
    unittest.main()
