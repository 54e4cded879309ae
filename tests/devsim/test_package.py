"""The sample package is complete, and its convert.ini carries the settings
of the legacy family's firmware (asked of the product's converter library)."""
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

import support

sys.path.insert(0, str(support.TOOLS))
from devsim import device  # noqa: E402

SCRIPTS = ["tftpupdt.ini", "tftpupd1.ini", "tftpupd2.ini"]
MADE_ON_DEMAND = {"rootfs.img"}


class SamplePackage(unittest.TestCase):
    def test_every_file_a_script_sends_is_there(self) -> None:
        for script in SCRIPTS:
            for line in (support.PACKAGE / script).read_text().splitlines():
                words = line.split()
                if words and words[0] == "put":
                    with self.subTest(script=script, file=words[1]):
                        self.assertTrue((support.PACKAGE / words[1]).is_file() or words[1] in MADE_ON_DEMAND)

    def test_the_families_accept_what_their_scripts_send(self) -> None:
        for family, script in [("legacy", "tftpupdt.ini"), ("direct", "tftpupd1.ini"), ("server", "tftpupd2.ini")]:
            with self.subTest(family=family):
                self.assertEqual(device.script_images(str(support.PACKAGE / script)),
                                 device.FAMILIES[family].script_images)

    def test_package_version_is_what_the_devices_boot(self) -> None:
        self.assertEqual((support.PACKAGE / "ver.dat").read_text().splitlines()[0], device.NEW_VERSION)

    def test_converter_carries_the_legacy_settings(self) -> None:
        info = os.environ.get("LANFLASH_CONVERT_INFO", "")
        library = os.environ.get("LANFLASH_LIBCONVERT", "")
        if not (Path(info).is_file() and Path(library).is_file()):
            self.skipTest("the converter is not built")
        work = support.temp_dir(self)
        for name in ["convert.ini", "ver.dat"]:
            shutil.copy(support.PACKAGE / name, work / name)
        for line, carried in [(device.FAMILIES["legacy"].version, True), ("1.60.10.0.05-ALDER", False)]:
            with self.subTest(device=line):
                (work / "ver").write_text(line + "\n")
                out = subprocess.run([info, library], cwd=work, capture_output=True, text=True,
                                     timeout=10).stdout
                result = out.strip().splitlines()[-1]
                self.assertEqual(result != "Check result: 0", carried, out)


if __name__ == "__main__":
    unittest.main()
