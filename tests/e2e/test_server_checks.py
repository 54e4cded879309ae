"""The ServerPath's checks before anything is sent: imgserv must be there to
run and UDP port 69 free for it. Either missing, the run ends at once with a
message that names it, and the device gets no image."""
import shutil
import socket

import e2e


class ServerChecks(e2e.UpgradeCase):
    def test_no_imgserv_to_run_or_port_69_taken_sends_nothing(self) -> None:
        cases = {
            "imgserv not executable": ("imgserv, the program that serves the images to the device, is "
                                       "missing or cannot be run: {bin}/imgserv"),
            "port 69 taken": "Another program of this PC already serves UDP port 69",
        }
        self.start_device("server")
        for case, message in cases.items():
            with self.subTest(case=case):
                # upgrade and its helpers from a copy, as a package holds them.
                bin_dir = self.work / case.replace(" ", "-")
                bin_dir.mkdir()
                for name in ("upgrade", "lanflash-net", "netreach", "imgserv", "libconvert.so"):
                    shutil.copy2(e2e.BIN / name, bin_dir / name)
                taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.addCleanup(taken.close)
                if case == "port 69 taken":
                    taken.bind(("0.0.0.0", 69))
                else:
                    (bin_dir / "imgserv").chmod(0o644)
                self.run_upgrade("\n\n", "--terminal", program=[str(bin_dir / "upgrade")])
                self.expect_output(message.format(bin=bin_dir), 60)
                self.expect_exit(1)
                self.assertFalse((self.store / "kernel.img").exists())
                self.assertNotIn("save-to-flash", self.device.log())
                self.upgrade.close()
                taken.close()
