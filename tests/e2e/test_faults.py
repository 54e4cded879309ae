"""Faults on the way: a device that never answers, a device that refuses an
image, and Exit or the abort hot key in the middle of a transfer."""
import os
import re
import signal
import subprocess
import termios
import time
import unittest
from pathlib import Path

import e2e
import support


def udp_in_datagrams(pid: int) -> int:
    """UDP datagrams received so far in pid's namespace."""
    rows = [line.split() for line in Path(f"/proc/{pid}/net/snmp").read_text().splitlines()
            if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("InDatagrams")])


class Faults(e2e.UpgradeCase):
    def test_device_that_never_answers(self) -> None:
        self.start_device("direct", "--mute", "tftp")
        self.run_upgrade("\n\n", "--terminal")  # caution box, address; then Exit
        self.expect_output("status: Checking current firmware version, please wait ...\n", 30)
        self.expect_output("Error: Cannot retrieve version number. \n\nPlease check the network connection.", 60)
        self.expect_exit(1)
        self.assertNotIn("Transfer completed", self.upgrade.output())

    def test_error_3_during_an_image(self) -> None:
        self.start_device("direct", "--disk-full", "rootfs.img@100")
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_exit(1, timeout=60)
        self.assertNotIn("Transfer completed", self.upgrade.output())
        self.assertNotIn("device: last image received", self.device.log())

    def start_slow_transfer(self) -> tuple[str, list[str]]:
        """A 32 MiB image to a slow device (every reply a millisecond late,
        the image over a minute); the addresses and package files before."""
        before = self.addresses(), sorted(p.name for p in self.package.iterdir())
        (self.package / "rootfs.img").write_bytes(os.urandom(32 * 1024 * 1024))
        self.start_device("direct", "--delay", "0.001")
        return before

    def expect_aborted(self, before: tuple[str, list[str]]) -> None:
        """Ended as aborted, and nothing of the transfer goes on or stays."""
        self.expect_exit(2, timeout=10)
        received = udp_in_datagrams(self.device.pid)
        time.sleep(2)
        self.assertEqual(udp_in_datagrams(self.device.pid), received)
        self.assertNotIn("write of rootfs.img (octet) by 192.168.0.100", self.device.log().split("begun")[-1])
        self.assertNotIn("image rootfs.img stored", self.device.log())
        addresses, package_files = before
        self.assertEqual(self.addresses(), addresses)
        # Nothing is left in the package folder: the device's files went to the run's own.
        self.assertEqual(sorted(p.name for p in self.package.iterdir()), sorted(package_files))

    def test_exit_in_the_middle_of_a_transfer(self) -> None:
        before = self.start_slow_transfer()
        self.run_upgrade("\n\n\n", "--terminal", end_input=False)
        self.expect_output("status: Updating Image", 60)
        os.kill(self.upgrade.pid, signal.SIGINT)
        self.expect_output("Do you really want to abort?", 10)
        self.upgrade.answer("yes\n")
        self.expect_aborted(before)

    def test_hot_key_in_the_middle_of_a_transfer_on_a_terminal(self) -> None:
        before = self.start_slow_transfer()
        self.run_upgrade("", "--terminal", terminal=True)
        # Typed as a person would: Enter once each prompt shows (the caution
        # box, the address, box 105).
        for prompt in ("[OK] ", "IP address [192.168.0.1]: ", "Firmware upgrade will begin"):
            self.expect_output(prompt, 30)
            self.upgrade.answer("\r")
        self.expect_output(re.compile(r"Updating Image[^\r\n]*\] [1-9]\d*%"), 60)
        self.upgrade.answer("\x1bQ")  # Alt+Shift+Q as a terminal sends it
        self.expect_output("Do you really want to abort?", 10)
        # A careless Enter carries on; only yes ends the run.
        self.upgrade.answer("\r")
        self.expect_output(re.compile(r"(?s)abort\?.*Updating Image[^\r\n]*\] [1-9]\d*%"), 10)
        self.upgrade.answer("\x1bQ")
        self.expect_output(re.compile(r"(?s)abort\?.*abort\?"), 10)
        self.upgrade.answer("y\r")
        self.expect_output("Aborted while the images were sent", 10)
        self.expect_aborted(before)
        # The terminal is back in the mode it was found in: echo and line editing on.
        left = self.upgrade.modes()
        self.assertTrue(left[3] & termios.ECHO and left[3] & termios.ICANON, left)
        self.assertEqual(left, self.upgrade.found)


    def test_wrong_admin_password_then_the_right_one(self) -> None:
        # Without a product type in its version line the device is asked for
        # its board page, which needs the admin password.
        self.start_device("direct", "--version-line", "1.60.10.0.30", "--password", "s3cret")
        self.run_upgrade("\n\nwrong\ns3cret\n\n", "--terminal")
        self.expect_output(e2e.SYSTEM_UP, 90)
        self.expect_exit(0)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual(self.device.log().count("web: GET /board.html"), 3, self.device.log())
        self.assertNotIn("s3cret", self.upgrade.output())

    def test_two_percent_loss_during_a_large_image(self) -> None:
        rootfs = os.urandom(32 * 1024 * 1024)
        (self.package / "rootfs.img").write_bytes(rootfs)
        self.start_device("direct", "--drop", "0.02", "--seed", "7")
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_output("status: Transfer completed, rearranging flash, please wait... \n", 600)
        self.expect_output(e2e.SYSTEM_UP, 90)
        self.expect_exit(0)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), rootfs)

    def test_restore_that_times_out_is_retried(self) -> None:
        (self.work / "old.conf").write_bytes(e2e.OLD_SETTINGS)
        (self.work / "defaults.conf").write_bytes(e2e.NEW_DEFAULTS)
        self.start_device("legacy", "--settings", str(self.work / "old.conf"),
                          "--defaults", str(self.work / "defaults.conf"))
        self.run_upgrade("\n\n\n", "--terminal", end_input=False)  # caution box, address, box 106
        self.expect_output("status: System on the device is rebooting ...\n", 90)
        # The device's TFTP server ignores the restore's request for its
        # settings (a read request of tarvel.conf); its version file, read
        # first, still comes.
        block = self.net.exec_argv(["nft", "-f", "-"])
        rrq_tarvel_conf = "0x0001" + b"tarvel.conf".hex()
        rule = ("table inet e2e_block {\n  chain input { type filter hook input priority -10; policy accept;\n"
                f"    udp dport 69 @th,64,104 {rrq_tarvel_conf} drop\n  }}\n}}\n")
        self.assertEqual(subprocess.run(block, input=rule, text=True).returncode, 0)
        self.expect_output("status: Restoring previous settings ...\n", 120)
        self.expect_output("Do you want to retry now?", 90)
        unblock = self.net.exec_argv(["nft", "delete", "table", "inet", "e2e_block"])
        self.assertEqual(support.run(unblock), 0)
        self.upgrade.answer("yes\n")
        self.upgrade.end_input()
        self.expect_output("status: Upgrade completed, please exit this program.\n", 120)
        self.expect_exit(0)
        self.assertEqual((self.store / "flash.conf").read_bytes(), e2e.MERGED)

if __name__ == "__main__":
    unittest.main()
