"""A run that a program drives: answers by flags, the password from a file,
JSON lines on standard output, the TFTP and echo lines only in the run's
log."""
import fcntl
import json
import os
import re
import signal
import struct
import subprocess
import termios
import time
from typing import Any

import e2e


class JsonUpgrade(e2e.Upgrade):
    """bin/upgrade with standard error apart from standard output, which
    carries only the JSON lines."""

    def _streams(self) -> dict[str, Any]:
        self.err_path = self.log_path.with_suffix(".err")
        self._err = open(self.err_path, "wb")
        return {"stdin": subprocess.PIPE, "stdout": self._log, "stderr": self._err}

    def errors(self) -> str:
        return self.err_path.read_bytes().decode(errors="replace")

    def close(self) -> None:
        super().close()
        self._err.close()


class Unattended(e2e.UpgradeCase):
    def test_direct_path_with_json_yes_and_a_password_file(self) -> None:
        # Without a product type in its version line the device is asked for
        # its board page, which needs the admin password.
        self.start_device("direct", "--version-line", "1.60.10.0.30", "--password", "s3cret")
        secret = self.work / "password"
        secret.write_text("s3cret\n")
        secret.chmod(0o600)
        run = JsonUpgrade(self.package, self.state, self.work / "upgrade.json",
                          ["--address", "192.168.0.1", "--yes", "--json", "--password-file", str(secret)])
        self.upgrade = run
        self.addCleanup(run.close)
        run.end_input()  # nothing to type: the flags answer everything
        status = run.wait_exit(120)
        self.assertEqual(status, 0, run.errors()[-3000:])

        # Every line parses; the last one carries the exit status.
        events = [json.loads(line) for line in run.output().splitlines()]
        self.assertTrue(events)
        self.assertEqual(events[-1]["event"], "result")
        self.assertEqual(events[-1]["status"], 0)
        self.assertEqual(events[-1]["meaning"], "done")
        for e in events:
            self.assertIsInstance(e["time"], (int, float))
        kinds = {e["event"] for e in events}
        self.assertLessEqual({"status", "progress", "box", "password", "result"}, kinds)
        boxes = [e for e in events if e["event"] == "box"]
        self.assertTrue(boxes[0]["text"].startswith("Caution!"))
        self.assertTrue(all(b["by"] == "yes_option" and b["answer"] in ("ok", "yes") for b in boxes))
        self.assertEqual([e["given"] for e in events if e["event"] == "password"], [True])
        # The steps told never run backwards; the last one ends at 100 %.
        steps = [e for e in events if e["event"] == "step"]
        self.assertTrue(steps)
        self.assertEqual([s["number"] for s in steps], sorted(s["number"] for s in steps))
        self.assertTrue(all(s["count"] == 5 for s in steps), steps)
        self.assertEqual((steps[-1]["number"], steps[-1]["percent"]), (5, 100))
        self.assertIn({"number": 4, "elapsed": 0, "most": 90},
                      [{k: s[k] for k in ("number", "elapsed", "most")} for s in steps])
        statuses = [e["text"] for e in events if e["event"] == "status"]
        self.assertIn(e2e.SYSTEM_UP.removeprefix("status: ").strip(), statuses)
        self.assertEqual(self.device.log().count("web: GET /board.html"), 2, self.device.log())

        # The terminal's own lines went to standard error, without the
        # echo's; the log has those, and never the password.
        errors = run.errors()
        self.assertNotIn("Reply from", errors)
        log = (self.state / events[-1]["log"].rsplit("/", 1)[-1]).read_text()
        self.assertIn("tftp: Reply from: 192.168.0.1", log)
        self.assertIn("answer: OK (the password file's password)", log)
        for text in (run.output(), errors, log):
            self.assertNotIn("s3cret", text)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)


    def test_a_devices_error_text_is_shown_logged_and_carried_as_text(self) -> None:
        # The device's ERROR message would set the window title, clear the
        # screen and start a line of its own, and is not UTF-8.
        said = r"\x1b]0;owned\x07\x1b[2J\xff\xfeno room\nSystem is up"
        self.start_device("direct", "--disk-full", "rootfs.img@100", "--disk-full-text", said)
        run = JsonUpgrade(self.package, self.state, self.work / "upgrade.json",
                          ["--address", "192.168.0.1", "--yes", "--json"])
        self.upgrade = run
        self.addCleanup(run.close)
        run.end_input()
        self.assertEqual(run.wait_exit(120), 1, run.errors()[-3000:])
        shown = "^[]0;owned^G^[[2J\ufffd\ufffdno room^JSystem is up"
        # Every line is UTF-8 and parses; the box carries the text as text.
        events = [json.loads(line) for line in run.log_path.read_bytes().decode("utf-8").splitlines()]
        self.assertEqual(events[-1]["status"], 1)
        boxes = [e["text"] for e in events if e["event"] == "box"]
        self.assertIn(f"Error: {shown}.\n\nPlease reboot the board to make more memory available,\n"
                      "then restart upgrade program again.", boxes)
        log_bytes = (self.state / events[-1]["log"].rsplit("/", 1)[-1]).read_bytes()
        log = log_bytes.decode("utf-8")
        self.assertIn(f"Error# 3: {shown}", log)
        for raw in (run.log_path.read_bytes(), run.err_path.read_bytes(), log_bytes):
            for control in (b"\x1b", b"\x07", b"\xff"):
                self.assertNotIn(control, raw)
        self.assertIn(shown, run.errors())

    def test_server_path_with_json_started_outside_the_package(self) -> None:
        # Started in its own directory and pointed at the package: the
        # relative --password-file is that directory's, not the package's
        # (whose empty file of the same name would be refused).
        self.start_device("server", *self.settings_files())
        (self.work / "password").write_text("s3cret\n")
        (self.package / "password").write_text("")
        run = JsonUpgrade(self.work, self.state, self.work / "upgrade.json",
                          ["--package", "package", "--address", "192.168.0.1", "--yes", "--json",
                           "--password-file", "password"])
        self.upgrade = run
        self.addCleanup(run.close)
        run.end_input()
        self.assertEqual(run.wait_exit(400), 0, run.errors()[-3000:])
        # Every line of the stream parses: nothing of netreach or imgserv in it.
        lines = run.output().splitlines()
        events = [json.loads(line) for line in lines]
        self.assertEqual((events[-1]["event"], events[-1]["meaning"]), ("result", "done"))
        self.assertNotIn("Ver 1.8", run.errors())
        self.expect_helper_lines()
        self.assertEqual((self.store / "fetched" / "rootfs.img").read_bytes(), self.rootfs)


class OnATerminal(e2e.UpgradeCase):
    """A whole DirectPath run on a pseudo-terminal, as a person sees it."""

    def test_quiet_by_default_and_the_log_has_it_all(self) -> None:
        self.start_device("direct")
        self.run_upgrade("", "--terminal", terminal=True)
        for prompt in ("[OK] ", "IP address [192.168.0.1]: ", "Firmware upgrade will begin"):
            self.expect_output(prompt, 30)
            self.upgrade.answer("\r")
        self.expect_output("System is up, please exit this program.", 90)
        self.expect_output("Press Enter to exit: ", 10)
        self.upgrade.answer("\r")
        self.expect_exit(0)
        out = self.upgrade.output()
        self.assertLess(out.count("\n"), 100, out)
        for chatter in ("Reply from", "Pinging", "TimeOut", "bytes in"):
            self.assertNotIn(chatter, out)
        logs = sorted(self.state.glob("upgrade-*.log"))
        self.assertEqual(len(logs), 1)
        log = logs[0].read_text()
        self.assertGreater(log.count("tftp: Reply from: 192.168.0.1"), 0, log[-2000:])
        for line in ("tftp: Pinging 192.168.0.1", "tftp: TimeOut", "tftp: Sent ", "box: Caution!",
                     "status: System is up", "end: exit status 0"):
            self.assertIn(line, log)

    def test_the_abort_question_stays_readable_while_the_echo_runs(self) -> None:
        # --verbose: the echo's lines come while the question is open.
        self.start_device("direct", "--reboot-time", "30")
        self.run_upgrade("", "--terminal", "--verbose", terminal=True)
        for prompt in ("[OK] ", "IP address [192.168.0.1]: ", "Firmware upgrade will begin"):
            self.expect_output(prompt, 30)
            self.upgrade.answer("\r")
        self.expect_output("Reply from: 192.168.0.1", 60)
        os.kill(self.upgrade.pid, signal.SIGINT)
        self.expect_output("Do you really want to abort?", 10)
        self.upgrade.answer("n")  # typed, not yet sent, while lines come
        self.expect_output(re.compile(r"(Reply from|TimeOut)[^\n]*\n(.*\n)*?"
                                      r".*Do you really want to abort\?\r?\n\[Yes/No, Enter: No\] n"), 30)
        self.upgrade.answer("o\r")
        self.expect_output("System is up, please exit this program.", 90)
        self.upgrade.answer("\r")
        self.expect_exit(0)
        # After the question was asked, every echo line is followed by the
        # whole question again, with what was typed for it.
        out = self.upgrade.output()
        after = out[out.index("Do you really want to abort?"):]
        self.assertNotIn("TimeOutn", after)
        self.assertNotIn("TimeOuty", after)

    def test_enter_to_the_abort_question_carries_on_and_no_shows_what_was_missed(self) -> None:
        # 80 columns, as a terminal opens.
        self.start_device("direct")
        self.run_upgrade("", "--terminal", terminal=True)
        fcntl.ioctl(self.upgrade.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        for prompt in ("[OK] ", "IP address [192.168.0.1]: ", "Firmware upgrade will begin"):
            self.expect_output(prompt, 30)
            self.upgrade.answer("\r")
        self.expect_output("Step 3 of 5: the device rewrites its flash", 60)
        self.upgrade.answer("\x1bQ")
        self.expect_output("[Yes/No, Enter: No] ", 10)
        # A careless Enter: the run goes on, and asked again, the question
        # stays open while the device reboots and comes back.
        self.upgrade.answer("\r")
        self.expect_output(re.compile(r"Enter: No\] \r*\n(.*\n)*?.*System is rebooting"), 60)
        self.upgrade.answer("\x1bQ")
        self.expect_output(re.compile(r"(?s)System is rebooting.*abort\?\r?\n\[Yes/No, Enter: No\] $"), 10)
        def up() -> bool:
            return any("status: System is up" in p.read_text() for p in self.state.glob("upgrade-*.log"))

        deadline = time.monotonic() + 60
        while not up() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertTrue(up(), self.tail())
        asked = len(self.upgrade.output())
        self.upgrade.answer("no\r")
        # Then what happened meanwhile: the steps, and the final status whole
        # on a line of its own before the last prompt.
        self.expect_output("Press Enter to exit: ", 10)
        after = self.upgrade.output()[asked:]
        self.assertRegex(after, r"Step 5 of 5: the device is up\r\n", after)
        self.assertRegex(after, r"\x1b\[KSystem is up, please exit this program\.\r\n\r\x1b\[KPress Enter to exit: $")
        self.upgrade.answer("\r")
        self.expect_exit(0)
