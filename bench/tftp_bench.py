#!/usr/bin/python3
"""Benchmark of our TFTP client against the peer clients of Debian, in one run.

Everything runs inside two network namespaces made here (PC side and device
side joined by veth) with in.tftpd serving the device side, so nothing leaves
the machine. Needs root. Prints three tables:

  1. wall time, median of N runs, put and get of a SIZE MiB file;
  2. system calls per block (strace -f -c over a whole transfer) and user-space
     instructions per block (valgrind --tool=callgrind), put and get;
  3. a 1 MiB put with 2 % of datagrams dropped on input (nftables, PC side),
     each client once, with a time cap.

Each output file is byte-compared with its source; a client that corrupts a
transfer is reported as FAILED instead of timed.

With --readme FILE the cost per block of this run replaces the figures
between the two markers of FILE (bench/README.md), with the command line,
the build of --ours and the date: figures are written by the bench, never
typed.
"""
import argparse
import datetime
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

DEV_IP = "192.168.0.1"
PC_IP = "192.168.0.100"
BLOCK = 512


def sh(*argv, check=True, **kw):
    return subprocess.run(list(argv), check=check, **kw)


class Netns:
    def __init__(self):
        tag = str(os.getpid())
        self.pc, self.dev = "lfb-pc-" + tag, "lfb-dev-" + tag
        sh("ip", "netns", "add", self.pc)
        sh("ip", "netns", "add", self.dev)
        sh("ip", "link", "add", "lfbveth", "netns", self.pc, "type", "veth",
           "peer", "name", "eth0", "netns", self.dev)
        for ns, ifname, ip in ((self.pc, "lfbveth", PC_IP), (self.dev, "eth0", DEV_IP)):
            sh("ip", "-n", ns, "link", "set", "lo", "up")
            sh("ip", "-n", ns, "addr", "add", ip + "/24", "dev", ifname)
            sh("ip", "-n", ns, "link", "set", ifname, "up")
        for _ in range(100):
            if sh("ip", "netns", "exec", self.pc, "ping", "-c1", "-W1", DEV_IP,
                  check=False, stdout=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.02)

    def close(self):
        for ns in (self.pc, self.dev):
            sh("ip", "netns", "del", ns, check=False)


class Server:
    def __init__(self, ns, root):
        self.root = root
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", ns.dev, "in.tftpd", "-L", "-4", "-c", "-p",
             "-u", "root", "-U", "022", "-s", root],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


README_BEGIN = "<!-- figures of tftp_bench.py --readme: begin -->"
README_END = "<!-- figures of tftp_bench.py --readme: end -->"


def client_commands(ours, script_dir):
    """name -> (put argv builder, get argv builder); builders take (local, remote)."""
    def ours_cmd(direction):
        def build(local, remote):
            path = os.path.join(script_dir, "%s-%s.txt" % (direction, os.path.basename(remote)))
            with open(path, "w") as f:
                f.write("binary\n%s %s %s\n" % (direction,
                        local if direction == "put" else remote,
                        remote if direction == "put" else local))
            return [ours, DEV_IP, path]
        return build
    return {
        "lanflash": (ours_cmd("put"), ours_cmd("get")),
        "tftp-hpa": (lambda l, r: ["tftp", "-m", "binary", DEV_IP, "-c", "put", l, r],
                     lambda l, r: ["tftp", "-m", "binary", DEV_IP, "-c", "get", r, l]),
        "atftp": (lambda l, r: ["atftp", "--put", "-l", l, "-r", r, DEV_IP],
                  lambda l, r: ["atftp", "--get", "-l", l, "-r", r, DEV_IP]),
        "curl": (lambda l, r: ["curl", "-s", "--tftp-no-options", "-T", l, "tftp://%s/%s" % (DEV_IP, r)],
                 lambda l, r: ["curl", "-s", "--tftp-no-options", "-o", l, "tftp://%s/%s" % (DEV_IP, r)]),
        "busybox": (lambda l, r: ["busybox", "tftp", "-p", "-l", l, "-r", r, DEV_IP],
                    lambda l, r: ["busybox", "tftp", "-g", "-l", l, "-r", r, DEV_IP]),
    }


def same_bytes(a, b):
    if not os.path.exists(a) or not os.path.exists(b) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="lfbench-")
        os.chmod(self.work, 0o755)
        self.srv_root = os.path.join(self.work, "srv")
        self.cli = os.path.join(self.work, "cli")
        os.makedirs(self.srv_root)
        os.makedirs(self.cli)
        self.src = os.path.join(self.cli, "image.bin")
        with open(self.src, "wb") as f:
            f.write(os.urandom(args.size_mib << 20))
        self.small = os.path.join(self.cli, "small.bin")
        with open(self.small, "wb") as f:
            f.write(os.urandom(1 << 20))
        # the file that gets read back from the server
        shutil.copy(self.src, os.path.join(self.srv_root, "served.bin"))
        self.ns = Netns()
        self.server = Server(self.ns, self.srv_root)
        self.clients = client_commands(os.path.abspath(args.ours), self.cli)
        if args.peers:
            keep = {"lanflash"} | set(args.peers.split(","))
            self.clients = {n: c for n, c in self.clients.items() if n in keep}

    def close(self):
        self.server.close()
        self.ns.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def in_pc(self, argv, prefix=(), timeout=None):
        full = ["ip", "netns", "exec", self.ns.pc] + list(prefix) + argv
        return subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=timeout, cwd=self.cli)

    def one(self, name, direction, prefix=(), src=None, timeout=None):
        """Runs one transfer; returns (seconds, ok, stderr)."""
        src = src or self.src
        put, get = self.clients[name]
        if direction == "put":
            remote = "up-%s.bin" % name
            target = os.path.join(self.srv_root, remote)
            if os.path.exists(target):
                os.unlink(target)
            argv, check = put(src, remote), (src, target)
        else:
            local = os.path.join(self.cli, "down-%s.bin" % name)
            if os.path.exists(local):
                os.unlink(local)
            argv, check = get(local, "served.bin"), (os.path.join(self.srv_root, "served.bin"), local)
        t0 = time.perf_counter()
        try:
            r = self.in_pc(argv, prefix, timeout)
        except subprocess.TimeoutExpired:
            return None, False, b"timeout"
        dt = time.perf_counter() - t0
        return dt, r.returncode == 0 and same_bytes(*check), r.stderr

    def wall(self):
        # Clients take turns run by run, so that drift of the machine (clock
        # speed, other load) spreads over all of them alike.
        times = {(n, d): [] for n in self.clients for d in ("put", "get")}
        ok = {k: True for k in times}
        for _ in range(self.args.runs):
            for d in ("put", "get"):
                for name in self.clients:
                    dt, good, _ = self.one(name, d, timeout=300)
                    ok[(name, d)] &= good
                    if dt is not None:
                        times[(name, d)].append(dt)
        return {k: (statistics.median(v) if v else None, ok[k]) for k, v in times.items()}

    def syscalls(self, name, d):
        out = os.path.join(self.work, "strace.txt")
        _, ok, _ = self.one(name, d, prefix=("strace", "-f", "-c", "-o", out), timeout=600)
        total = None
        with open(out) as f:
            for line in f:
                if line.rstrip().endswith("total"):
                    total = int(line.split()[3])
        return total, ok

    def instructions(self, name, d):
        out = os.path.join(self.work, "callgrind.out")
        _, ok, err = self.one(name, d, prefix=("valgrind", "--tool=callgrind",
                                                "--callgrind-out-file=" + out), timeout=1800)
        m = re.findall(rb"Collected : (\d+)", err)
        return (sum(int(x) for x in m) if m else None), ok

    def lossy(self):
        rules = ("table inet lfbloss {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                 "  meta l4proto udp numgen random mod 100 < 2 drop\n }\n}\n")
        sh("ip", "netns", "exec", self.ns.pc, "nft", "-f", "-", input=rules.encode())
        res = {}
        try:
            for name in self.clients:
                dt, ok, _ = self.one(name, "put", src=self.small, timeout=self.args.loss_cap)
                res[name] = (dt, ok)
        finally:
            sh("ip", "netns", "exec", self.ns.pc, "nft", "delete", "table", "inet", "lfbloss", check=False)
        return res


def build_of(binary):
    """The build type and link-time optimisation of the CMake tree that made binary."""
    d = os.path.dirname(os.path.abspath(binary))
    while d != "/":
        cache = os.path.join(d, "CMakeCache.txt")
        if os.path.exists(cache):
            found = {}
            with open(cache) as f:
                for line in f:
                    for key in ("CMAKE_BUILD_TYPE", "LANFLASH_LTO"):
                        if line.startswith(key + ":"):
                            found[key] = line.split("=", 1)[1].strip()
            return "%s, LTO %s" % (found.get("CMAKE_BUILD_TYPE", "?"), found.get("LANFLASH_LTO", "?"))
        d = os.path.dirname(d)
    return "build unknown"


def write_readme(path, args, blocks, cost):
    """Replaces the figures between the markers of path with those of this run."""
    names = list(cost["get"].keys())
    lines = [README_BEGIN, "",
             "`%s` (callgrind and `strace -f -c` over the whole process, %d MiB, %d blocks"
             " of %d bytes; tftpscript: %s; %s, %s, kernel %s):" % (
                 " ".join(["sudo ./bench/tftp_bench.py"] + sys.argv[1:]), args.size_mib, blocks,
                 BLOCK, build_of(args.ours), datetime.date.today().isoformat(),
                 platform.machine(), platform.release()),
             "",
             "| | instructions, put | instructions, get | system calls, put | system calls, get |",
             "|---|---|---|---|---|"]
    def cell(d, n, i, form):
        v = cost[d][n][i]
        return "-" if v is None else (form % v) + ("" if cost[d][n][2] else " (FAILED)")
    for n in names:
        lines.append("| %s | %s | %s | %s | %s |" % (
            "tftpscript" if n == "lanflash" else n, cell("put", n, 1, "%.0f"),
            cell("get", n, 1, "%.0f"), cell("put", n, 0, "%.2f"), cell("get", n, 0, "%.2f")))
    for d in ("put", "get"):
        peers = [v[1] for n, v in cost[d].items() if n != "lanflash" and v[1]]
        ours = cost[d]["lanflash"][1]
        if peers and ours:
            lines.append("")
            lines.append("%s: tftpscript / leanest peer, instructions per block: %.2f" % (d, ours / min(peers)))
    lines += ["", README_END]
    with open(path) as f:
        text = f.read()
    if README_BEGIN not in text or README_END not in text:
        sys.exit("%s has no figure markers" % path)
    head, rest = text.split(README_BEGIN, 1)
    tail = rest.split(README_END, 1)[1]
    with open(path, "w") as f:
        f.write(head + "\n".join(lines) + tail)


def fmt(x, unit=""):
    return "-" if x is None else ("%.3f%s" % (x, unit) if isinstance(x, float) else "%d%s" % (x, unit))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ours", default="build/tools/tftpscript", help="our console client")
    ap.add_argument("--size-mib", type=int, default=16)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--loss-cap", type=int, default=180, help="seconds allowed per lossy transfer")
    ap.add_argument("--skip-cpu", action="store_true", help="skip strace and callgrind")
    ap.add_argument("--cpu-only", action="store_true",
                    help="only the cost per block (no wall times, no lossy put)")
    ap.add_argument("--peers", help="comma-separated peers to run (default: all of them)")
    ap.add_argument("--readme", help="write this run's cost per block into this file's figures")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the benchmark makes network namespaces")
    blocks = (args.size_mib << 20) // BLOCK + 1
    b = Bench(args)
    try:
        print("== wall time, median of %d, %d MiB, lock-step 512-byte blocks" % (args.runs, args.size_mib))
        wall = {} if args.cpu_only else b.wall()
        for d in () if args.cpu_only else ("put", "get"):
            peers = [wall[(n, d)][0] for n in b.clients if n != "lanflash" and wall[(n, d)][1]]
            best = min(peers) if peers else None
            for n in b.clients:
                t, ok = wall[(n, d)]
                print("%-4s %-9s %10s  %s" % (d, n, fmt(t, " s"), "" if ok else "FAILED"))
            if best and wall[("lanflash", d)][0]:
                print("%-4s ratio lanflash / fastest peer: %.2f" % (d, wall[("lanflash", d)][0] / best))
        cost = {}
        if not args.skip_cpu:
            print("\n== cost per block (%d blocks)" % blocks)
            for d in ("put", "get"):
                sc, ins, good = {}, {}, {}
                for n in b.clients:
                    calls, ok1 = b.syscalls(n, d)
                    instr, ok2 = b.instructions(n, d)
                    sc[n] = calls / blocks if calls else None
                    ins[n] = instr / blocks if instr else None
                    good[n] = ok1 and ok2
                    print("%-4s %-9s syscalls/block %7s   instructions/block %9s  %s" % (
                        d, n, "-" if sc[n] is None else "%.2f" % sc[n],
                        "-" if ins[n] is None else "%.0f" % ins[n], "" if ok1 and ok2 else "FAILED"))
                peers = [v for n, v in ins.items() if n != "lanflash" and v]
                if peers and ins["lanflash"]:
                    print("%-4s ratio instructions lanflash / leanest peer: %.2f" % (d, ins["lanflash"] / min(peers)))
                cost[d] = {n: (sc[n], ins[n], good[n]) for n in b.clients}
            if args.readme:
                write_readme(args.readme, args, blocks, cost)
        if args.cpu_only:
            return
        print("\n== 1 MiB put, 2 %% of datagrams dropped on input, cap %d s" % args.loss_cap)
        loss = b.lossy()
        for n, (t, ok) in loss.items():
            print("put  %-9s %10s  %s" % (n, fmt(t, " s") if t is not None else ">cap", "" if ok else "FAILED"))
        peers = [t for n, (t, ok) in loss.items() if n != "lanflash" and ok and t]
        if peers and loss["lanflash"][0]:
            print("ratio fastest peer / lanflash: %.2f" % (min(peers) / loss["lanflash"][0]))
    finally:
        b.close()


if __name__ == "__main__":
    main()
