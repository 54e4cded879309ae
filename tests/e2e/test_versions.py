"""What the person is told is what the device got: the versions before and
after the images, a device that boots its old firmware again, a refused
save-to-flash, a refused password file, and a package that is not newer."""
import json
import os
import subprocess

import e2e
import support
from test_firewall import DESKTOP_FILTER
from test_unattended import JsonUpgrade

OLD = "1.60.10.0.30"
NEW = "1.60.10.0.68"


class Versions(e2e.UpgradeCase):
    def run_log(self) -> str:
        logs = sorted(self.state.glob("upgrade-*.log"))
        self.assertTrue(logs, "no run log")
        return logs[-1].read_text()

    def json_run(self, *args: str, timeout: float) -> tuple[int, list[dict]]:
        run = JsonUpgrade(self.package, self.state, self.work / "upgrade.json",
                          ["--address", "192.168.0.1", "--yes", "--json", *args])
        self.upgrade = run
        self.addCleanup(run.close)
        run.end_input()  # a question left to the person is answered as closed: No
        status = run.wait_exit(timeout)
        events = [json.loads(line) for line in run.output().splitlines()]
        self.assertTrue(events, run.errors()[-3000:])
        self.assertEqual(events[-1]["event"], "result")
        return status, events

    def test_a_device_that_boots_its_old_firmware_is_not_done(self) -> None:
        self.start_device("direct", "--boot-old")
        self.run_upgrade("\n\n\n", "--terminal")  # caution box, address, box 105
        self.expect_output(f"status: device {OLD} \u2192 package {NEW}\n", 30)
        self.expect_output(f"The device still runs firmware {OLD}, not the package's", 120)
        self.expect_exit(3)
        self.assertIn("device: the boot loader refuses the new image", self.device.log())
        self.assertNotIn("System is up", self.upgrade.output())
        log = self.run_log()
        for line in (f"device: address 192.168.0.1, adapter {self.net.pc_if}, PC address {support.PC_IP}",
                     f"versions: device {OLD}, package {NEW}",
                     "transfer: put rootfs.img to 192.168.0.1 as rootfs.img",
                     f"versions: after the upgrade the device runs {OLD}",
                     "end: exit status 3"):
            self.assertIn(line, log)

    def test_legacy_path_writes_no_settings_to_the_old_firmware(self) -> None:
        self.start_device("legacy", "--boot-old", *self.settings_files())
        self.run_upgrade("\n\n\n", "--terminal")  # caution box, address, box 106
        self.expect_output("status: Device still runs 1.60.10.0.14: power-cycle it, then retry.\n", 240)
        self.expect_exit(3)
        self.assertTrue((self.state / "router80.cfg").exists())  # the backup is kept
        self.assertIn("Its settings were not written to it; their backup is kept in", self.upgrade.output())
        booted_old = self.device.log().split("the boot loader refuses the new image")
        self.assertEqual(len(booted_old), 2, self.device.log())
        self.assertNotIn("write of", booted_old[1])
        self.assertNotIn("save-to-flash requested", booted_old[1])
        self.assertEqual((self.store / "version").read_text().strip(), "1.60.10.0.14-ALDER")

    def test_a_refused_save_to_flash_ends_before_the_settings(self) -> None:
        self.start_device("legacy", "--refuse-save", "500", *self.settings_files())
        self.run_upgrade("\n\n\n", "--terminal")  # caution box, address, box 106
        self.expect_output("The device refused to save the new firmware to its flash (HTTP 500)", 200)
        self.expect_exit(3)
        self.assertTrue((self.state / "router80.cfg").exists())  # the backup is kept
        after = self.device.log().split("web: save-to-flash refused with 500")
        self.assertEqual(len(after), 2, self.device.log())
        self.assertNotIn("write of", after[1])
        self.assertNotIn("web: GET", after[1])
        self.assertIn("save-to-flash: refused: HTTP 500", self.run_log())

    def test_a_refused_password_file_is_fatal(self) -> None:
        self.start_device("direct", "--version-line", OLD, "--password", "s3cret")
        secret = self.work / "password"
        secret.write_text("wrong\n")
        secret.chmod(0o600)
        status, events = self.json_run("--password-file", str(secret), timeout=60)
        self.assertEqual(status, 1)
        self.assertEqual(events[-1]["meaning"], "fatal")
        texts = [e["text"] for e in events if e["event"] == "box"]
        self.assertIn(f"Error: the device refused the admin password in {secret}.", texts)
        self.assertNotIn("write of kernel.img", self.device.log())

    def test_an_older_package_is_asked_about_and_no_sends_nothing(self) -> None:
        self.start_device("direct", "--version-line", "1.60.10.0.70-ALDER")
        status, events = self.json_run(timeout=60)
        self.assertEqual(status, 2)
        questions = [e for e in events if e["event"] == "box" and "older than the firmware" in e["text"]]
        self.assertEqual([(q["answer"], q["by"]) for q in questions], [("no", "person")])
        self.assertEqual((events[-1]["device_version"], events[-1]["package_version"]),
                         ("1.60.10.0.70", NEW))
        self.assertIsNone(events[-1]["device_version_after"])
        self.assertNotIn("write of kernel.img", self.device.log())
        self.assertNotIn("write of rootfs.img", self.device.log())

    def test_an_older_package_with_allow_older_goes_on(self) -> None:
        self.start_device("direct", "--version-line", "1.60.10.0.70-ALDER")
        status, events = self.json_run("--allow-older", timeout=150)
        self.assertEqual(status, 0, self.upgrade.errors()[-3000:])
        self.assertFalse([e for e in events if e["event"] == "box" and "older than" in e["text"]])
        self.assertEqual(events[-1]["device_version_after"], NEW)
        self.assertEqual(events[-1]["meaning"], "done")

    def test_without_the_capability_behind_a_stateful_firewall_the_check_says_so(self) -> None:
        # As a user without CAP_NET_ADMIN, who can neither read the ruleset
        # nor let the device's answers in.
        subprocess.run(["nft", "-f", "-"], input=DESKTOP_FILTER, text=True, check=True, timeout=10)
        self.addCleanup(subprocess.run, ["nft", "flush", "ruleset"], timeout=10)
        nobody = 65534
        os.chown(self.state, nobody, nobody)
        os.chmod(self.package, 0o777)
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal", user=nobody)
        self.expect_output("Error: Cannot retrieve version number. \n\nPlease check the network connection.\n\n"
                           "If this PC has a stateful firewall, it may drop the device's answers: lanflash-net lacks "
                           "CAP_NET_ADMIN", 40)
        self.expect_exit(1)
        self.assertNotIn("of kernel.img", self.device.log())
