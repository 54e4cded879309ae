"""The real upgrade program with its dialogs on a private X display, each
path answered at the keyboard as a person answers it: Enter takes a box's
first button (OK, Yes) and the dialog's Start; Escape is Exit once enabled."""
import time
import unittest
from typing import Callable

import desktop
import e2e
from e2e import MERGED


class Desktop(e2e.UpgradeCase):
    def setUp(self) -> None:
        super().setUp()
        self.display = desktop.Display(self.work / "xvfb.log")
        self.addCleanup(self.display.close)

    def story(self) -> str:
        xvfb = (self.work / "xvfb.log").read_text(errors="replace")
        return f"--- upgrade:\n{self.tail()}\n--- device:\n{self.device.log()}\n--- Xvfb:\n{xvfb}"

    def run_through_the_dialog(self, boxes_after_start: int, done: Callable[[], bool], timeout: float) -> None:
        """The caution box, Start with the address offered, the boxes that
        follow it, then Exit once the device is done."""
        # Qt wants a runtime directory of its own for a user without a session.
        runtime = self.work / "runtime"
        runtime.mkdir(mode=0o700)
        upgrade = self.run_upgrade("", env={**self.display.env(), "XDG_RUNTIME_DIR": str(runtime)})
        person = desktop.Person(self.display, lambda: upgrade.popen.poll() is None)
        self.assertTrue(person.answer_box(30), "no caution box\n" + self.story())
        self.assertTrue(person.start(15), "no dialog to start\n" + self.story())
        # The worker's boxes are windows of their own that must take keys
        # while the dialog runs.
        for n in range(boxes_after_start):
            self.assertTrue(person.answer_box(60), f"box {n + 1} after Start not answered\n" + self.story())
        deadline = time.monotonic() + timeout
        while not done() and time.monotonic() < deadline and upgrade.popen.poll() is None:
            time.sleep(0.5)
        self.assertTrue(done(), self.story())
        self.assertTrue(person.exit_when_enabled(90), "Exit never came\n" + self.story())
        self.expect_exit(0)
        self.assertNotIn("cannot open", upgrade.output())

    def flash_conf_merged(self) -> bool:
        stored = self.store / "flash.conf"
        return stored.exists() and stored.read_bytes() == MERGED

    def test_direct_path_through_the_dialog(self) -> None:
        self.start_device("direct")
        self.run_through_the_dialog(1, lambda: "version 1.60.10.0.68" in self.device.log(), 90)
        self.assertEqual((self.store / "kernel.img").read_bytes(), (self.package / "kernel.img").read_bytes())
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)

    def test_legacy_path_through_the_dialog(self) -> None:
        self.start_device("legacy", *self.settings_files())
        self.run_through_the_dialog(1, self.flash_conf_merged, 240)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertFalse((self.state / "router80.cfg").exists())

    def test_server_path_through_the_dialog(self) -> None:
        before = self.addresses()
        self.start_device("server", *self.settings_files())
        # box 108 (Yes), box 107 (OK)
        self.run_through_the_dialog(2, self.flash_conf_merged, 300)
        self.assertEqual((self.store / "fetched" / "rootfs.img").read_bytes(), self.rootfs)
        self.assertFalse((self.state / "router80.cfg").exists())
        self.assertEqual(self.addresses(), before)


if __name__ == "__main__":
    unittest.main()
