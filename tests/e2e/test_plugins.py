"""A member of the group points upgrade's Qt variables at a plugin of their
own (QT_PLUGIN_PATH with QT_STYLE_OVERRIDE): with the package's set-up (a
root-owned copy, mode 0750 for a throwaway group, and no file capabilities)
the plugin runs, but with no capability at all; a copy given capabilities
all the same, and a root run, drop the variables before Qt starts, so the
plugin never runs. The plugin records the effective set of whoever loads
it."""
import os
import pwd
import shutil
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


class Plugins(unittest.TestCase):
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
        shutil.copy2(TOOLS / "upgrade", self.prog / "upgrade")
        for path in (self.prog, self.prog / "upgrade"):
            os.chown(path, 0, self.user.pw_gid)
            os.chmod(path, 0o750)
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
        # setpriv keeps root's capabilities up to its own exec: a shell in
        # between, so that upgrade is started as the member alone starts it.
        who = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
               "--init-groups", "--", "/bin/sh", "-c", 'exec "$0" "$@"'] if as_member else []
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


if __name__ == "__main__":
    unittest.main()
