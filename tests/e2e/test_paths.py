"""The three upgrade paths from Start to their last status line, with the
sample package against the simulated device of the matching family, and
what a ServerPath run killed on the way leaves behind."""
import json
import os
import re
import signal
import subprocess
import time
import unittest

import e2e
import support
from e2e import MERGED, NEW_DEFAULTS, OLD_SETTINGS, SYSTEM_UP

FOREVER = 0xFFFFFFFF  # the kernel's valid lifetime of a permanent address
TEMPORARY_ADDRESS_LIFETIME_S = 30  # kTemporaryAddressLifetimeS of upgrade/localnet/temporary_address.h
# The most an orphaned imgserv may take to end: the device's fetching of the
# images, then imgserv's --orphan-idle (10 s) without a transfer moving.
IMGSERV_ORPHAN_LIMIT_S = 60


class Paths(e2e.UpgradeCase):
    def test_direct_path(self) -> None:
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal")  # caution box, address, box 105
        self.expect_output("status: Transfer completed, rearranging flash, please wait... \n", 30)
        self.expect_output("status: System is rebooting, please wait ... \n", 30)
        self.expect_output(SYSTEM_UP, 60)
        self.expect_exit(0)
        # What a script reads: a line per change of status or step, and a
        # few per step's progress, never one per move of the wrapping bar.
        out = self.upgrade.output()
        self.assertLess(out.count("\n"), 100, out)
        # Every step is told, also one quicker than the 300 ms tick; the
        # count only once the path is known, and never another one; the
        # steps never run backwards, and the last ends at 100 %.
        steps = re.findall(r"^step: Step (\d)( of \d)?: ([^,\n]*)", out, re.M)
        numbers = [int(n) for n, _, _ in steps]
        self.assertEqual(numbers, sorted(numbers), out)
        self.assertEqual(sorted(set(numbers)), [1, 2, 3, 4, 5], out)
        self.assertEqual({count for _, count, _ in steps} - {""}, {" of 5"}, out)
        self.assertIn("step: Step 4 of 5: the device is rebooting, 0 s of at most 90 s\n", out)
        self.assertIn("step: Step 5 of 5: the device is up, 100 %\n", out)
        self.assertEqual((self.store / "kernel.img").read_bytes(), (self.package / "kernel.img").read_bytes())
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual((self.store / "version").read_text().strip(), "1.60.10.0.68-ALDER")
        self.assertFalse((self.state / "router80.cfg").exists())

    def test_legacy_path_carries_the_settings(self) -> None:
        self.start_device("legacy", *self.settings_files())
        self.run_upgrade("\n\n\n", "--terminal")  # caution box, address, box 106
        self.expect_output("status: Preparing to restore settings, system will reboot...\n", 60)
        self.assertEqual((self.state / "router80.cfg").read_bytes(), OLD_SETTINGS)
        self.expect_output("status: Restoring previous settings ...\n", 120)
        self.expect_output("status: Upgrade completed, please exit this program.\n", 90)
        self.expect_exit(0)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual((self.store / "flash.conf").read_bytes(), MERGED)
        self.assertEqual((self.store / "version").read_text().strip(), "1.60.10.0.68-ALDER")
        self.assertFalse((self.state / "router80.cfg").exists())

    def test_legacy_path_without_carrying_asks_for_a_power_cycle(self) -> None:
        # No convert.ini row takes 1.60.10.0.05: the settings stay behind.
        self.start_device("legacy", "--version-line", "1.60.10.0.05-ALDER")
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_output("Please unplug the power cord from the router/gateway and then plug it back in "
                           "to complete the upgrade.", 60)
        self.expect_exit(0)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertNotIn("save-to-flash", self.device.log())
        self.assertNotIn("tarvel.conf (octet) by", self.device.log().split("rootfs.img")[-1])

    def test_server_path(self) -> None:
        before = self.addresses()
        self.start_device("server", *self.settings_files())
        # caution box, address, box 108 (Yes), box 107
        self.run_upgrade("\n\n\n\n", "--terminal")
        self.expect_output("status: Please wait for the device to reboot ...\n", 150)
        self.expect_output("status: Restoring previous settings ...\n", 150)
        self.expect_output("please exit this program.\n", 90)
        self.expect_exit(0)
        self.expect_helper_lines()
        fetched = self.store / "fetched"
        self.assertEqual((fetched / "kernel.img").read_bytes(), (self.package / "kernel.img").read_bytes())
        self.assertEqual((fetched / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual((self.store / "flash.conf").read_bytes(), MERGED)
        self.assertEqual((self.state / "localip.ini").read_text(), "192.168.0.1\n192.168.0.100")
        self.assertEqual(self.addresses(), before)

    def test_server_path_with_a_neighbour_naming_other_addresses(self) -> None:
        # A host on the device's link sends discovery datagrams every 20 ms
        # (bounded: 3000 of them, a minute), naming itself and a remote
        # address, from the start of the run: the device's own still counts.
        dev = self.net.exec_argv
        self.assertEqual(support.run(dev(["ip", "addr", "add", "192.168.0.77/24", "dev", "eth0"])), 0)
        sender = (
            "import socket, time\n"
            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "s.bind(('192.168.0.77', 0))\n"
            "for n in range(3000):\n"
            "    name = b'192.168.0.77' if n % 2 else b'203.0.113.5'\n"
            "    s.sendto(b'QuEnBy' + name.ljust(20, b'\\0'), ('192.168.0.100', 61112))\n"
            "    if n == 0:\n"
            "        print('sending', flush=True)\n"
            "    time.sleep(0.02)\n")
        self.net.spawn(["python3", "-c", sender], self.work / "neighbour.log")
        # On a loaded machine the sender's start can outlast netreach's whole
        # check: the run starts once the neighbour is heard.
        log = self.work / "neighbour.log"
        for _ in range(200):
            if log.exists() and "sending" in log.read_text():
                break
            time.sleep(0.05)
        self.assertIn("sending", log.read_text())
        self.start_device("server", *self.settings_files())
        self.run_upgrade("\n\n\n\n", "--terminal")
        self.expect_output("please exit this program.\n", 360)
        self.expect_exit(0)
        self.assertEqual((self.state / "localip.ini").read_text(), "192.168.0.1\n192.168.0.100")
        self.expect_helper_lines()
        # netreach's lines are the run log's.
        out = self.run_log()
        self.assertIn("netreach: discovery datagram refused: 192.168.0.77 is not the device address "
                      "that upgrade was given, 192.168.0.1", out)
        # Told a few times, then counted: the terminal stays readable.
        self.assertLessEqual(out.count("discovery datagram refused"), 8, out[-3000:])
        routes = subprocess.run(["ip", "-4", "route", "show", "table", "all"], capture_output=True,
                                text=True, check=True).stdout
        for other in ("192.168.0.77 ", "203.0.113.5 "):
            self.assertNotIn(other, routes)

    def test_kill_while_the_server_path_holds_its_address(self) -> None:
        # The flow's temporary address is the PC's own, which the adapter
        # already has: it must stay as it was, without the lifetime that the
        # flow gives the addresses it adds, when upgrade is killed.
        before = self.addresses()
        self.assertEqual(self.lifetimes(), {support.PC_IP: FOREVER})
        # Every datagram of the device a little late: its fetching of the
        # images lasts seconds, not a tick or two.
        self.start_device("server", "--delay", "0.002", *self.settings_files())
        self.run_upgrade("\n\n\n\n", "--terminal")  # caution box, address, box 108 (Yes), box 107
        # imgserv serves, and the flow adds the address on every tick.
        self.expect_output("status: Updating Image", 150)
        time.sleep(1)  # a few ticks
        os.kill(self.upgrade.pid, signal.SIGKILL)
        self.upgrade.popen.wait()
        # lanflash-net sees upgrade's end of its socket close, undoes what it
        # did and ends, within a second.
        deadline = time.monotonic() + 1
        while "lanflash-net" in self.running_here().values() and time.monotonic() < deadline:
            time.sleep(0.02)
        left = self.running_here()
        # Nobody told imgserv to quit; it may still be serving the device.
        self.assertEqual(sorted(left.values()), ["imgserv"], self.tail())
        self.assertEqual(self.addresses(), before)
        self.assertEqual(self.lifetimes(), {support.PC_IP: FOREVER})
        # Once any lifetime given to it would have run out, the address is still there.
        time.sleep(TEMPORARY_ADDRESS_LIFETIME_S + 3)
        self.assertEqual(self.addresses(), before)
        self.assertEqual(self.lifetimes(), {support.PC_IP: FOREVER})
        # imgserv ends by itself once the program that started it is gone and
        # the device no longer fetches: when that is depends on how fast the
        # device fetched, so it is waited for, within a limit.
        deadline = time.monotonic() + IMGSERV_ORPHAN_LIMIT_S
        while self.running_here() and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(self.running_here(), {})

    def lifetimes(self) -> dict[str, int]:
        """The valid lifetime of each IPv4 address on the PC's side of the cable."""
        shown = subprocess.run(["ip", "-j", "-4", "addr", "show", "dev", self.net.pc_if], capture_output=True,
                               text=True, check=True).stdout
        return {a["local"]: a["valid_life_time"] for link in json.loads(shown) for a in link["addr_info"]}

    def test_server_path_from_another_subnet_then_restore(self) -> None:
        # The PC at 192.168.1.100 reaches the device over a /16: boxes 110 and
        # 111 warn, the images go all the same, the restore is skipped with
        # box 112, and "upgrade -restore" puts the settings back later.
        pc, dev = self.net.pc_if, self.net.exec_argv
        for step in (["ip", "addr", "del", f"{support.PC_IP}/24", "dev", pc],
                     ["ip", "addr", "add", "192.168.1.100/16", "dev", pc],
                     dev(["ip", "addr", "del", f"{support.DEVICE_IP}/24", "dev", "eth0"]),
                     dev(["ip", "addr", "add", f"{support.DEVICE_IP}/16", "dev", "eth0"])):
            self.assertEqual(support.run(step), 0, step)
        self.start_device("server", *self.settings_files())
        # caution box, address, 110 (Yes), 111 (OK), 107, 112
        self.run_upgrade("\n" * 6, "--terminal")
        self.expect_output("It is also recommended that: ", 30)
        self.expect_output("We recommend that you set the IP address of your network card to 192.168.0.99", 10)
        self.expect_output("but the configuration of your router has not been restored. ", 240)
        self.expect_exit(3)
        self.assertEqual((self.store / "fetched" / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual((self.store / "running.conf").read_bytes(), NEW_DEFAULTS)
        self.assertEqual((self.state / "router80.cfg").read_bytes(), OLD_SETTINGS)

        self.upgrade.close()
        self.run_upgrade("\n\n", "-restore", "--terminal")  # the Attention box, Start
        self.expect_output(SYSTEM_UP, 120)
        self.expect_exit(0)
        self.assertEqual((self.store / "flash.conf").read_bytes(), MERGED)
        self.assertFalse((self.state / "router80.cfg").exists())

    def test_server_path_to_a_device_at_another_address(self) -> None:
        # The device lives at 192.168.0.2 and says so in its discovery
        # datagram; an address other than 192.168.0.1 leaves the settings
        # behind (boxes 110, 109 and 112).
        dev = self.net.exec_argv
        for step in (dev(["ip", "addr", "del", f"{support.DEVICE_IP}/24", "dev", "eth0"]),
                     dev(["ip", "addr", "add", "192.168.0.2/24", "dev", "eth0"])):
            self.assertEqual(support.run(step), 0, step)
        self.start_device("server", "--address", "192.168.0.2")
        # caution box, address, 110 (Yes), 109 (OK), 107, 112
        self.run_upgrade("\n192.168.0.2\n\n\n\n\n", "--terminal")
        self.expect_output("We recommend that you set your gateway/router's IP address to 192.168.0.1", 10)
        self.expect_output("but the configuration of your router has not been restored. ", 240)
        self.expect_exit(3)
        self.expect_helper_lines()
        self.assertEqual((self.state / "localip.ini").read_text(), "192.168.0.2\n192.168.0.100")
        self.assertEqual((self.store / "fetched" / "rootfs.img").read_bytes(), self.rootfs)

if __name__ == "__main__":
    unittest.main()
