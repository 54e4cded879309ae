"""The real upgrade program with its dialogs on a private X display, answered
at the keyboard as a person answers them."""
import unittest

import desktop
import e2e


class Desktop(e2e.UpgradeCase):
    def setUp(self) -> None:
        super().setUp()
        self.display = desktop.Display(self.work / "xvfb.log")
        self.addCleanup(self.display.close)

    def test_direct_path_through_the_dialog(self) -> None:
        self.start_device("direct")
        # XDG_RUNTIME_DIR: Qt wants one of its own for a user without a session.
        runtime = self.work / "runtime"
        runtime.mkdir(mode=0o700)
        upgrade = self.run_upgrade("", env={**self.display.env(), "XDG_RUNTIME_DIR": str(runtime)})
        running = lambda: upgrade.popen.poll() is None  # noqa: E731
        person = desktop.Person(self.display, running)
        story = lambda: f"--- upgrade:\n{self.tail()}\n--- device:\n{self.device.log()}"  # noqa: E731
        self.assertTrue(person.answer_box(30), "no caution box\n" + story())
        self.assertTrue(person.start(15), "no dialog to start\n" + story())
        # The worker's box (the upgrade may take minutes): a window of its own
        # that must take keys while the dialog runs.
        self.assertTrue(person.answer_box(30), "the start box was not answered\n" + story())
        self.assertTrue(self.device.wait_log("image rootfs.img stored", 60), story())
        self.assertTrue(self.device.wait_log("version 1.60.10.0.68", 60), story())
        self.assertTrue(person.exit_when_enabled(90), "Exit never came\n" + story())
        self.expect_exit(0)
        self.assertEqual((self.store / "kernel.img").read_bytes(), (self.package / "kernel.img").read_bytes())
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertNotIn("cannot open", upgrade.output())


if __name__ == "__main__":
    unittest.main()
