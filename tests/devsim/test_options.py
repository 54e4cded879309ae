"""devsim's command line: each option of the faults group gives its fault and
nothing else, and without one the faults are the table's defaults."""
import contextlib
import io
import subprocess
import sys
import unittest
from dataclasses import fields, replace

import support

sys.path.insert(0, str(support.TOOLS))
from devsim import main  # noqa: E402
from devsim.faults import Faults  # noqa: E402


def faults(*argv: str) -> Faults:
    return main.make_config(main.parse_args(list(argv))).faults


class FaultOptions(unittest.TestCase):
    def test_no_option_gives_the_defaults(self) -> None:
        self.assertEqual(faults(), Faults())
        self.assertEqual(faults("--family", "server", "--reboot-time", "1"), Faults())

    def test_each_option_gives_its_fault(self) -> None:
        cases = [  # options, field, value
            (("--drop", "0.25"), "drop", 0.25),
            (("--duplicate", "1"), "duplicate", 1.0),
            (("--delay", "0.3"), "delay", 0.3),
            (("--seed", "7"), "seed", 7),
            (("--mute", "tftp", "--mute", "web"), "mute", frozenset({"tftp", "web"})),
            (("--link-drop", "1.5"), "link_drop", 1.5),
            (("--new-mac", "02:00:00:00:BE:01"), "new_mac", "02:00:00:00:be:01"),
            (("--refuse-auth",), "refuse_auth", True),
            (("--no-board-value",), "board_value", False),
            (("--boot-old",), "boot_old", True),
            (("--refuse-save", "500"), "refuse_save", 500),
            (("--disk-full", "rootfs.img@5", "--disk-full", "kernel.img"), "disk_full",
             {"rootfs.img": 5, "kernel.img": 0}),
            (("--disk-full-text", r"\x1b[2J\xffno room"), "disk_full_text", b"\x1b[2J\xffno room"),
        ]
        self.assertEqual({name for _, name, _ in cases}, {f.name for f in fields(Faults) if f.init})
        for options, name, value in cases:
            with self.subTest(options=options):
                given = faults(*options)
                self.assertEqual(getattr(given, name), value)
                self.assertEqual(replace(given, **{name: getattr(Faults(), name)}), Faults())

    def test_values_out_of_range_are_refused(self) -> None:
        for options in [("--drop", "1.5"), ("--duplicate", "-0.1"), ("--delay", "-1"), ("--link-drop", "x"),
                        ("--mute", "dns"), ("--disk-full", "a@b"), ("--new-mac", "01:00:00:00:00:01"),
                        ("--new-mac", "02:00:00:00:01"), ("--new-mac", "02:00:00:00:00:0g")]:
            with self.subTest(options=options), contextlib.redirect_stderr(io.StringIO()):
                with self.assertRaises(SystemExit):
                    main.parse_args(list(options))


class ImgservOptions(unittest.TestCase):
    def test_values_out_of_range_are_refused_before_anything_is_served(self) -> None:
        for options in [("--drop", "1.5"), ("--drop", "-0.1"), ("--wait", "-1"), ("--max-time", "-5"),
                        ("--orphan-idle", "x")]:
            with self.subTest(options=options):
                r = subprocess.run(support.imgserv_argv("-qnby", *options), capture_output=True, text=True,
                                   timeout=20)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"argument {options[0]}:", r.stderr)


if __name__ == "__main__":
    unittest.main()
