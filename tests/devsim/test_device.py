"""The simulated device in a namespace of its own, met by real peers from
this test's namespace (the PC side): tftp-hpa's tftp, curl, ping, and a
listener for the discovery datagram. Reboots are shortened to a second."""
import os
import signal
import socket
import subprocess
import sys
import time
import unittest
from pathlib import Path

import support
from support import DEVICE_IP

sys.path.insert(0, str(support.TOOLS))
from devsim import device, discovery  # noqa: E402

channel = support.imgserv_module()

REBOOT = "0.8"


def curl(path: str, *options: str) -> subprocess.CompletedProcess:
    return subprocess.run(["curl", "-s", "-0", "-m", "5", "-w", "\n%{http_code}", *options,
                           f"http://{DEVICE_IP}{path}"], capture_output=True, text=True, timeout=10)


def answers_ping() -> bool:
    return support.run(["ping", "-c", "1", "-W", "1", DEVICE_IP]) == 0


SAVE = "/savetoflash_hide.html?QuEnByLaR=&SaVePrOf="


class DeviceCase(unittest.TestCase):
    def setUp(self) -> None:
        support.require_private_netns(self)
        self.net = support.DeviceNetns()
        self.addCleanup(self.net.close)
        self.store = support.temp_dir(self)
        self.pc = support.temp_dir(self)
        self.kernel = os.urandom(2900)
        self.rootfs = os.urandom(300 * 1024)
        (self.pc / "kernel.img").write_bytes(self.kernel)
        (self.pc / "rootfs.img").write_bytes(self.rootfs)
        (self.pc / "tftplock.key").write_bytes(b"lock key\n")

    def start(self, *options: str, announce: str = "0") -> support.Process:
        logs = support.temp_dir(self)
        self.device = self.net.spawn(support.devsim_argv("--dir", str(self.store), "--reboot-time", REBOOT,
                                                         "--flash-time", "0.3", "--announce", announce,
                                                         "--announce-interval", "0.2", *options),
                                     logs / "devsim.log")
        self.assertTrue(support.wait_for_port(self.device.pid, "tcp", 80), self.device.log())
        self.assertTrue(support.wait_for_port(self.device.pid, "udp", 69), self.device.log())
        self.assertTrue(self.device.wait_log("device: boot,"), self.device.log())
        return self.device

    def tftp(self, command: str, mode: str = "binary") -> subprocess.CompletedProcess:
        return support.tftp_hpa(DEVICE_IP, command, self.pc, mode)

    def put(self, local: str, remote: str = "") -> None:
        r = self.tftp(f"put {local} {remote or local}")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("Error", r.stdout + r.stderr)

    def get(self, remote: str) -> bytes:
        local = self.pc / "fetched"
        local.unlink(missing_ok=True)
        r = self.tftp(f"get {remote} {local.name}")
        self.assertNotIn("Error", r.stdout + r.stderr)
        return local.read_bytes()

    def boots(self) -> int:
        return self.device.log().count("device: boot,")

    def wait_boots(self, n: int, timeout: float = 15.0) -> None:
        deadline = time.monotonic() + timeout
        while self.boots() < n and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(self.boots(), n, self.device.log())

    def wait_reboot_seen_by_ping(self, boots_before: int) -> None:
        """The device goes silent to ping while it reboots, and answers again."""
        # Reboot n comes before boot n + 1; an earlier reboot's line must not count.
        deadline = time.monotonic() + 10
        while self.device.log().count("device: reboot") < boots_before and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertGreaterEqual(self.device.log().count("device: reboot"), boots_before, self.device.log())
        if self.boots() == boots_before and answers_ping():
            # Only right at the end of the reboot may an echo be answered.
            time.sleep(0.2)
            self.assertGreater(self.boots(), boots_before, "echo answered while rebooting")
        self.wait_boots(boots_before + 1)
        self.assertTrue(answers_ping())


class Services(DeviceCase):
    def test_tftp_round_trips_with_tftp_hpa(self) -> None:
        self.start("--family", "legacy")
        self.assertEqual(self.get("ver.dat"), b"1.60.10.0.14-ALDER\n")
        self.assertEqual(self.get("tarvel.conf"), device.SETTINGS)
        self.put("tftplock.key")
        new = b"SYS_Name=admin\nSYS_Password=pw\nLAN_IP=192.168.0.1\n"
        (self.pc / "mine.conf").write_bytes(new)
        self.put("mine.conf", "tarvel.conf")
        self.assertEqual(self.get("tarvel.conf"), new)
        self.assertEqual((self.store / "tarvel.conf").read_bytes(), new)
        self.assertEqual((self.store / "tftplock.key").read_bytes(), b"lock key\n")
        # Names that no script of its package sends are refused.
        r = self.tftp("put kernel.img other.img")
        self.assertIn("Error code 2", r.stdout + r.stderr)
        r = self.tftp("get nothing x")
        self.assertIn("Error code 1", r.stdout + r.stderr)

    def test_version_lines_of_the_families(self) -> None:
        for family, line in [("legacy", "1.60.10.0.14-ALDER"), ("direct", "1.60.10.0.30-ALDER"),
                             ("server", "1.60.3.0.12-ALDER")]:
            with self.subTest(family=family):
                self.start("--family", family)
                self.assertEqual(self.get("ver.dat").decode(), line + "\n")
                self.device.stop()

    def test_board_page_and_authentication_with_curl(self) -> None:
        cases = [  # options, curl options, status, what the page holds
            ((), (), "200", 'name="BoardID" VALUE="00000042"'),
            (("--board-id", "0x141"), (), "200", 'VALUE="00000141"'),
            (("--password", "s3cret"), (), "401", "Unauthorized"),
            (("--password", "s3cret"), ("-u", "admin:wrong"), "401", "Unauthorized"),
            (("--password", "s3cret"), ("-u", "admin:s3cret"), "200", 'VALUE="00000042"'),
            (("--refuse-auth",), ("-u", "admin:"), "401", "Unauthorized"),
        ]
        for options, curl_options, status, text in cases:
            with self.subTest(options=options, curl=curl_options):
                self.start(*options)
                reply = curl("/board.html", *curl_options)
                self.assertTrue(reply.stdout.endswith(status), reply.stdout)
                self.assertIn(text, reply.stdout)
                self.device.stop()

    def test_board_page_without_value(self) -> None:
        self.start("--no-board-value")
        reply = curl("/board.html")
        self.assertIn("BoardID", reply.stdout)
        self.assertNotIn("VALUE", reply.stdout.upper().replace("BOARDID", ""))

    def test_discovery_datagram_at_boot(self) -> None:
        listener = support.udp_listener(discovery.PORT, 5.0)
        self.addCleanup(listener.close)
        self.start("--address", DEVICE_IP, announce="3")
        data, sender = listener.recvfrom(1024)
        self.assertEqual(sender[0], DEVICE_IP)
        self.assertEqual(data[:6], b"QuEnBy")
        self.assertEqual(data[6:26].rstrip(b"\0"), DEVICE_IP.encode())

    def test_save_to_flash_stores_settings_and_reboots(self) -> None:
        self.start()
        mine = b"SYS_Name=admin\nLAN_IP=192.168.0.1\nWAN_IP=10.0.0.2\n"
        (self.pc / "mine.conf").write_bytes(mine)
        self.put("mine.conf", "tarvel.conf")
        reply = curl(SAVE)
        self.assertTrue(reply.stdout.endswith("200"), reply.stdout)
        self.wait_reboot_seen_by_ping(1)
        self.assertEqual((self.store / "flash.conf").read_bytes(), mine)
        self.assertEqual(self.get("tarvel.conf"), mine)
        self.assertEqual(self.get("ver.dat"), b"1.60.10.0.30-ALDER\n")

    def test_settings_not_saved_are_lost_at_power_cycle(self) -> None:
        self.start()
        (self.pc / "mine.conf").write_bytes(b"SYS_Name=other\n")
        self.put("mine.conf", "tarvel.conf")
        os.kill(self.device.pid, signal.SIGUSR1)
        self.wait_boots(2)
        self.assertEqual(self.get("tarvel.conf"), device.SETTINGS)

    def test_ends_cleanly_on_sigterm_and_sigint_even_while_rebooting(self) -> None:
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                self.start()
                curl(SAVE)
                self.assertTrue(self.device.wait_log("device: reboot"), self.device.log())
                os.kill(self.device.pid, sig)
                self.assertEqual(self.device.popen.wait(5), 0)
                self.assertIn("device: stopped", self.device.log())
                echo_off = subprocess.run(self.net.exec_argv(["sysctl", "-n", "net.ipv4.icmp_echo_ignore_all"]),
                                          capture_output=True, text=True).stdout.strip()
                self.assertEqual(echo_off, "0")
                rules = subprocess.run(self.net.exec_argv(["nft", "list", "ruleset"]),
                                       capture_output=True, text=True).stdout
                self.assertNotIn("drop", rules)
                self.device.stop()


class Paths(DeviceCase):
    """One upgrade of each family with the sample package, as the flow's
    steps meet the device. The package's scripts run with tftpscript (the
    product's own interpreter) where the build made it, else with tftp-hpa."""

    def setUp(self) -> None:
        super().setUp()
        for f in support.PACKAGE.iterdir():
            if f.is_file():
                (self.pc / f.name).write_bytes(f.read_bytes())
        subprocess.run([str(support.PACKAGE / "make-images.sh"), str(self.pc), "1"], check=True, timeout=30)
        self.kernel = (self.pc / "kernel.img").read_bytes()
        self.rootfs = (self.pc / "rootfs.img").read_bytes()

    def run_script(self, script: str) -> None:
        tftpscript = os.environ.get("LANFLASH_TFTPSCRIPT", "")
        if tftpscript and Path(tftpscript).is_file():
            r = subprocess.run([tftpscript, DEVICE_IP, script], cwd=self.pc, capture_output=True,
                               text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            return
        for line in (self.pc / script).read_text().splitlines():
            words = line.split()
            if words and words[0] == "put":
                self.put(words[1], words[2])

    def test_direct_family_reboots_by_itself_after_the_last_image(self) -> None:
        self.start("--family", "direct", "--script", str(support.PACKAGE / "tftpupd1.ini"))
        self.put("kernel.img")
        self.assertEqual(self.boots(), 1)  # not before its last image
        self.run_script("tftpupd1.ini")
        self.wait_reboot_seen_by_ping(1)
        self.assertEqual(self.get("ver.dat"), b"1.60.10.0.68-ALDER\n")
        self.assertEqual(self.get("tarvel.conf"), device.SETTINGS)  # settings kept
        self.assertEqual((self.store / "kernel.img").read_bytes(), self.kernel)
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)

    def test_legacy_family_boots_defaults_at_save_to_flash_and_keeps_restored_settings(self) -> None:
        self.start("--family", "legacy", "--script", str(support.PACKAGE / "tftpupdt.ini"))
        backup = self.get("tarvel.conf")
        self.run_script("tftpupdt.ini")
        time.sleep(0.3)
        self.assertEqual(self.boots(), 1)  # waits for the save-to-flash request
        curl(SAVE)
        self.wait_reboot_seen_by_ping(1)
        self.assertEqual(self.get("ver.dat"), b"1.60.10.0.68-ALDER\n")
        self.assertEqual(self.get("tarvel.conf"), device.DEFAULT_SETTINGS)
        merged = device.DEFAULT_SETTINGS.replace(b"PPP_Name=\n", b"PPP_Name=user@isp.example\n")
        self.assertNotEqual(merged, device.DEFAULT_SETTINGS)
        self.assertIn(b"PPP_Name=user@isp.example", backup)
        (self.pc / "merged.conf").write_bytes(merged)
        self.put("tftplock.key")
        self.put("merged.conf", "tarvel.conf")
        curl(SAVE)
        self.wait_reboot_seen_by_ping(2)
        self.assertEqual(self.get("tarvel.conf"), merged)
        self.assertEqual(self.get("ver.dat"), b"1.60.10.0.68-ALDER\n")

    def test_server_family_fetches_its_images_from_imgserv(self) -> None:
        self.start("--family", "server", "--script", str(support.PACKAGE / "tftpupd2.ini"))
        progress = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(progress.close)
        progress.bind(support.abstract(channel.PROGRESS_NAME))
        self.run_script("tftpupd2.ini")
        curl(SAVE)
        # upgrade starts imgserv right after the request; the device waits for it.
        logs = support.temp_dir(self)
        server = support.Process(support.imgserv_argv("-qnby"), logs / "imgserv.log", cwd=self.pc)
        self.addCleanup(server.stop)
        codes = []
        progress.settimeout(15)
        while channel.DONE not in codes:
            codes.append(int.from_bytes(progress.recv(4), "little", signed=True))
        self.assertEqual(codes[0], channel.WAITING, codes)
        self.wait_reboot_seen_by_ping(1)
        self.assertEqual(self.get("ver.dat"), b"1.60.10.0.68-ALDER\n")
        self.assertEqual(self.get("tarvel.conf"), device.DEFAULT_SETTINGS)
        self.assertEqual((self.store / "fetched" / "kernel.img").read_bytes(), self.kernel)
        self.assertEqual((self.store / "fetched" / "rootfs.img").read_bytes(), self.rootfs)
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(b"\0", support.abstract(channel.SHUTDOWN_NAME))
        self.assertEqual(server.popen.wait(5), 0)

    def test_boot_loader_that_refuses_the_new_image(self) -> None:
        self.start("--family", "direct", "--boot-old", "--script", str(support.PACKAGE / "tftpupd1.ini"))
        self.run_script("tftpupd1.ini")
        self.wait_reboot_seen_by_ping(1)
        self.assertEqual(self.get("ver.dat"), b"1.60.10.0.30-ALDER\n")  # the old firmware again
        self.assertEqual(self.get("tarvel.conf"), device.SETTINGS)

    def test_save_to_flash_refused_with_an_http_status(self) -> None:
        self.start("--family", "legacy", "--refuse-save", "500", "--script",
                   str(support.PACKAGE / "tftpupdt.ini"))
        self.run_script("tftpupdt.ini")
        reply = subprocess.run(["curl", "-s", "-0", "-o", "/dev/null", "-w", "%{http_code}", "-m", "5",
                                f"http://{DEVICE_IP}{SAVE}"], capture_output=True, text=True, timeout=10)
        self.assertEqual(reply.stdout, "500")
        self.assertEqual(self.boots(), 1)  # no reboot: nothing saved, the old firmware runs
        self.assertFalse((self.store / "flash.conf").exists())


class Faults(DeviceCase):
    def test_lost_and_duplicated_datagrams(self) -> None:
        self.start("--drop", "0.1", "--duplicate", "0.2", "--seed", "5")
        # tftp-hpa resends after a second: a small file keeps this short.
        content = os.urandom(3000)
        (self.pc / "mine.conf").write_bytes(content)
        r = subprocess.run(["tftp", DEVICE_IP], input="binary\nrexmt 1\ntimeout 30\nput mine.conf tarvel.conf\n",
                           cwd=self.pc, capture_output=True, text=True, timeout=40)
        self.assertNotIn("Error", r.stdout + r.stderr)
        self.assertEqual((self.store / "tarvel.conf").read_bytes(), content)

    def test_link_drop_at_every_reboot(self) -> None:
        # The PC's side of the cable loses its carrier for the given time at
        # the start of each reboot, and the device answers again afterwards.
        self.start("--link-drop", "1.5")

        def carrier() -> str:
            flags = subprocess.run(["ip", "-o", "link", "show", "dev", self.net.pc_if], text=True,
                                   capture_output=True, timeout=10).stdout.split("<")[1].split(">")[0]
            return "0" if "NO-CARRIER" in flags.split(",") else "1"

        for boots in (1, 2):
            self.assertEqual(carrier(), "1")
            os.kill(self.device.pid, signal.SIGUSR1)
            deadline = time.monotonic() + 10
            while self.device.log().count("down for 1.5 s") < boots and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(self.device.log().count("down for 1.5 s"), boots, self.device.log())
            self.assertEqual(carrier(), "0")
            self.wait_boots(boots + 1)
            deadline = time.monotonic() + 10
            while carrier() != "1" and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(carrier(), "1")
            self.assertTrue(answers_ping())
        self.assertEqual(self.device.log().count("down for 1.5 s"), 2, self.device.log())

    def test_a_new_mac_after_the_reboot(self) -> None:
        # The PC that kept the old MAC in its neighbour table learns the new
        # one only once it asks again.
        self.start("--new-mac", "02:00:00:00:be:01")

        def device_mac() -> str:
            return subprocess.run(self.net.exec_argv(["cat", "/sys/class/net/eth0/address"]), text=True,
                                  capture_output=True, timeout=10).stdout.strip()

        before = device_mac()
        self.assertNotEqual(before, "02:00:00:00:be:01")
        os.kill(self.device.pid, signal.SIGUSR1)
        self.wait_boots(2)
        self.assertEqual(device_mac(), "02:00:00:00:be:01")
        self.assertIn("now has MAC 02:00:00:00:be:01", self.device.log())
        subprocess.run(["ip", "neigh", "flush", "dev", self.net.pc_if], timeout=10)
        self.assertTrue(answers_ping())

    def test_muted_tftp_never_answers(self) -> None:
        self.start("--mute", "tftp")
        r = subprocess.run(["tftp", DEVICE_IP], input="binary\nrexmt 1\ntimeout 2\nget ver.dat v\n",
                           cwd=self.pc, capture_output=True, text=True, timeout=10)
        self.assertIn("timed out", (r.stdout + r.stderr).lower())
        self.assertTrue(answers_ping())

    def test_muted_web_never_answers(self) -> None:
        self.start("--mute", "web")
        reply = subprocess.run(["curl", "-s", "-0", "-m", "1", f"http://{DEVICE_IP}/board.html"],
                               capture_output=True, text=True, timeout=10)
        self.assertEqual(reply.returncode, 28, reply.stdout)  # curl's time-out
        self.assertEqual(self.get("ver.dat"), b"1.60.10.0.30-ALDER\n")

    def test_error_3_on_demand(self) -> None:
        self.start("--disk-full", "rootfs.img@5")
        self.put("kernel.img")
        r = self.tftp("put rootfs.img")
        self.assertIn("Error code 3", r.stdout + r.stderr)
        self.assertFalse((self.store / "rootfs.img").exists())

    def test_delayed_replies(self) -> None:
        self.start("--delay", "0.3")
        began = time.monotonic()
        self.assertEqual(self.get("ver.dat"), b"1.60.10.0.30-ALDER\n")
        self.assertGreaterEqual(time.monotonic() - began, 0.3)


if __name__ == "__main__":
    unittest.main()
