#!/usr/bin/env python3
"""Tessaly as a whole process, measured from outside beside a plain Qt window.

Runs the installed program (`cmake --install` of the build into a scratch folder, so its
Download/ starts empty and the build's own is left alone) under Xvfb against tessaly-catalogd on
the ports compiled into it, and the peer `process_bench_peer` (a QWidget of 830x560 with a
QLineEdit and a QListWidget of the sample catalog's 40 icons and names, read from its data
folder), one after the other in the same run. Everything runs in private network, PID and mount
namespaces (the script runs itself again under `unshare -n -p -f --mount-proc`, `-r` when not
root, and passes SIGINT and SIGTERM on to that copy):
only the loopback interface exists, so all traffic stays on it, the fixed ports never meet
another run's, and every process started here ends when the script does. The X server's
sockets go to a tmpfs over /tmp/.X11-unix seen by this mount namespace alone.

Figures, all read from /proc: context switches summed over the threads
(/proc/PID/task/*/status, voluntary + nonvoluntary; a thread that ends inside a window takes its
count with it), CPU as utime + stime (/proc/PID/stat, clock ticks), resident set (VmRSS).
"Shown" is when the first row's icon is drawn: `window_probe` reads the 40x40 rectangle at
204,114 of the process's window from the X server every 5 ms until it holds more than 50
colours (both windows put their first icon there).

  start-up   exec to first row's icon drawn, fresh home and empty Download/, the median of
             --rounds launches each; goal Tessaly <= 1.3x peer
  memory     VmRSS at the end of the untouched idle window; goal <= 1.3x peer
  idle       --idle seconds (30) untouched from the moment the icon is drawn: switches <= 60,
             CPU <= 1.5x peer + 30 ms; as long again untouched (the same goals; the first
             window holds the image thread's one pass after loading, this one what is left);
             then a click into the search box (the peer's QLineEdit),
             one second's pause, and as long again: switches and CPU <= 1.5x peer; a row says
             whether each window's caret blinked in the two runs
  slow list  the list answer at 2 KiB/s (tessaly-catalogd --list-rate 2k); the pointer rests on
             a category, a click on it 0.3 s after the window maps must show within 0.5 s in the
             category column (read back from the X server; the category must then show as
             picked, in the accent blue); in a second launch SIGTERM 0.3 s after the window maps
             must end the process within 1 s with exit code 0
  slow icon  the same with the first recommended application's icon at 2 KiB/s
             (--rate 2k --rate-only apps/ID/icon.png)
  reader     with --reader: a D-Bus session with the AT-SPI bus and registry, the desktop's
             screen reader switched on, and a reader's client (reader_client.py: reads the
             whole tree once the window shows, then listens to focus, name, state and value
             events); --idle seconds untouched from the first icon drawn, the reader starting
             then and reading (shown beside the untouched window without a reader), then as
             long again with the reader listening: CPU and context switches <= 2x the same
             window without a reader (the idle measurement's second, where no accessibility bus
             exists), or at most 5 switches / 10 ms (one clock tick) more
  batch      a catalog variant whose ten recommended applications have tiny signed installers;
             全选, then 一键安装: from the click to the tenth completion report in the service's
             report log (/Home/Software/ifSuccess); goal <= 0.5 s an installer. The peer is a
             shell loop doing the same work: curl, tessaly-sign verify, sh, one after another.

  state      start-up to the first icon with a long-used state database (10,000 install
             attempts, 2,000 applications installed, 100 interrupted downloads; bin/state_fill)
             against an empty one, launches alternating, the median of --rounds each; goal <= 1.05x

Usage (after a full build of the default preset):
    cmake --build build/default --target bench_process
    bench/process/process_bench.py [--build build/default] [--rounds 9] [--idle 30]
        [--only startup,idle,slow,batch,state] [--reader] [--json FILE] [--keep]
Needs Xvfb, xdotool, curl (scripts/setup installs them) and unshare (util-linux); --reader also
at-spi2-core, dbus-x11 and python3-pyatspi for /usr/bin/python3. Prints a
table with each figure, the peer's, the ratio, the goal and pass/fail; exits 0 when it could
measure (whatever the figures), 1 when something needed did not work, 2 on a bad command line.
"""

import argparse
import datetime
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
NS_MARK = "TESSALY_PROCESS_BENCH_NS"
ICON_RECT = (204, 114, 40, 40)
ICON_COLOURS = 50
# The category column below the title bar: the picked category shows there, while the page
# beside it also changes on its own as icons arrive.
COLUMN = (0, 48, 148, 512)
REST = (1200, 780)
CATEGORY = (70, 116)  # 影音娱乐, the second category
CATEGORY_ITEM = (15, 104, 125, 24)
SEARCH_BOX = (380, 28)
CARET = {"tessaly": (220, 18, 10, 22), "peer": (206, 18, 10, 22)}
SELECT_ALL = (181, 77)
FIRST_BOX = (174, 126, 16, 16)
INSTALL_ALL = (743, 75)
SLOW_RATE = "2k"
BATCH_SIZE = 10


class Failure(Exception):
    """Something the benchmark needs did not work; the figures cannot be taken."""


# ---------------------------------------------------------------- namespaces

def enter_namespaces():
    if os.environ.get(NS_MARK) == "1":
        return
    if not shutil.which("unshare"):
        raise Failure("unshare (util-linux) is needed")
    flags = ["-n", "-p", "-f", "--mount-proc", "--kill-child=SIGTERM"]
    if os.getuid() != 0:
        flags.insert(0, "-r")
    env = dict(os.environ, **{NS_MARK: "1"})
    proc = subprocess.Popen(["unshare", *flags, "--", sys.executable, str(Path(__file__).resolve()), *sys.argv[1:]],
                            env=env)

    # unshare ignores SIGINT and SIGTERM while it waits; its child, this script again, cleans up.
    def forward(signum, _frame):
        for child in children_of(proc.pid):
            os.kill(child, signum)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    sys.exit(proc.wait())


def private_x_sockets():
    """The X sockets in a folder of this mount namespace alone: a server of another namespace
    that takes the same display number (its lock check cannot see this namespace's process
    ids) can then neither replace ours nor be reached by our clients."""
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    run = subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=1m", "tmpfs", "/tmp/.X11-unix"],
                         capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        raise Failure(f"cannot mount a private /tmp/.X11-unix: {run.stderr.strip()}")


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def loopback_up():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        req = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, siocgifflags, req)[:18])[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))
    interfaces = sorted(name for _, name in socket.if_nameindex())
    if interfaces != ["lo"]:
        raise Failure(f"expected a private network namespace with only lo, found {interfaces}")


# ---------------------------------------------------------------- /proc

def counters(pid):
    """(switches by thread id, cpu ms, rss KiB) of a live process."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    cpu_ms = (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")
    switches = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                text = f.read()
        except OSError:
            continue  # the thread ended
        name = re.search(r"^Name:\s*(.*)$", text, re.M)
        count = sum(int(m) for m in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)", text, re.M))
        switches[tid] = (count, "main" if tid == str(pid) else name.group(1) if name else "?")
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        m = re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M)
        rss = int(m.group(1)) if m else 0
    return switches, cpu_ms, rss


def window_figures(before, after):
    by_thread = {}
    for tid, (count, name) in after[0].items():
        by_thread[f"{name}/{tid}"] = count - before[0].get(tid, (0, ""))[0]
    busiest = sorted(by_thread.items(), key=lambda kv: -kv[1])[:6]
    return {"switches": sum(by_thread.values()), "cpu_ms": after[1] - before[1], "threads": len(after[0]),
            "busiest": [f"{name} {n}" for name, n in busiest if n > 0]}


# ---------------------------------------------------------------- the bench

class Bench:
    def __init__(self, args):
        self.args = args
        self.build = Path(args.build).resolve()
        self.bin = self.build / "bin"
        self.work = Path(tempfile.mkdtemp(prefix="tessaly-process-bench."))
        self.procs = []  # every child started here, stopped in reverse order
        self.homes = 0
        self.service = None
        self.services = 0
        self.results = {}
        self.notes = []

    # -- set-up

    def check_tools(self):
        missing = [t for t in ("Xvfb", "xdotool", "curl") if not shutil.which(t)]
        if missing:
            print(f"installing what is missing ({', '.join(missing)}) through scripts/setup", flush=True)
            subprocess.run([str(REPO / "scripts/setup")], check=False, timeout=900)
            missing = [t for t in ("Xvfb", "xdotool", "curl") if not shutil.which(t)]
            if missing:
                raise Failure(f"missing tools: {', '.join(missing)}")
        for name in ("tessaly-catalogd", "tessaly-sign", "process_bench_peer", "window_probe", "Tessaly"):
            if not (self.bin / name).exists():
                raise Failure(f"{self.bin / name} is missing: cmake --build {self.build} --target bench_process")
        self.sample = self.build / "service/sample"
        self.pki = self.build / "pki"
        if not (self.sample / "catalog.json").exists():
            raise Failure(f"no sample catalog in {self.sample}")
        self.catalog = json.loads((self.sample / "catalog.json").read_text())["data"]
        if len(self.catalog) != 40:
            self.notes.append(f"the sample catalog holds {len(self.catalog)} applications, not 40")
        cache = (self.build / "CMakeCache.txt").read_text()

        def port(var):
            m = re.search(rf"^{var}:STRING=\w+://(127\.0\.0\.1|localhost):(\d+)", cache, re.M)
            if not m:
                raise Failure(f"{var} of {self.build} does not point at loopback")
            return int(m.group(2))

        self.ports = (port("TESSALY_CATALOG_URL"), port("TESSALY_TOOL_URL"))

    def install(self):
        prefix = self.work / "prefix"
        run = subprocess.run(["cmake", "--install", str(self.build), "--prefix", str(prefix)],
                             capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            raise Failure(f"cmake --install failed (a full build is needed first):\n{run.stderr[-2000:]}")
        self.program = prefix / "lib/tessaly/Tessaly"
        if not self.program.exists():
            raise Failure(f"the install put no program at {self.program}")

    def start_display(self):
        for n in range(300, 400):
            if not Path(f"/tmp/.X{n}-lock").exists() and not Path(f"/tmp/.X11-unix/X{n}").exists():
                break
        else:
            raise Failure("no free display number")
        self.display = f":{n}"
        self.xvfb = self.spawn(["Xvfb", self.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                               "xvfb")
        env = self.env()
        for _ in range(100):
            if subprocess.run(["xdotool", "getmouselocation"], env=env, capture_output=True).returncode == 0:
                return
            if self.xvfb.poll() is not None:
                break
            time.sleep(0.1)
        raise Failure("Xvfb did not start")

    def env(self, home=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "DISPLAY": getattr(self, "display", ""),
               "QT_QPA_PLATFORM": "xcb", "TESSALY_SAMPLE_SECONDS": "0"}
        if home:
            env.update(HOME=str(home), XDG_RUNTIME_DIR=str(home / "run"), XDG_DATA_HOME=str(home / ".local/share"),
                       XDG_CONFIG_HOME=str(home / ".config"), XDG_CACHE_HOME=str(home / ".cache"))
        else:
            env["HOME"] = str(self.work)
        return env

    def fresh_home(self):
        self.homes += 1
        home = self.work / f"home-{self.homes}"
        (home / "run").mkdir(parents=True, mode=0o700)
        return home

    def spawn(self, argv, log, env=None):
        out = open(self.work / f"{log}.log", "ab")
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=env or self.env(), start_new_session=True)
        out.close()
        self.procs.append(proc)
        return proc

    def stop(self, proc, grace=3.0):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(5)
        if proc in self.procs:
            self.procs.remove(proc)
        return proc.returncode

    def cleanup(self):
        for proc in reversed(self.procs):
            try:
                self.stop(proc, 2.0)
            except Exception:  # cleanup goes on whatever one child does
                pass
        if self.args.keep:
            print(f"work folder kept: {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    # -- the service

    def start_service(self, data, *extra):
        if self.service:
            self.stop(self.service)
        ports_file = self.work / "ports.json"
        ports_file.unlink(missing_ok=True)
        self.services += 1
        self.report_log = self.work / f"reports-{self.services}.jsonl"
        self.service = self.spawn([str(self.bin / "tessaly-catalogd"), "--data", str(data), "--https-port",
                                   str(self.ports[0]), "--http-port", str(self.ports[1]), "--port-file",
                                   str(ports_file), "--report-log", str(self.report_log), "--quiet", *extra],
                                  "catalogd")
        for _ in range(100):
            if ports_file.exists():
                return
            if self.service.poll() is not None:
                break
            time.sleep(0.1)
        raise Failure(f"tessaly-catalogd did not start on {self.ports}: {(self.work / 'catalogd.log').read_text()[-500:]}")

    # -- the X side

    def why(self, kind):
        """What the logs say, for a failure."""
        log = (self.work / f"{kind}.log").read_text(errors="replace")[-1500:]
        xvfb = "running" if self.xvfb.poll() is None else f"ended with {self.xvfb.returncode}"
        return f"Xvfb {xvfb}; the output of {kind}:\n{log}"

    def probe(self, *argv, timeout):
        run = subprocess.run([str(self.bin / "window_probe"), *map(str, argv)], env=self.env(),
                             capture_output=True, text=True, timeout=timeout + 10)
        values = dict(re.findall(r"(\w+)=([\d.]+)", run.stdout))
        return run.returncode, values, run.stdout.strip()

    def xdotool(self, *argv):
        subprocess.run(["xdotool", *map(str, argv)], env=self.env(), capture_output=True, timeout=10)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, x, y, "click", "1")

    # -- launching

    def launch(self, kind, state_db=None):
        """Starts the program or the peer, the program with a copy of `state_db` as its state
        database when given; returns (process, exec time)."""
        home = self.fresh_home()
        if state_db:
            (home / ".local/state/tessaly").mkdir(parents=True, mode=0o700)
            shutil.copyfile(state_db, home / ".local/state/tessaly/tessaly.db")
        self.xdotool("mousemove", *REST)  # off the window, so no hover of an earlier run lingers
        if kind == "tessaly":
            shutil.rmtree(self.program.parent / "Download", ignore_errors=True)
            argv = [str(self.program)]
        else:
            argv = [str(self.bin / "process_bench_peer"), str(self.sample)]
        start = time.monotonic()
        proc = self.spawn(argv, kind, self.env(home))
        return proc, start

    def wait_shown(self, proc, kind):
        code, values, text = self.probe("shown", proc.pid, *ICON_RECT, ICON_COLOURS, 60, timeout=60)
        if code != 0 or "shown" not in values:
            raise Failure(f"{kind}: the first row's icon never showed ({text}); {self.why(kind)}")
        return int(values["window"]), float(values["mapped"]), float(values["shown"])

    def caret_blinks(self, window, kind):
        seen = set()
        for _ in range(7):
            seen.add(self.probe("pixels", window, *CARET[kind], timeout=5)[2])
            time.sleep(0.2)
        return len(seen) > 1

    def end(self, proc):
        """SIGTERM; (seconds to exit, exit code), KILL after 10 s."""
        start = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)
            code = "killed"
        took = time.monotonic() - start
        self.procs.remove(proc)
        return took, code

    # ------------------------------------------------------------ measurements

    def startup_and_idle(self):
        startup = {"tessaly": [], "peer": []}
        self.start_service(self.sample)
        for r in range(self.args.rounds):
            for kind in ("peer", "tessaly"):
                proc, start = self.launch(kind)
                window, mapped, shown = self.wait_shown(proc, kind)
                startup[kind].append(shown - start)
                if r == 0 and "idle" in self.args.only:
                    self.idle(kind, proc, window)
                took, code = self.end(proc)
                if kind == "tessaly":
                    self.results.setdefault("tessaly_exit", []).append((round(took, 3), code))
        if "startup" in self.args.only:
            for kind, values in startup.items():
                self.results[f"startup_{kind}"] = statistics.median(values)
                self.results[f"startup_{kind}_all"] = [round(v, 3) for v in values]

    def state(self):
        filled = self.work / "filled.db"
        ids = [a["id"] for a in self.catalog]
        run = subprocess.run([str(self.bin / "state_fill"), str(filled), "10000", "2000", "100", *ids],
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            raise Failure(f"state_fill failed: {run.stderr.strip()}")
        self.start_service(self.sample)
        times = {"filled": [], "empty": []}
        for _ in range(self.args.rounds):
            for kind, db in (("empty", None), ("filled", filled)):
                proc, start = self.launch("tessaly", db)
                _, _, shown = self.wait_shown(proc, "tessaly")
                times[kind].append(shown - start)
                self.end(proc)
        for kind, values in times.items():
            self.results[f"state_{kind}"] = statistics.median(values)
            self.results[f"state_{kind}_all"] = [round(v, 3) for v in values]

    def idle(self, kind, proc, window):
        # Untouched, counted from the moment the icon was drawn.
        before = counters(proc.pid)
        self.results[f"rss_shown_{kind}"] = before[2]
        time.sleep(self.args.idle)
        after = counters(proc.pid)
        self.results[f"idle_{kind}"] = window_figures(before, after)
        self.results[f"rss_{kind}"] = after[2]
        self.results[f"caret_untouched_{kind}"] = self.caret_blinks(window, kind)
        # As long again, still untouched: what is left once the one-time work after loading
        # (the image thread's pass over every icon and screenshot) has ended.
        before = counters(proc.pid)
        time.sleep(self.args.idle)
        after = counters(proc.pid)
        self.results[f"settled_{kind}"] = window_figures(before, after)
        # The search box focused, its caret blinking.
        self.click(window, *SEARCH_BOX)
        time.sleep(1.0)
        before = counters(proc.pid)
        time.sleep(self.args.idle)
        after = counters(proc.pid)
        self.results[f"focused_{kind}"] = window_figures(before, after)
        self.results[f"caret_focused_{kind}"] = self.caret_blinks(window, kind)

    def reader(self):
        """Idle with a screen reader's client on the accessibility bus."""
        for tool in ("dbus-launch", "/usr/libexec/at-spi-bus-launcher", "dbus-send"):
            if not shutil.which(tool):
                raise Failure(f"--reader needs {tool} (scripts/setup installs at-spi2-core and dbus-x11)")
        python = "/usr/bin/python3"
        if subprocess.run([python, "-c", "import pyatspi"], capture_output=True).returncode != 0:
            raise Failure("--reader needs python3-pyatspi for /usr/bin/python3")
        self.start_service(self.sample)
        home = self.fresh_home()
        env = self.env(home)
        launched = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True, text=True, timeout=30)
        found = dict(re.findall(r"^(DBUS_SESSION_BUS_ADDRESS|DBUS_SESSION_BUS_PID)='?([^';]+)'?;", launched.stdout, re.M))
        if "DBUS_SESSION_BUS_ADDRESS" not in found:
            raise Failure(f"dbus-launch gave no bus: {launched.stdout} {launched.stderr}")
        self.bus_pid = int(found.get("DBUS_SESSION_BUS_PID", "0"))
        env["DBUS_SESSION_BUS_ADDRESS"] = found["DBUS_SESSION_BUS_ADDRESS"]
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "a11y-bus", env)
        for _ in range(100):
            if subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                               "org.a11y.Bus.GetAddress"], env=env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:ScreenReaderEnabled",
                        "variant:boolean:true"], env=env, capture_output=True, check=True, timeout=10)
        self.xdotool("mousemove", *REST)
        shutil.rmtree(self.program.parent / "Download", ignore_errors=True)
        proc = self.spawn([str(self.program)], "tessaly-reader", env)
        self.wait_shown(proc, "tessaly-reader")
        # Counted from the icon drawn, as the window without a reader is: the reader's reading of
        # the tree and its listening are what the reader costs.
        before = counters(proc.pid)
        self.results["rss_shown_reader"] = before[2]
        ready = self.work / "reader.ready"
        client = self.spawn([python, str(Path(__file__).resolve().parent / "reader_client.py"), str(ready)],
                            "reader", env)
        time.sleep(self.args.idle)
        after = counters(proc.pid)
        if not ready.exists():
            raise Failure(f"the reader's client never read the tree: {(self.work / 'reader.log').read_text()[-800:]}")
        self.results["reader_objects"] = int(ready.read_text().split()[1])
        self.results["idle_reader"] = window_figures(before, after)
        # As long again, the reader only listening: beside the settled window without one.
        before = counters(proc.pid)
        time.sleep(self.args.idle)
        after = counters(proc.pid)
        self.results["settled_reader"] = window_figures(before, after)
        self.results["rss_reader"] = after[2]
        self.end(proc)
        self.stop(client)
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except OSError:
                pass

    def slow(self, name, *service_options):
        self.start_service(self.sample, *service_options)
        proc, _ = self.launch("tessaly")
        # The pointer rests on the category before the window maps (at 0,0 without a window
        # manager), so the click that follows is the only input.
        self.xdotool("mousemove", *CATEGORY)
        code, values, text = self.probe("mapped", proc.pid, 60, timeout=60)
        if code != 0:
            raise Failure(f"{name}: no window ({text}); {self.why('tessaly')}")
        window = int(values["window"])
        self.xdotool("mousemove", "--window", window, *CATEGORY)
        time.sleep(0.3)
        self.note_if_loaded(name, window, "the click")
        code, values, text = self.probe("change", window, *COLUMN, 20, "--", "xdotool", "click", "1", timeout=20)
        changed = float(values["changed"]) if code == 0 else None
        # The click must have picked the category: its item turns the accent blue.
        picked = False
        for _ in range(100):
            c, v, _ = self.probe("pixels", window, *CATEGORY_ITEM, timeout=5)
            if c == 0 and float(v.get("b", 0)) - float(v.get("r", 0)) > 0.3:
                picked = True
                break
            time.sleep(0.2)
        self.stop(proc)
        # A second launch for SIGTERM while the slow transfer is in flight.
        proc, _ = self.launch("tessaly")
        code, values, text = self.probe("mapped", proc.pid, 60, timeout=60)
        if code != 0:
            raise Failure(f"{name}: no window ({text}); {self.why('tessaly')}")
        time.sleep(0.3)
        self.note_if_loaded(name, int(values["window"]), "SIGTERM")
        took, exit_code = self.end(proc)
        self.results[name] = {"changed": changed, "picked": picked, "term_seconds": took, "exit_code": exit_code}

    def note_if_loaded(self, name, window, moment):
        """A slow peer that was done already makes the figure say nothing about it."""
        code, values, _ = self.probe("pixels", window, *ICON_RECT, timeout=5)
        if code == 0 and int(values["colours"]) > ICON_COLOURS:
            self.notes.append(f"{name}: the first icon was drawn before {moment}, so the slow peer was done")

    def batch_data(self):
        data = self.work / "batch-data"
        apps = json.loads((self.sample / "catalog.json").read_text())
        recommended = [a for a in apps["data"] if "推荐安装" in a["type"]]
        if len(recommended) < BATCH_SIZE:
            raise Failure(f"the sample catalog recommends {len(recommended)} applications, fewer than {BATCH_SIZE}")
        chosen = {a["id"] for a in recommended[:BATCH_SIZE]}
        for app in apps["data"]:
            folder = data / "files/apps" / app["id"]
            folder.mkdir(parents=True)
            for rel in [app.get("icon", "")] + list(app.get("imgs", [])):
                if rel and "://" not in rel and (self.sample / rel).exists():
                    shutil.copy(self.sample / rel, data / rel)
            if app["id"] in chosen:
                pkg = folder / f"setup-{app['id']}.sh"
                pkg.write_text("#!/bin/sh\n# A tiny installer: it notes that it ran.\n"
                               'dir="${XDG_DATA_HOME:-$HOME/.local/share}/tessaly-bench"\n'
                               f'mkdir -p "$dir" && : > "$dir/{app["id"]}"\nexit 0\n')
                subprocess.run([str(self.bin / "tessaly-sign"), "sign", "--cert", str(self.pki / "codesign.pem"),
                                "--key", str(self.pki / "codesign-key.pem"), "--out", str(pkg), str(pkg)],
                               check=True, capture_output=True, timeout=30)
                app["url"] = str(pkg.relative_to(data))
                app["size"] = str(pkg.stat().st_size)
            elif "推荐安装" in app["type"]:
                app["type"] = [t for t in app["type"] if t != "推荐安装"] or ["未分类"]
        (data / "catalog.json").write_text(json.dumps(apps, ensure_ascii=False))
        return data, [a for a in recommended[:BATCH_SIZE]]

    def completions(self):
        try:
            lines = self.report_log.read_text().splitlines()
        except OSError:
            return []
        return [json.loads(line) for line in lines if '"/Home/Software/ifSuccess"' in line]

    def batch(self):
        data, chosen = self.batch_data()
        self.start_service(data)
        proc, _ = self.launch("tessaly")
        window, _, _ = self.wait_shown(proc, "tessaly")
        home = self.work / f"home-{self.homes}"
        for _ in range(5):
            self.click(window, *SELECT_ALL)
            time.sleep(0.5)
            c, v, _ = self.probe("pixels", window, *FIRST_BOX, timeout=5)
            if c == 0 and float(v["b"]) - float(v["r"]) > 0.2:
                break
        else:
            raise Failure("batch: 全选 does not tick the rows")
        clicked = time.time()
        self.click(window, *INSTALL_ALL)
        deadline = time.monotonic() + 180
        while len(self.completions()) < BATCH_SIZE and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.05)
        done = self.completions()
        self.stop(proc)
        if len(done) < BATCH_SIZE:
            raise Failure(f"batch: {len(done)} completion reports of {BATCH_SIZE} within 180 s")
        last = datetime.datetime.strptime(done[BATCH_SIZE - 1]["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
        last = last.replace(tzinfo=datetime.timezone.utc).timestamp()
        ran = sorted(p.name for p in (home / ".local/share/tessaly-bench").glob("*"))
        if ran != sorted(a["id"] for a in chosen):
            self.notes.append(f"batch: the installers that ran were {ran}")
        self.results["batch_tessaly"] = (last - clicked) / BATCH_SIZE
        self.results["batch_peer"] = self.batch_peer(chosen) / BATCH_SIZE

    def batch_peer(self, chosen):
        """The same work by the command line: download, check, run, one after another."""
        folder = self.work / "peer-download"
        folder.mkdir()
        env = self.env(self.fresh_home())
        start = time.monotonic()
        for app in chosen:
            target = folder / f"setup-{app['id']}.sh"
            url = f"https://127.0.0.1:{self.ports[0]}/files/apps/{app['id']}/setup-{app['id']}.sh"
            for argv in (["curl", "-sSf", "--cacert", str(self.pki / "ca.pem"), "-o", str(target), url],
                         [str(self.bin / "tessaly-sign"), "verify", "--trust", str(self.pki / "ca.pem"), str(target)],
                         ["sh", str(target), "--silent"]):
                subprocess.run(argv, env=env, check=True, capture_output=True, timeout=30)
        return time.monotonic() - start

    # ------------------------------------------------------------ the table

    def report(self):
        r = self.results
        rows = []

        def row(name, value, peer, unit, goal, ok):
            ratio = f"{value / peer:.2f}x" if isinstance(value, (int, float)) and isinstance(peer, (int, float)) and peer else "-"
            rows.append((name, fmt(value, unit), fmt(peer, unit), ratio, goal, "-" if ok is None else ("pass" if ok else "FAIL")))

        def fmt(v, unit):
            if v is None:
                return "-"
            if isinstance(v, str):
                return v
            return {"s": f"{v:.3f} s", "ms": f"{v:.0f} ms", "MB": f"{v / 1024:.1f} MB", "": f"{v:.0f}"}[unit]

        def startup_rows():
            if "startup_tessaly" in r:
                t, p = r["startup_tessaly"], r["startup_peer"]
                row(f"start-up to first icon (median of {self.args.rounds})", t, p, "s", "<= 1.3x peer", t <= 1.3 * p)

        def idle_rows():
            if "idle_tessaly" in r:
                t, p = r["idle_tessaly"], r["idle_peer"]
                secs = self.args.idle
                row(f"memory: VmRSS after {secs} s shown", r["rss_tessaly"], r["rss_peer"], "MB", "<= 1.3x peer",
                    r["rss_tessaly"] <= 1.3 * r["rss_peer"])
                row("memory: VmRSS when shown", r["rss_shown_tessaly"], r["rss_shown_peer"], "MB", "-", None)
                limit = 60 * secs / 30
                row(f"idle {secs} s: context switches", t["switches"], p["switches"], "", f"<= {limit:.0f}",
                    t["switches"] <= limit)
                row(f"idle {secs} s: CPU", t["cpu_ms"], p["cpu_ms"], "ms", "<= 1.5x peer + 30 ms",
                    t["cpu_ms"] <= 1.5 * p["cpu_ms"] + 30 * secs / 30)
                st, sp = r["settled_tessaly"], r["settled_peer"]
                row(f"idle the next {secs} s: context switches", st["switches"], sp["switches"], "", f"<= {limit:.0f}",
                    st["switches"] <= limit)
                row(f"idle the next {secs} s: CPU", st["cpu_ms"], sp["cpu_ms"], "ms", "<= 1.5x peer + 30 ms",
                    st["cpu_ms"] <= 1.5 * sp["cpu_ms"] + 30 * secs / 30)
                f, fp = r["focused_tessaly"], r["focused_peer"]
                row(f"search box focused {secs} s: context switches", f["switches"], fp["switches"], "", "<= 1.5x peer",
                    f["switches"] <= 1.5 * fp["switches"])
                row(f"search box focused {secs} s: CPU", f["cpu_ms"], fp["cpu_ms"], "ms", "<= 1.5x peer",
                    f["cpu_ms"] <= 1.5 * fp["cpu_ms"])
                row("threads at the end", f["threads"], fp["threads"], "", "-", None)
                blink = lambda k: "blinking" if r[f"caret_{k}"] else "still"
                row("caret, untouched / focused", f"{blink('untouched_tessaly')} / {blink('focused_tessaly')}",
                    f"{blink('untouched_peer')} / {blink('focused_peer')}", "", "-", None)

        def slow_rows():
            for name, label in (("slow_list", "list at 2 KiB/s"), ("slow_icon", "first icon at 2 KiB/s")):
                if name not in r:
                    continue
                s = r[name]
                changed = s["changed"]
                row(f"{label}: click on a category to page change", changed if changed is not None else "none in 20 s",
                    None, "s", "<= 0.5 s", changed is not None and changed <= 0.5 and s["picked"])
                if not s["picked"]:
                    self.notes.append(f"{label}: the clicked category never showed as picked")
                ended = s["term_seconds"] if s["exit_code"] != "killed" else "still running after 10 s"
                row(f"{label}: SIGTERM to exit", ended, None, "s", "<= 1 s, code 0",
                    s["term_seconds"] <= 1 and s["exit_code"] == 0)
                if s["exit_code"] not in (0, "killed"):
                    self.notes.append(f"{label}: exit code after SIGTERM {s['exit_code']}")

        def reader_rows():
            if "idle_reader" in r and "idle_tessaly" in r:
                a, t = r["idle_reader"], r["idle_tessaly"]
                secs = self.args.idle
                rows.append((f"with a screen reader ({r['reader_objects']} objects read), peer = Tessaly without", "", "",
                             "", "", ""))
                row(f"idle {secs} s, the reader reading the tree: context switches", a["switches"], t["switches"], "",
                    "-", None)
                row(f"idle {secs} s, the reader reading the tree: CPU", a["cpu_ms"], t["cpu_ms"], "ms", "-", None)
                # Counts this small are whole ticks and single wakeups: a few more than twice none still pass.
                s, u = r["settled_reader"], r["settled_tessaly"]
                row(f"idle the next {secs} s, the reader listening: context switches", s["switches"], u["switches"], "",
                    "<= 2x without, or 5 more", s["switches"] <= max(2 * u["switches"], u["switches"] + 5))
                row(f"idle the next {secs} s, the reader listening: CPU", s["cpu_ms"], u["cpu_ms"], "ms",
                    "<= 2x without, or 10 ms more", s["cpu_ms"] <= max(2 * u["cpu_ms"], u["cpu_ms"] + 10))
                row("memory with a reader: VmRSS at the end", r["rss_reader"], r["rss_tessaly"], "MB", "-", None)

        def batch_rows():
            if "batch_tessaly" in r:
                row(f"batch of {BATCH_SIZE} tiny installers: an installer", r["batch_tessaly"], r["batch_peer"], "s",
                    "<= 0.5 s", r["batch_tessaly"] <= 0.5)

        def state_rows():
            if "state_filled" in r:
                t, p = r["state_filled"], r["state_empty"]
                row(f"start-up, long-used database (peer: empty one; median of {self.args.rounds})", t, p, "s",
                    "<= 1.05x", t <= 1.05 * p)

        def exit_rows():
            if "tessaly_exit" in r:
                exits = r["tessaly_exit"]
                row("SIGTERM to exit once shown, first launch (s, code)", f"{exits[0][0]:.3f} s, {exits[0][1]}", None, "", "-", None)

        for rows_of in (startup_rows, idle_rows, reader_rows, slow_rows, batch_rows, state_rows, exit_rows):
            try:
                rows_of()
            except KeyError:  # a measurement that did not finish shows no row
                pass

        widths = [max(len(str(x[i])) for x in rows + [self.header()]) for i in range(6)]
        print()
        for line in [self.header()] + rows:
            print("  ".join(str(c).ljust(w) for c, w in zip(line, widths)).rstrip())
        print()
        for key, label in (("idle", "untouched"), ("settled", "untouched, the next window"),
                           ("focused", "search box focused")):
            for kind in ("tessaly", "peer", "reader"):
                busiest = r.get(f"{key}_{kind}", {}).get("busiest")
                if busiest:
                    print(f"{label}, {kind}: switches of the busiest threads (name/tid count): {', '.join(busiest)}")
        if "startup_tessaly_all" in r:
            print(f"start-up launches: Tessaly {r['startup_tessaly_all']}, peer {r['startup_peer_all']}")
        if "state_filled_all" in r:
            print(f"start-up launches: long-used database {r['state_filled_all']}, empty {r['state_empty_all']}")
        for note in self.notes:
            print(f"note: {note}")
        if self.args.json:
            Path(self.args.json).write_text(json.dumps(r, indent=1, default=str))

    @staticmethod
    def header():
        return ("figure", "Tessaly", "peer", "ratio", "goal", "result")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=str(REPO / "build/default"), help="the build tree (default build/default)")
    parser.add_argument("--rounds", type=int, default=9, help="start-up launches of each (default 9)")
    parser.add_argument("--idle", type=float, default=30.0, help="seconds of each idle window (default 30)")
    parser.add_argument("--only", default="startup,idle,slow,batch", help="which measurements, comma-separated")
    parser.add_argument("--reader", action="store_true",
                        help="also idle with a screen reader's client on an accessibility bus (needs the idle figures)")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs, report logs)")
    args = parser.parse_args()
    args.only = set(args.only.split(","))
    if not args.only <= {"startup", "idle", "slow", "batch", "state"} or args.rounds < 1 or not 1 <= args.idle <= 600:
        parser.error("--only takes startup, idle, slow, batch, state; --rounds at least 1; --idle 1..600")
    try:
        enter_namespaces()
        loopback_up()
        private_x_sockets()
    except (Failure, OSError) as e:
        print(f"process_bench: {e}", file=sys.stderr)
        return 1

    bench = Bench(args)

    def interrupted(signum, _frame):
        # Once: a Ctrl-C reaches this process both from the terminal and through the outer one.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGALRM):
            signal.signal(sig, signal.SIG_IGN)
        raise KeyboardInterrupt(f"signal {signum}")

    # As the namespace's first process this one gets no default signal actions.
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGALRM, interrupted)
    signal.alarm(int(1800 + args.rounds * 60 + args.idle * 8))
    try:
        bench.check_tools()
        bench.install()
        bench.start_display()
        print(f"process_bench: Tessaly {bench.program} and the peer under Xvfb {bench.display}, "
              f"tessaly-catalogd on 127.0.0.1:{bench.ports[0]}/{bench.ports[1]}", flush=True)
        if args.only & {"startup", "idle"}:
            print("start-up and idle ...", flush=True)
            bench.startup_and_idle()
        if args.reader:
            print("with a screen reader ...", flush=True)
            bench.reader()
        if "slow" in args.only:
            print("slow peers ...", flush=True)
            bench.slow("slow_list", "--list-rate", SLOW_RATE)
            first = next(a for a in bench.catalog if "推荐安装" in a["type"])
            bench.slow("slow_icon", "--rate", SLOW_RATE, "--rate-only", first["icon"].removeprefix("files/"))
        if "batch" in args.only:
            print("batch pace ...", flush=True)
            bench.batch()
        if "state" in args.only:
            print("start-up with a long-used state database ...", flush=True)
            bench.state()
        bench.report()
        return 0
    except Failure as e:
        print(f"process_bench: {e}", file=sys.stderr)
        bench.report()
        return 1
    except KeyboardInterrupt as e:
        print(f"process_bench: interrupted ({e})", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        bench.cleanup()


if __name__ == "__main__":
    sys.exit(main())
