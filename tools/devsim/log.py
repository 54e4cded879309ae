"""One line per event on standard output: wall-clock time, then the event."""
import sys
import threading
import time

_lock = threading.Lock()
_quiet = False


def set_quiet(quiet: bool) -> None:
    global _quiet
    _quiet = quiet


def event(text: str) -> None:
    if _quiet:
        return
    now = time.time()
    stamp = time.strftime("%H:%M:%S", time.localtime(now)) + f".{int(now * 1000) % 1000:03d}"
    with _lock:
        try:
            sys.stdout.write(f"{stamp} {text}\n")
            sys.stdout.flush()
        except (OSError, ValueError):
            pass  # a closed or broken stdout must not stop the device
