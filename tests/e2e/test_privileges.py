"""The package's set-up, with a throwaway member of a throwaway group and
root-owned copies of the programs (mode 0750 for the group):

- the member points upgrade's Qt variables at a plugin of their own
  (QT_PLUGIN_PATH with QT_STYLE_OVERRIDE): upgrade has no file capabilities,
  so the plugin runs with no capability at all; a copy given capabilities all
  the same, and a root run, drop the variables before Qt starts, so the
  plugin never runs. The plugin records the effective set of whoever loads it;
- lanflash-net with its file capabilities, run by the member or by root,
  holds exactly its three, hands over the sockets and refuses the rest."""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

TOOLS = Path(os.environ.get("LANFLASH_TOOLS_DIR", ""))
PLUGINS = Path(os.environ.get("LANFLASH_TEST_PLUGINS", ""))
NONE = "CapEff:\t0000000000000000\n"
LOADED = 42  # the plugin's exit status once it has recorded


def run(argv: list[str], **kw) -> subprocess.CompletedProcess:
    return subprocess.run(argv, capture_output=True, text=True, timeout=60, **kw)


class MemberCase(unittest.TestCase):
    def setUp(self) -> None:
        if os.geteuid() != 0:
            self.skipTest("needs root: it adds a group and a user")
        for tool in ("setpriv", "useradd", "groupadd", "setcap"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        if not (PLUGINS / "styles").is_dir() or not (TOOLS / "upgrade").exists():
            self.skipTest("the recording plugin or upgrade is not built")
        self.work = Path(tempfile.mkdtemp(prefix="lf-plugins-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)
        name = f"lf-plug-{os.getpid()}"
        self.assertEqual(run(["groupadd", name]).returncode, 0)
        self.addCleanup(run, ["groupdel", name])
        home = self.work / "home"
        home.mkdir()
        r = run(["useradd", "--no-create-home", "--home-dir", str(home), "--shell",
                 "/usr/sbin/nologin", "--gid", name, name])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.addCleanup(run, ["userdel", name])
        self.user = pwd.getpwnam(name)
        os.chown(home, self.user.pw_uid, self.user.pw_gid)
        # The package's set-up: root-owned, for the group only.
        self.prog = self.work / "prog"
        self.prog.mkdir()
        os.chown(self.prog, 0, self.user.pw_gid)
        os.chmod(self.prog, 0o750)
        self.install("upgrade")

    def install(self, program: str, caps: str = "") -> Path:
        path = self.prog / program
        shutil.copy2(TOOLS / program, path)
        os.chown(path, 0, self.user.pw_gid)
        os.chmod(path, 0o750)
        if caps:
            r = run(["setcap", caps, str(path)])
            self.assertEqual(r.returncode, 0, r.stderr)
        return path

    def as_member(self) -> list[str]:
        # setpriv keeps root's capabilities up to its own exec: a shell in
        # between, so that the program is started as the member alone starts it.
        return ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                "--init-groups", "--", "/bin/sh", "-c", 'exec "$0" "$@"']


class Plugins(MemberCase):
    def setUp(self) -> None:
        super().setUp()
        home = self.work / "home"
        # The member's own plugin, in a folder of their own.
        self.plugins = home / "plugins"
        shutil.copytree(PLUGINS, self.plugins)
        for d, _, files in os.walk(self.plugins):
            for p in (d, *(os.path.join(d, f) for f in files)):
                os.chown(p, self.user.pw_uid, self.user.pw_gid)
        self.record = home / "caps"
        self.runtime = home / "run"  # Qt's, instead of one under /tmp
        self.runtime.mkdir(mode=0o700)
        os.chown(self.runtime, self.user.pw_uid, self.user.pw_gid)

    def start(self, as_member: bool) -> subprocess.CompletedProcess:
        env = {"PATH": "/usr/bin:/bin", "HOME": str(self.work / "home"), "DISPLAY": ":99",
               "QT_QPA_PLATFORM": "offscreen", "QT_PLUGIN_PATH": str(self.plugins),
               "QT_STYLE_OVERRIDE": "recording", "LANFLASH_RECORD_TO": str(self.record),
               "LANFLASH_STATE_DIR": str(self.work / "home" / "state"),
               "XDG_RUNTIME_DIR": str(self.runtime)}
        who = self.as_member() if as_member else []
        return run([*who, str(self.prog / "upgrade")], env=env, cwd=self.work / "home",
                   stdin=subprocess.DEVNULL)

    def test_without_capabilities_the_plugin_holds_none(self) -> None:
        r = self.start(as_member=True)
        self.assertEqual(r.returncode, LOADED, r.stdout + r.stderr)
        self.assertEqual(self.record.read_text(), NONE)

    def test_with_capabilities_the_plugin_never_runs(self) -> None:
        r = run(["setcap", "cap_net_admin,cap_net_raw+ep", str(self.prog / "upgrade")])
        self.assertEqual(r.returncode, 0, r.stderr)
        for as_member in (True, False):
            with self.subTest(as_member=as_member):
                r = self.start(as_member)
                self.assertNotEqual(r.returncode, LOADED, r.stdout + r.stderr)
                self.assertFalse(self.record.exists(), self.record.read_text() if self.record.exists() else "")


# CAP_NET_ADMIN (12), CAP_NET_RAW (13), CAP_NET_BIND_SERVICE (10).
HELPER_CAPS = "CapEff:\t0000000000003400\n"


def ask(channel: socket.socket, text: str) -> tuple[str, list[int]]:
    channel.send(text.encode())
    reply, fds, _, _ = socket.recv_fds(channel, 4096, 1)
    return reply.decode(), fds


class Helper(MemberCase):
    def test_holds_its_three_capabilities_hands_over_sockets_and_refuses_the_rest(self) -> None:
        helper = self.install("lanflash-net", "cap_net_admin,cap_net_raw,cap_net_bind_service+ep")
        for as_member in (True, False):
            with self.subTest(as_member=as_member):
                ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                # In a network namespace of its own: port 69 is bound there.
                who = self.as_member() if as_member else []
                p = subprocess.Popen(["unshare", "--net", "--", *who, str(helper)], stdin=theirs,
                                     env={"PATH": "/usr/bin:/bin"})
                theirs.close()
                self.addCleanup(p.kill)
                with ours:
                    reply, fds = ask(ours, "socket icmp")
                    self.assertEqual((reply, len(fds)), ("ok", 1))
                    with socket.socket(fileno=fds[0]) as s:
                        self.assertEqual(s.type, socket.SOCK_RAW)
                    reply, fds = ask(ours, "socket tftp-server")
                    self.assertEqual((reply, len(fds)), ("ok", 1))
                    with socket.socket(fileno=fds[0]) as s:
                        self.assertEqual(s.getsockname(), ("0.0.0.0", 69))
                    status = Path(f"/proc/{p.pid}/status").read_text().splitlines(keepends=True)
                    self.assertIn(HELPER_CAPS, status)
                    self.assertEqual(ask(ours, "address add 192.168.0.5 24 30"), ("refused 22", []))
                    self.assertEqual(ask(ours, "device 192.168.0.1"), ("ok", []))
                    self.assertEqual(ask(ours, "device 10.0.0.1"), ("refused 1", []))
                    self.assertEqual(ask(ours, "firewall allow 22"), ("refused 1", []))
                    self.assertEqual(ask(ours, "socket raw"), ("refused 22", []))
                # upgrade's end closed: it ends by itself.
                self.assertEqual(p.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
