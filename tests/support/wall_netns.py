#!/usr/bin/env python3
"""Runs a command against a simulated tile wall in private network namespaces.

    wall_netns.py [--wall DESCRIPTION] [--keep-log] -- COMMAND [ARGS...]

Layout (names carry this process id, so parallel runs never clash):
  tavwall-<pid>-ctl    the controller side: veth "tavwall0" = 10.77.0.1/24 (the adapter)
  tavwall-<pid>-tiles  the wall side: the veth's peer "trunk" with one macvlan per tile
                       ("tile0", "tile1" ...; bridge mode), each with the tile's own MAC and
                       address, and the simulator (python3 -m tilewall) serving them all.
Only tiles answer ARP for their own address (arp_ignore=1), so the controller's ARP table
sees one distinct MAC per tile. COMMAND runs in the controller namespace with:
  TAV_WALL_ADAPTER     adapter interface name        TAV_WALL_ADAPTER_IP  e.g. 10.77.0.1
  TAV_WALL_PREFIX      e.g. 24                        TAV_WALL_BROADCAST   e.g. 10.77.0.255
  TAV_WALL_DESCRIPTION resolved wall JSON (every tile's name, MAC, uids, address ...)
  TAV_WALL_CONTROL     the simulator's control socket (see tests/support/tilewall/server.py)
Both namespaces and the simulator are removed afterwards, also on failure or SIGINT/SIGTERM;
namespaces left by a run that was killed outright are swept by the next run.
Exit status: the command's; 77 (skip) when not root or namespaces are unavailable; 70 when
the wall could not be set up.
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from tilewall import description  # noqa: E402

SKIP = 77
SETUP_FAILED = 70
PREFIX = "tavwall-"
ADAPTER = "tavwall0"
# Real tiles answer in microseconds whatever the controller's machine does; one Python process
# standing in for hundreds of them must not queue behind every busy process of a loaded machine.
SIMULATOR_NICE = -10


class SetupError(Exception):
    pass


def run(args, stdin=None):
    p = subprocess.run(args, input=stdin, capture_output=True, text=True)
    if p.returncode != 0:
        raise SetupError("%s: %s" % (" ".join(args[:6]), (p.stderr or p.stdout).strip()))
    return p.stdout


def die_with_parent(sig=signal.SIGTERM, nice=0):
    """For children: the kernel signals them when the harness dies, even by SIGKILL."""
    def hook():
        ctypes.CDLL(None, use_errno=True).prctl(1, sig)  # PR_SET_PDEATHSIG
        os.setpgrp()
        if nice:
            try:
                os.nice(nice)
            except OSError:
                pass
    return hook


def sweep_stale():
    """Removes namespaces of earlier runs whose harness process is gone."""
    try:
        names = os.listdir("/run/netns")
    except OSError:
        return
    for name in names:
        if not name.startswith(PREFIX):
            continue
        pid = name[len(PREFIX):].split("-")[0]
        if pid.isdigit() and (int(pid) == os.getpid() or not os.path.exists("/proc/" + pid)):
            subprocess.run(["ip", "netns", "del", name], capture_output=True)


class Wall:
    def __init__(self, wall):
        self.wall = wall
        tag = "%s%d" % (PREFIX, os.getpid())
        self.ctl, self.tiles_ns = tag + "-ctl", tag + "-tiles"
        self.made = []
        self.sim = None
        self.tmp = tempfile.mkdtemp(prefix="tavwall-")
        self.control = os.path.join(self.tmp, "control.sock")
        self.log = os.path.join(self.tmp, "tilewall.log")
        self.desc_path = os.path.join(self.tmp, "wall.json")

    def up(self):
        w = self.wall
        for ns in (self.ctl, self.tiles_ns):
            run(["ip", "netns", "add", ns])
            self.made.append(ns)
        run(["ip", "-n", self.ctl, "link", "add", ADAPTER, "type", "veth", "peer", "name", "trunk",
             "netns", self.tiles_ns])
        run(["ip", "-n", self.ctl, "-batch", "-"], stdin="\n".join([
            "link set lo up",
            "addr add %s/%d brd + dev %s" % (w["adapter_ip"], w["prefix"], ADAPTER),
            "link set %s up" % ADAPTER]) + "\n")
        # Before the tile interfaces exist, so they inherit it: no reverse-path filter (tiles
        # share one subnet on many interfaces), ARP answered only by the tile owning the address.
        run(["ip", "netns", "exec", self.tiles_ns, "sysctl", "-qw",
             "net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.default.rp_filter=0",
             "net.ipv4.conf.all.arp_ignore=1", "net.ipv4.conf.all.arp_announce=2",
             "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"])
        lines = ["link set lo up", "link set trunk up"]
        for t in w["tiles"]:
            lines += ["link add %s link trunk address %s type macvlan mode bridge" % (t["ifname"], t["link_mac"]),
                      "addr add %s/%d brd + dev %s" % (t["ip"], w["prefix"], t["ifname"]),
                      "link set %s up" % t["ifname"]]
        run(["ip", "-n", self.tiles_ns, "-batch", "-"], stdin="\n".join(lines) + "\n")
        with open(self.desc_path, "w", encoding="utf-8") as f:
            json.dump(w, f, indent=1)
        env = dict(os.environ, PYTHONPATH=HERE + os.pathsep + os.environ.get("PYTHONPATH", ""))
        self.sim = subprocess.Popen(
            ["ip", "netns", "exec", self.tiles_ns, sys.executable, "-m", "tilewall",
             "--wall", self.desc_path, "--control", self.control, "--log", self.log],
            stdout=subprocess.PIPE, stderr=open(self.log, "a"), text=True, env=env,
            preexec_fn=die_with_parent(nice=SIMULATOR_NICE))
        line = self.sim.stdout.readline()
        if '"ready": true' not in line:
            self.sim.wait(5)
            raise SetupError("the simulator did not start:\n" + self.log_tail())

    def run_command(self, command):
        env = dict(os.environ, TAV_WALL_ADAPTER=ADAPTER, TAV_WALL_ADAPTER_IP=self.wall["adapter_ip"],
                   TAV_WALL_PREFIX=str(self.wall["prefix"]), TAV_WALL_BROADCAST=self.wall["broadcast"],
                   TAV_WALL_DESCRIPTION=self.desc_path, TAV_WALL_CONTROL=self.control)
        self.child = subprocess.Popen(["ip", "netns", "exec", self.ctl] + command, env=env,
                                      preexec_fn=die_with_parent(signal.SIGKILL))
        return self.child.wait()

    def log_tail(self, lines=40):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def down(self):
        child = getattr(self, "child", None)
        if child and child.poll() is None:
            os.killpg(child.pid, signal.SIGTERM)
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
        if self.sim and self.sim.poll() is None:
            self.sim.terminate()
            try:
                self.sim.wait(5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        shutil.rmtree(self.tmp, ignore_errors=True)


def skip_reason():
    if os.geteuid() != 0:
        return "needs root to create network namespaces (run as root, as CI does)"
    if not shutil.which("ip"):
        return "the 'ip' tool (iproute2) is missing"
    probe = "%s%d-probe" % (PREFIX, os.getpid())
    p = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if p.returncode != 0:
        return "network namespaces are unavailable here: " + p.stderr.strip()
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wall", default="2x3", help="wall description: JSON file or text, or STRANDSxTILES")
    ap.add_argument("--show-log", action="store_true", help="print the simulator's packet log at the end")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        ap.error("no command given")
    try:
        wall = description.resolve(description.load(args.wall))
    except (description.DescriptionError, ValueError, KeyError) as e:
        print("wall_netns: bad wall description: %s" % e, file=sys.stderr)
        return SETUP_FAILED
    reason = skip_reason()
    if reason:
        print("SKIPPED: %s" % reason, flush=True)
        return SKIP

    def stop(signum, _frame):
        raise KeyboardInterrupt("signal %d" % signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)

    sweep_stale()
    w = Wall(wall)
    rc = SETUP_FAILED
    try:
        w.up()
        strands = len({t["strand"] for t in wall["tiles"]})
        print("wall_netns: %d tile(s) on %d strand(s) behind %s %s/%d; running: %s" % (
            len(wall["tiles"]), strands, ADAPTER, wall["adapter_ip"],
            wall["prefix"], " ".join(command)), flush=True)
        rc = w.run_command(command)
        if rc < 0:
            rc = 128 - rc
        if rc not in (0, SKIP) or args.show_log:
            print("wall_netns: simulator log (last lines):\n" + w.log_tail(), flush=True)
    except SetupError as e:
        print("wall_netns: setting up the wall failed: %s" % e, file=sys.stderr, flush=True)
    except KeyboardInterrupt as e:
        print("wall_netns: interrupted (%s); removing the wall" % e, file=sys.stderr, flush=True)
        rc = 130
    finally:
        w.down()
    return rc


if __name__ == "__main__":
    sys.exit(main())
