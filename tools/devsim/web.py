"""The device's web server: the board page and the save-to-flash request,
behind Basic authentication for user "admin" when a password is set."""
import base64
import hmac
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from . import log
from .device import Device

BOARD_PAGE = "/board.html"
SAVE_PAGE = "/savetoflash_hide.html"
SAVE_QUERY = "QuEnByLaR=&SaVePrOf="
PORT = 80
HANG_LIMIT = 60.0  # seconds a muted server holds a connection


class _Handler(BaseHTTPRequestHandler):
    server_version = "devsim"
    sys_version = ""
    timeout = 10  # a client that never sends its request

    @property
    def device(self) -> Device:
        return self.server.device  # type: ignore[attr-defined]

    def log_message(self, format: str, *args) -> None:  # noqa: A002
        pass  # one line per request is written by do_GET

    def _reply(self, status: int, body: str) -> None:
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def _authorized(self) -> bool:
        config = self.device.config
        if config.faults.refuse_auth:
            return False
        if not config.password:
            return True
        expected = "Basic " + base64.b64encode(f"admin:{config.password}".encode()).decode()
        given = self.headers.get("Authorization", "")
        return hmac.compare_digest(given.encode(), expected.encode())

    def do_GET(self) -> None:  # noqa: N802
        client = self.client_address[0]
        log.event(f"web: GET {self.path} from {client}")
        device = self.device
        if not device.answering("web"):
            # Never answers: holds the connection until the server stops.
            self.server.stopping.wait(HANG_LIMIT)  # type: ignore[attr-defined]
            self.close_connection = True
            return
        if device.config.faults.delay > 0:
            time.sleep(device.config.faults.delay)
        if not self._authorized():
            log.event(f"web: {self.path} unauthorized")
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="admin"')
            self.send_header("Content-Type", "text/html")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"<html><body><h1>401 Unauthorized</h1></body></html>\n")
            return
        url = urlsplit(self.path)
        if url.path == BOARD_PAGE:
            self._reply(200, board_page(device.config.board_id, device.config.faults.board_value))
        elif url.path == SAVE_PAGE and url.query == SAVE_QUERY and device.config.faults.refuse_save:
            log.event(f"web: save-to-flash refused with {device.config.faults.refuse_save}")
            self._reply(device.config.faults.refuse_save, "<html><body>Not saved.</body></html>\n")
        elif url.path == SAVE_PAGE and url.query == SAVE_QUERY:
            self._reply(200, "<html><body>Saving settings, the device reboots.</body></html>\n")
            device.save_to_flash(client)
        else:
            self._reply(404, "<html><body>404 Not Found</body></html>\n")


def board_page(board_id: int, with_value: bool = True) -> str:
    value = f' VALUE="{board_id & 0xFFFFFFFF:08X}"' if with_value else ""
    return ("<html><head><title>Board</title></head><body>\n"
            f'<form><input type="hidden" name="BoardID"{value}></form>\n'
            "</body></html>\n")


class WebServer:
    def __init__(self, host: str, port: int, device: Device) -> None:
        self._httpd = ThreadingHTTPServer((host, port), _Handler)
        self._httpd.daemon_threads = True
        self._httpd.device = device  # type: ignore[attr-defined]
        self._httpd.stopping = threading.Event()  # type: ignore[attr-defined]
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.2},
                                        name="web", daemon=True)

    @property
    def port(self) -> int:
        return self._httpd.server_address[1]

    def start(self) -> "WebServer":
        self._thread.start()
        return self

    def stop(self) -> None:
        self._httpd.stopping.set()  # type: ignore[attr-defined]
        self._httpd.shutdown()
        self._httpd.server_close()
