"""What the package folder holds and where the device's files go: a stale
version file in the package, a read-only package, damaged images, scripts
that reach outside the package or to another host, and a full state
directory. Mounts are made in a private mount namespace of the run."""
import hashlib
import os
import shutil
import subprocess
import unittest
from pathlib import Path

import e2e

BEGINS_DIRECT = "Firmware upgrade will begin, it may take about 2.5 minutes"
BEGINS_LEGACY = "Firmware upgrade will begin, it may take 3-6 minutes"


def in_mount_namespace(script: str, *words: str) -> list[str]:
    """A program prefix: script (sh, its words as $0, $1, ...) makes the
    mounts in a private mount namespace, then upgrade runs there."""
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-ec",
            script + '\nshift ' + str(len(words) - 1) + '\nexec "$@"', *words, str(e2e.UPGRADE)]


class PackageFiles(e2e.UpgradeCase):
    def device_got_nothing(self) -> None:
        log = self.device.log()
        self.assertNotIn("tftplock.key", log)
        self.assertEqual(sorted(p.name for p in self.store.iterdir() if p.is_file()),
                         sorted(p.name for p in self.store.iterdir() if p.is_file() and p.name in
                                ("version", "running.conf", "flash.conf")), log)

    def no_image_on_the_device(self) -> None:
        for image in ("kernel.img", "rootfs.img"):
            self.assertNotIn(f"of {image}", self.device.log())
            self.assertFalse((self.store / image).exists())

    def test_a_stale_unwritable_ver_in_the_package_does_not_decide(self) -> None:
        # What a root run of an older version leaves: the LegacyPath's version.
        stale = self.work / "stale-ver"
        stale.write_text("1.60.10.0.14-ALDER\n")
        (self.package / "ver").write_text("1.60.10.0.14-ALDER\n")
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal", program=in_mount_namespace(
            'mount --bind "$0" ver; mount -o remount,bind,ro ver', str(stale)))
        self.expect_output(BEGINS_DIRECT, 30)
        self.expect_output(e2e.SYSTEM_UP, 90)
        self.expect_exit(0)
        self.assertNotIn(BEGINS_LEGACY, self.upgrade.output())
        self.assertEqual((self.package / "ver").read_text(), "1.60.10.0.14-ALDER\n")
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        # A run that ended well leaves no run directory.
        self.assertEqual([p.name for p in self.state.iterdir() if p.name.startswith("run-")], [])

    def test_a_read_only_package_folder_passes(self) -> None:
        # The LegacyPath: backup, converter, merge and restore, all beside a package that is only read.
        before = sorted(p.name for p in self.package.iterdir())
        self.start_device("legacy", *self.settings_files())
        self.run_upgrade("\n\n\n", "--terminal", program=in_mount_namespace(
            'mount --bind "$0" "$0"; mount -o remount,bind,ro "$0"', str(self.package)))
        self.expect_output("status: Upgrade completed, please exit this program.\n", 300)
        self.expect_exit(0)
        self.assertEqual(sorted(p.name for p in self.package.iterdir()), before)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual((self.store / "flash.conf").read_bytes(), e2e.MERGED)
        self.assertEqual([p.name for p in self.state.iterdir() if p.name.startswith("run-")], [])

    def test_an_empty_image_is_refused(self) -> None:
        (self.package / "rootfs.img").write_bytes(b"")
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_output("Error: rootfs.img is empty", 30)
        self.expect_exit(1)
        self.no_image_on_the_device()

    def test_a_sha256sums_mismatch_is_refused(self) -> None:
        kernel = hashlib.sha256((self.package / "kernel.img").read_bytes()).hexdigest()
        wrong = hashlib.sha256(b"another image").hexdigest()
        (self.package / "SHA256SUMS").write_text(f"{kernel}  kernel.img\n{wrong} *rootfs.img\n")
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal")
        self.expect_output("Error: rootfs.img does not match its SHA-256 in SHA256SUMS", 30)
        self.expect_exit(1)
        self.no_image_on_the_device()

    def test_scripts_that_reach_outside_the_package_are_refused_before_anything_is_sent(self) -> None:
        outside = self.work / "outside"
        outside.mkdir()
        (outside / "secret").write_text("secret\n")
        os.symlink(outside / "secret", self.package / "link.img")
        os.mkfifo(self.package / "fifo.img")
        self.start_device("direct")
        cases = [
            (f"put {outside}/secret loot", f'line 2: the local name "{outside}/secret" is not a plain name'),
            (f"get ver.dat {outside}/victim", f'the local name "{outside}/victim" is not a plain name'),
            ("get ver.dat ../victim", 'the local name "../victim" is not a plain name'),
            ("put link.img loot", '"link.img" is a symbolic link'),
            ("put fifo.img loot", '"fifo.img" is not a regular file'),
            ("connect 192.168.0.50", "connect names the host 192.168.0.50, not the device 192.168.0.1"),
            ("put kernel.img 192.168.0.50:loot", "the host 192.168.0.50 is not the device 192.168.0.1"),
        ]
        original = (self.package / "tftpupd1.ini").read_text()
        for line, said in cases:
            with self.subTest(line=line):
                (self.package / "tftpupd1.ini").write_text("binary\n" + line + "\n" + original)
                self.run_upgrade("\n\n\n", "--terminal")
                self.expect_output(said, 30)
                self.expect_exit(1)
                self.device_got_nothing()
                self.assertEqual(sorted(p.name for p in outside.iterdir()), ["secret"])
                self.assertFalse((self.work / "victim").exists())

    def test_a_full_state_directory_is_refused_before_anything_is_sent(self) -> None:
        self.start_device("direct")
        self.run_upgrade("\n\n\n", "--terminal", program=in_mount_namespace(
            'mount -t tmpfs -o size=128k,mode=0700 lanflash-full "$0"\n'
            'dd if=/dev/zero of="$0/fill" bs=4k 2>/dev/null || true', str(self.state)))
        self.expect_output(f"no space left in {self.state}", 30)
        self.expect_exit(1)
        self.device_got_nothing()
        # The log that could not be written is said once.
        self.assertEqual(self.upgrade.output().count("cannot write the run log"), 1, self.tail())


if __name__ == "__main__":
    unittest.main()
