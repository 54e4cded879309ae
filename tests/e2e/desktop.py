"""A private X display and a person at its keyboard, for upgrade's real
dialogs: Xvfb picks a free display of its own, xdotool finds the windows by
their titles and types into them through XTEST, as keys a person presses
(events that the window system delivers, so a window that a modal one holds
gets none of them). Without a window manager nothing moves the focus to a
new window, so every key is typed after focusing its window."""
import os
import subprocess
import time
from pathlib import Path
from typing import Callable, Optional

DIALOG = "Upgrade Firmware"
# Boxes carry the program's name as their caption.
BOX = "upgrade"


class Display:
    """Xvfb on a free display number; ended by its pid.

    By default it listens on its abstract socket only, which is private to
    the network namespace, and takes no lock file: servers of cases that run
    side by side in namespaces of their own then never meet (with the file
    socket and the lock, which all namespaces share, two of them starting at
    once could take the same number, and the loser end at its lock after it
    had named that number). shared=True listens on the file socket too, for
    clients in another namespace. -noreset: the server must not start over
    when its last client leaves, as the person's short xdotool connections
    do; a program connecting meanwhile would be turned away."""

    def __init__(self, log: Path | str, shared: bool = False) -> None:
        log = Path(log)
        read_fd, write_fd = os.pipe()
        self._log = open(log, "wb")
        private = [] if shared else ["-nolisten", "unix", "-nolock"]
        self.popen = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                                       "-nolisten", "tcp", "-noreset", *private], pass_fds=(write_fd,), stdout=self._log,
                                      stderr=subprocess.STDOUT)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()  # written once the server is ready
        if not number.isdigit():
            self.close()
            raise RuntimeError("Xvfb did not start: " + log.read_text(errors="replace"))
        self.name = ":" + number

    def env(self) -> dict[str, str]:
        return {"DISPLAY": self.name}

    def _xdotool(self, *args: str) -> str:
        done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10,
                              env={**os.environ, "DISPLAY": self.name})
        return done.stdout

    def windows(self) -> list[tuple[int, str]]:
        """The visible top-level windows with their titles, oldest first."""
        ids = sorted(int(w) for w in self._xdotool("search", "--onlyvisible", "--name", ".").split())
        return [(w, self._xdotool("getwindowname", str(w)).rstrip("\n")) for w in ids]

    def titled(self, title: str) -> list[int]:
        return [w for w, name in self.windows() if name == title]

    def press(self, window: int, *keys: str) -> None:
        self._xdotool("windowfocus", "--sync", str(window), "key", "--delay", "50", *keys)

    def close(self) -> None:
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        self._log.close()


def wait_until(condition: Callable[[], Optional[int]], timeout: float, running: Callable[[], bool]) -> Optional[int]:
    """The first truthy value of condition within timeout; None once timed out
    or once the program is no longer running."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and running():
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    return None


class Person:
    """Answers upgrade's windows on a display: a box (captioned with the
    program's name) with Enter, which takes its first button, and the dialog
    (Start is its default button) with Enter or Escape (Exit, once enabled)."""

    def __init__(self, display: Display, running: Callable[[], bool]) -> None:
        self.display = display
        self.running = running

    def box(self, timeout: float) -> Optional[int]:
        return wait_until(lambda: next(iter(self.display.titled(BOX)), None), timeout, self.running)

    def dialog_alone(self, timeout: float) -> Optional[int]:
        """The dialog once no box is open beside it."""
        def alone() -> Optional[int]:
            windows = self.display.windows()
            dialogs = [w for w, name in windows if name == DIALOG]
            return dialogs[0] if len(dialogs) == 1 and len(windows) == 1 else None
        return wait_until(alone, timeout, self.running)

    def answer_box(self, timeout: float) -> bool:
        box = self.box(timeout)
        if box is None:
            return False
        self.display.press(box, "Return")
        # Answered once it is gone.
        return wait_until(lambda: box not in self.display.titled(BOX) or None, 10, self.running) is not None

    def start(self, timeout: float) -> bool:
        dialog = self.dialog_alone(timeout)
        if dialog is None:
            return False
        self.display.press(dialog, "Return")
        return True

    def exit_when_enabled(self, timeout: float) -> bool:
        """Escape on the dialog, which acts as Exit only once Exit is
        enabled, every second until the program has ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.running():
            dialog = next(iter(self.display.titled(DIALOG)), None)
            if dialog is not None and not self.display.titled(BOX):
                self.display.press(dialog, "Escape")
            time.sleep(1.0)
        return not self.running()
