"""The Debian package as a person gets it: built by scripts/package.sh,
installed with dpkg, used by a member of the group lanflash without sudo for
a whole ServerPath upgrade before the simulator's package is there (imgserv
needs nothing of it) and a whole DirectPath upgrade against the packaged
simulator, refused to a person outside the group, and purged without a trace. The machine is left as
it was found: the packages, the group and the test's users go again, and a
machine that has any of them already is not touched (the case is skipped)."""
import grp
import os
import pwd
import shutil
import subprocess
import unittest
from pathlib import Path

import e2e

SOURCE = Path(__file__).resolve().parents[2]
OUT = Path(os.environ.get("LANFLASH_PACKAGE_OUT", SOURCE / "build-deb"))
VERSION = os.environ.get("LANFLASH_VERSION", "")
PKGDIR = Path("/usr/lib/lanflash")
PACKAGES = ("lanflash", "lanflash-devsim")
TOOLS = ("dpkg-buildpackage", "dh", "lintian", "dpkg", "getcap", "setpriv", "useradd", "userdel")


def installed(package: str) -> bool:
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return r.returncode == 0 and "installed" in r.stdout.split()


def group_exists(name: str) -> bool:
    try:
        grp.getgrnam(name)
        return True
    except KeyError:
        return False


def run(argv: list[str], timeout: float = 120, **kw) -> subprocess.CompletedProcess:
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)


class Install(e2e.UpgradeCase):
    def setUp(self) -> None:
        if os.geteuid() != 0:
            self.skipTest("needs root: it installs a package and adds users")
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if missing:
            self.skipTest(f"the Debian tooling is missing ({', '.join(missing)}); "
                          "scripts/install-deps.sh installs it")
        found = [p for p in PACKAGES if installed(p)]
        if found or group_exists("lanflash") or Path("/var/lib/lanflash").exists() or PKGDIR.exists():
            self.skipTest("lanflash is on this machine already (package, group lanflash or "
                          "/var/lib/lanflash); the case installs and purges its own")
        super().setUp()

    def add_user(self, name: str, *groups: str) -> pwd.struct_passwd:
        home = self.work / name
        home.mkdir(mode=0o700)
        argv = ["useradd", "--no-create-home", "--home-dir", str(home), "--shell", "/usr/sbin/nologin"]
        if groups:
            argv += ["--groups", ",".join(groups)]
        r = run([*argv, name])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.addCleanup(run, ["userdel", name])
        user = pwd.getpwnam(name)
        os.chown(home, user.pw_uid, user.pw_gid)
        return user

    @staticmethod
    def as_user(user: pwd.struct_passwd) -> list[str]:
        # setpriv keeps root's capabilities up to its own exec: a shell in
        # between, so that the program is started as the user alone starts it.
        return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups", "--",
                "/bin/sh", "-c", 'exec "$0" "$@"']

    def purge(self) -> None:
        if any(installed(p) for p in PACKAGES):
            run(["dpkg", "--purge", *PACKAGES], timeout=300)
        if group_exists("lanflash"):
            run(["groupdel", "lanflash"])

    def server_path_as(self, member: pwd.struct_passwd) -> None:
        """A whole ServerPath upgrade by a member, with only the main package
        installed: the device is the build tree's simulator."""
        self.assertFalse(Path(PKGDIR / "devsim").exists())
        device = self.start_device("server", *self.settings_files())
        self.run_upgrade("\n\n\n\n", "--terminal", program=[*self.as_user(member), "/usr/bin/lanflash"],
                         env={"HOME": member.pw_dir})  # caution box, address, box 108 (Yes), box 107
        self.expect_output("status: Restoring previous settings ...\n", 240)
        self.expect_output("please exit this program.\n", 90)
        self.expect_exit(0)
        self.expect_helper_lines()
        self.assertNotIn("lacks CAP_", self.upgrade.output())
        self.assertEqual((self.store / "fetched" / "rootfs.img").read_bytes(), self.rootfs)
        self.assertEqual((self.store / "flash.conf").read_bytes(), e2e.MERGED)
        self.upgrade.close()
        device.stop()
        for f in [*self.store.iterdir(), *self.state.iterdir()]:
            if f.is_file():
                f.unlink()
        shutil.rmtree(self.store / "fetched", ignore_errors=True)

    def test_package_install_run_refusal_and_purge(self) -> None:
        self.assertTrue(VERSION, "LANFLASH_VERSION is not set")
        built = run([str(SOURCE / "scripts" / "package.sh"), str(OUT)], timeout=1800, cwd=SOURCE)
        self.assertEqual(built.returncode, 0, (built.stdout + built.stderr)[-6000:])
        debs = [OUT / f"lanflash_{VERSION}_amd64.deb", OUT / f"lanflash-devsim_{VERSION}_all.deb"]
        for deb in debs:
            self.assertTrue(deb.exists(), deb)

        self.addCleanup(self.purge)
        r = run(["dpkg", "-i", str(debs[0])], timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        member = self.add_user(f"lf-member-{os.getpid()}", "lanflash")
        for d in (self.package, self.state):
            for path in (d, *d.iterdir()):
                os.chown(path, member.pw_uid, member.pw_gid)
        self.server_path_as(member)
        r = run(["dpkg", "-i", str(debs[1])], timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        files = [Path(line) for p in PACKAGES for line in run(["dpkg-query", "-L", p]).stdout.splitlines()
                 if line.startswith("/")]

        # The one version, in the package and on the command line.
        self.assertEqual(run(["dpkg-query", "-W", "-f=${Version}", "lanflash"]).stdout, VERSION)
        self.assertEqual(run(["lanflash", "--version"]).stdout, f"upgrade (lanflash) {VERSION}\n")
        # The dialog program holds no capability; the small helper and netreach do.
        for program, caps in (("upgrade", None), ("lanflash-net", "cap_net_bind_service,cap_net_admin,cap_net_raw=ep"),
                              ("netreach", "cap_net_admin,cap_net_raw=ep")):
            path = PKGDIR / program
            st = path.stat()
            self.assertEqual((st.st_uid, grp.getgrgid(st.st_gid).gr_name, oct(st.st_mode & 0o7777)),
                             (0, "lanflash", "0o750"), path)
            listed = run(["getcap", str(path)]).stdout
            if caps:
                self.assertIn(caps, listed, path)
            else:
                self.assertEqual(listed, "", path)
        # imgserv holds nothing: lanflash-net binds the port and upgrade hands it over.
        self.assertEqual(run(["getcap", str(PKGDIR / "imgserv")]).stdout, "")
        self.assertTrue(Path("/usr/share/man/man1/upgrade.1.gz").exists())
        self.assertTrue(Path("/usr/share/man/man1/lanflash-devsim.1.gz").exists())
        self.assertTrue(Path("/usr/share/applications/lanflash.desktop").exists())

        # Outside the group: refused, with what to do about it.
        other = self.add_user(f"lf-other-{os.getpid()}")
        r = run([*self.as_user(other), "lanflash", "--version"], env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(r.returncode, 126, r.stdout + r.stderr)
        self.assertIn("add you to the group lanflash", r.stderr)
        r = run([*self.as_user(other), str(PKGDIR / "upgrade"), "--version"], env={"PATH": "/usr/bin:/bin"})
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertIn("Permission denied", r.stderr)

        # A member: a whole DirectPath upgrade against the packaged simulator,
        # without sudo, through the command on PATH in the package's folder.
        self.start_device("direct", simulator=["/usr/bin/lanflash-devsim"])
        self.run_upgrade("\n\n\n", "--terminal", program=[*self.as_user(member), "/usr/bin/lanflash"],
                         env={"HOME": member.pw_dir})
        self.expect_output("status: Transfer completed, rearranging flash, please wait... \n", 60)
        self.expect_output(e2e.SYSTEM_UP, 90)
        self.expect_exit(0)
        self.assertNotIn("missing CAP_", self.upgrade.output())
        self.assertEqual((self.store / "kernel.img").read_bytes(), (self.package / "kernel.img").read_bytes())
        self.assertEqual((self.store / "rootfs.img").read_bytes(), self.rootfs)

        # Root's state directory, as a run by root leaves it: purge takes it
        # with everything else of the package.
        Path("/var/lib/lanflash").mkdir(mode=0o700)
        Path("/var/lib/lanflash/router80.cfg").write_bytes(b"x")
        r = run(["dpkg", "--purge", *PACKAGES], timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        left = [f for f in files if (f.exists() or f.is_symlink()) and not f.is_dir()]
        self.assertEqual(left, [])
        for gone in (PKGDIR, Path("/usr/share/lanflash"), Path("/var/lib/lanflash"),
                     Path("/usr/share/doc/lanflash")):
            self.assertFalse(gone.exists(), gone)
        self.assertFalse(group_exists("lanflash"))
        for program in ("upgrade", "lanflash-net", "netreach"):
            self.assertEqual(run(["dpkg-statoverride", "--list", str(PKGDIR / program)]).stdout, "")


if __name__ == "__main__":
    unittest.main()
