"""The three upgrade paths from Start to their last status line, with the
sample package against the simulated device of the matching family."""
import unittest

import e2e
from e2e import MERGED, NEW_DEFAULTS, OLD_SETTINGS, SYSTEM_UP


class Paths(e2e.UpgradeCase):
    def settings_files(self) -> list[str]:
        (self.work / "old.conf").write_bytes(OLD_SETTINGS)
        (self.work / "defaults.conf").write_bytes(NEW_DEFAULTS)
        return ["--settings", str(self.work / "old.conf"), "--defaults", str(self.work / "defaults.conf")]

    def test_direct_path(self) -> None:
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal")  # caution box, address, box 105
        self.expect_output("status: Transfer completed, rearranging flash, please wait... \n", 30)
        self.expect_output("status: System is rebooting, please wait ... \n", 30)
        self.expect_output(SYSTEM_UP, 60)
        self.expect_exit(0)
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
        self.expect_output("Ver 1.8: This PC is connected to board!", 30)
        self.expect_output("status: Please wait for the device to reboot ...\n", 120)
        self.expect_output("status: Restoring previous settings ...\n", 150)
        self.expect_output("please exit this program.\n", 90)
        self.expect_exit(0)
        fetched = self.store / "fetched"
        self.assertEqual((fetched / "kernel.img").read_bytes(), (self.package / "kernel.img").read_bytes())
        self.assertEqual((fetched / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual((self.store / "flash.conf").read_bytes(), MERGED)
        self.assertEqual((self.state / "localip.ini").read_text(), "192.168.0.1\n192.168.0.100")
        self.assertEqual(self.addresses(), before)


if __name__ == "__main__":
    unittest.main()
