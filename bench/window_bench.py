#!/usr/bin/env python3
"""Window benchmark: the programs people run, next to the command-line ones, in one run.

  bench/window_bench.py [--runs N] [--algorithm INDEX] [--only qt|win32] [--cold]
                        [--results RESULTS.json]

Qt: the release build's kelvask on a private Xvfb (xcb), driven by xdotool
key presses; Start is pressed with Enter and the time runs from the press
until Start is enabled again, both of which the window probe
(tests/qt/window_probe.cpp, loaded through QT_QPA_GENERIC_PLUGINS) reports
with CLOCK_MONOTONIC times. Next to it, kelvask-cli scan -q (the same scan,
from the shell) on the same directory, timed as a whole process. 20,000 and
200,000 files; during one extra 200,000-file scan the About box is opened
from the keyboard a few times (Alt+H, then A timed until the box's first
paint); the window's peak RSS is read from /proc after the 200,000-file runs.

Win32: kelvask.exe under Wine, driven by control id by drive_kelvask.exe
--time (BM_CLICK on Start until IsWindowEnabled), next to scanrun.exe
started by the same client; 2,000 and 20,000 files.

Every pair of runs starts with all files just read, so both find them in
the page cache; the first pair only warms up. Qt runs alternate which side
goes first; under Wine scanrun.exe goes first. --cold (root, Qt only) drops
the page cache before every run instead, the same alternation: the window
against the command line when nothing is cached, as after a reboot. The
goal, the window within 1.15 times kelvask-cli's time (medians), is printed
met or not; --results adds it to a results file of bench/scan_bench.sh,
whose chart prints it with the others. Needs
build/release with the tests, for the probe (cmake --preset release
-DKELVASK_BUILD_TESTS=ON), for Qt and build/win32 for Win32, and
Xvfb, xdotool and wine. Directories (files of 200 to 8,000 random bytes) and
the Wine prefix are made once under KELVASK_WINDOW_DIR (default
/tmp/kelvask_window_bench).
Prints markdown tables.
"""
import argparse
import contextlib
import json
import os
import random
import re
import select
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(ROOT, "build", "release")
WIN32 = os.path.join(ROOT, "build", "win32")
NAMES = ["CRC-32", "MD5", "RIPEMD-128", "RIPEMD-160", "SHA-1", "SHA-256", "SHA-384", "SHA-512"]


def fixture(base, count):
    directory = os.path.join(base, "files-%d" % count)
    done = directory + ".complete"  # outside the directory: it would be scanned
    if not os.path.exists(done):
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        generator = random.Random(count)
        for i in range(count):
            with open(os.path.join(directory, "f%06d.bin" % i), "wb") as out:
                out.write(generator.randbytes(generator.randint(200, 8000)))
        open(done, "w").close()
    return directory


def drop_caches():
    """Nothing of the files (nor of the command line's program) left in the
    page cache, and nothing dirty to write back during the run."""
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as control:
        control.write("3\n")


def warm(directory):
    """Reads every file, so that each run finds them in the page cache: on
    this machine the cache does not keep them between runs for sure."""
    for entry in os.scandir(directory):
        if entry.is_file(follow_symlinks=False):
            with open(entry.path, "rb") as source:
                while source.read(1 << 20):
                    pass


class Xvfb:
    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
             "-screen", "0", "1024x768x24"], pass_fds=(write,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


class QtWindow:
    """kelvask with the probe in it, keys from xdotool."""

    def __init__(self, directory, display):
        read, write = os.pipe()
        self.env = dict(os.environ, DISPLAY=display)
        env = dict(self.env, QT_QPA_PLATFORM="xcb",
                   QT_PLUGIN_PATH=os.path.join(RELEASE, "probe-plugins"),
                   QT_QPA_GENERIC_PLUGINS="kelvaskprobe", KELVASK_PROBE_FD=str(write))
        self.process = subprocess.Popen([os.path.join(RELEASE, "app", "qt", "kelvask")],
                                        cwd=directory, env=env, pass_fds=(write,),
                                        stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.reports = read
        self.pending = b""

    def keys(self, *names):
        subprocess.run(["xdotool", "key", *names], env=self.env, check=True)

    def wait_for(self, pattern, timeout=600):
        """(time in ns, text) of the next report matching pattern."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                stamp, text = line.decode("utf-8", "replace").split(" ", 1)
                if re.fullmatch(pattern, text):
                    return int(stamp), text
            left = deadline - time.monotonic()
            ready = select.select([self.reports], [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                raise SystemExit("no report %r from the window" % pattern)
            chunk = os.read(self.reports, 65536)
            if not chunk:
                raise SystemExit("the window ended")
            self.pending += chunk

    def start_scan(self):
        """Enter on the focused Start; the key's time in ns."""
        pressed = time.monotonic_ns()
        self.keys("Return")
        return pressed

    def back_to_start(self):
        # Start gave the focus to the edit: Select, combo box, Start.
        self.keys("Tab", "Tab", "Tab")
        self.wait_for(r"focus 5004")

    def scan(self):
        """Seconds from Start pressed to Start enabled again, and from the key
        to the press."""
        keyed = self.start_scan()
        pressed, _ = self.wait_for(r"enabled 5004 0")
        finished, _ = self.wait_for(r"enabled 5004 1")
        self.back_to_start()
        return (finished - pressed) / 1e9, (pressed - keyed) / 1e9

    def peak_rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            return int(re.search(r"VmHWM:\s*(\d+) kB", status.read()).group(1))

    def end(self):
        self.keys("Escape")
        return self.process.wait(30)


SUFFIXES = ["crc32", "md5", "ripemd128", "ripemd160", "sha160", "sha256", "sha384", "sha512"]


def time_cli(directory, algorithm):
    """kelvask-cli scan -q, the shipped command-line program, as a whole process."""
    started = time.monotonic()
    subprocess.run([os.path.join(RELEASE, "app", "cli", "kelvask-cli"), "scan", "-q", "-a",
                    SUFFIXES[algorithm], directory], stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - started


def listing_records(directory, algorithm):
    suffix = SUFFIXES[algorithm]
    with open(os.path.join(directory, "kelvask." + suffix), "rb") as listing:
        return (listing.read().count(b"\r\n") - 4) // 2


def row(label, window, peer):
    return "| %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f |" % (
        label, statistics.median(window), min(window), statistics.median(peer), min(peer),
        statistics.median(window) / statistics.median(peer), min(window) / min(peer))


HEADER = ("| Files | window median [s] | window best [s] | %s median [s] | %s best [s] "
          "| ratio of medians | ratio of bests |\n|---:|---:|---:|---:|---:|---:|---:|")


WITHIN = 1.15  # the window's time over kelvask-cli scan's, at most


def bench_qt(base, display, runs, algorithm, cold, goals):
    print("\n#### Qt window against kelvask-cli scan -q, %s, Xvfb, %s\n" % (
        NAMES[algorithm], "cold: page cache dropped before every run" if cold else "cached"))
    print(HEADER % ("kelvask-cli", "kelvask-cli"))
    notes = []
    key_latencies = []
    for count in (20000, 200000):
        directory = fixture(base, count)
        window = QtWindow(directory, display)
        window.wait_for(r"painted 4848")
        window.keys("Tab", "Tab", "Home", *(["Down"] * algorithm), "Tab")
        window.wait_for(r"focus 5004")
        window_times, peer_times = [], []
        for run in range(runs + 1):
            # Alternate which goes first; the first pair only warms up.
            if not cold:
                warm(directory)
            pair = [("window", window.scan), ("cli", lambda: time_cli(directory, algorithm))]
            results = {}
            for name, measure in pair if run % 2 else pair[::-1]:
                if cold:
                    drop_caches()
                results[name] = measure()
            if listing_records(directory, algorithm) != count:
                raise SystemExit("listing of %s is incomplete" % directory)
            if run > 0:
                window_times.append(results["window"][0])
                key_latencies.append(results["window"][1])
                peer_times.append(results["cli"])
        print(row("{:,}".format(count), window_times, peer_times))
        by_median = statistics.median(window_times) / statistics.median(peer_times)
        by_min = min(window_times) / min(peer_times)
        goals.append({"window": "Qt, {:,} files, {}".format(count, "cold" if cold else "cached"),
                      "at_most": WITHIN, "by_median": round(by_median, 3),
                      "by_min": round(by_min, 3),
                      "met": "yes" if by_median <= WITHIN else
                      "by minimums only" if by_min <= WITHIN else "no"})
        if count == 200000:
            notes.append("peak RSS of the window after the 200,000-file scans: %d MiB"
                         % round(window.peak_rss_kib() / 1024))
            notes.append(about_latency(window))
        code = window.end()
        if code != 0:
            raise SystemExit("the window ended with %s" % code)
    notes.insert(0, "from the Enter key (xdotool started) to Start pressed, not counted above: "
                    "median %.0f ms" % (statistics.median(key_latencies) * 1000))
    print()
    for note in notes:
        print("- " + note)


def about_latency(window):
    """Opens the About box from the keyboard a few times during a scan."""
    window.start_scan()
    window.wait_for(r"enabled 5004 0")
    opened = []
    finished = None

    def next_of(pattern):
        # The scan's end may come first; it is kept, not skipped.
        nonlocal finished
        stamp, text = window.wait_for(pattern + r"|enabled 5004 1")
        if text == "enabled 5004 1":
            finished = stamp
            stamp, text = window.wait_for(pattern)
        return stamp

    while finished is None and len(opened) < 4:
        time.sleep(0.1)
        window.keys("alt+h")
        next_of(r"painted QMenu")
        pressed = time.monotonic_ns()
        window.keys("a")
        opened.append((pressed, next_of(r"painted 6000")))
        window.keys("Return")
        next_of(r"hidden 6000")
    if finished is None:
        finished, _ = window.wait_for(r"enabled 5004 1")
    window.back_to_start()
    latencies = [(painted - pressed) / 1e6 for pressed, painted in opened if painted < finished]
    if not latencies:
        return "About box: the scan ended before it could be opened"
    return ("About box during a 200,000-file scan, from the key A to its first paint: "
            "median %.0f ms, worst %.0f ms (%d times)" % (statistics.median(latencies),
                                                         max(latencies), len(latencies)))


@contextlib.contextmanager
def wine_prefix(base, display):
    """A Wine prefix of its own, kept with the directories (a new one keeps
    Wine busy in the background for a while after wineboot), booted; gives
    its environment and a function from Unix paths to Windows ones, and ends
    its server after."""
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=os.path.join(base, "wine"),
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
    subprocess.run(["wineserver", "-w"], env=env, check=True)

    def windows_path(path):
        return subprocess.run(["winepath", "-w", path], env=env, capture_output=True,
                              text=True, check=True).stdout.strip()

    try:
        yield env, windows_path
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)


def bench_win32(base, display, runs, algorithm):
    print("\n#### kelvask.exe against scanrun.exe under Wine, %s, Xvfb\n" % NAMES[algorithm])
    print(HEADER % ("scanrun.exe", "scanrun.exe"))
    with wine_prefix(base, display) as (env, windows_path):
        for count in (2000, 20000):
            directory = fixture(base, count)
            output = subprocess.run(
                ["wine", os.path.join(WIN32, "tests", "win32", "drive_kelvask.exe"), "--time",
                 windows_path(os.path.join(WIN32, "app", "win32", "kelvask.exe")),
                 windows_path(os.path.join(WIN32, "tools", "scanrun.exe")),
                 windows_path(directory), str(algorithm), str(runs + 1)],
                env=env, capture_output=True, text=True, check=True,
                stdin=subprocess.DEVNULL).stdout
            times = {"window": [], "scanrun": []}
            for line in output.replace("\r", "").splitlines():
                fields = line.split()
                times[fields[0]].append(float(fields[1]))
                if fields[0] == "window" and int(fields[2]) != count + 4:
                    raise SystemExit("the window's log has %s lines" % fields[2])
            print(row("{:,}".format(count), times["window"][1:], times["scanrun"][1:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--algorithm", type=int, default=5, choices=range(8))
    parser.add_argument("--only", choices=("qt", "win32"))
    parser.add_argument("--cold", action="store_true",
                        help="drop the page cache before every run (root; Qt only)")
    parser.add_argument("--results", help="a results file of bench/scan_bench.sh to add the "
                        "goals to")
    arguments = parser.parse_args()
    if arguments.cold:
        if not os.access("/proc/sys/vm/drop_caches", os.W_OK):
            raise SystemExit("--cold drops the page cache, which needs root")
        if arguments.only != "qt":
            print("--cold: the Windows program runs all its scans in one Wine client, with no "
                  "moment between them to drop the cache; Qt only")
            arguments.only = "qt"
    if arguments.only != "win32" and not os.path.isdir(os.path.join(RELEASE, "probe-plugins")):
        raise SystemExit("the window probe is built with the tests: cmake --preset release "
                         "-DKELVASK_BUILD_TESTS=ON && cmake --build build/release")
    base = os.environ.get("KELVASK_WINDOW_DIR", "/tmp/kelvask_window_bench")
    os.makedirs(base, exist_ok=True)
    xvfb = Xvfb()
    goals = []
    try:
        if arguments.only != "win32":
            bench_qt(base, xvfb.display, arguments.runs, arguments.algorithm, arguments.cold,
                     goals)
        if arguments.only != "qt":
            bench_win32(base, xvfb.display, arguments.runs, arguments.algorithm)
    finally:
        xvfb.stop()
    if goals:
        print("\n#### Goals: the window within %.2f times kelvask-cli scan's time\n" % WITHIN)
        print("| Window | By medians | By minimums | Met |\n|:---|---:|---:|:---|")
        for goal in goals:
            print("| %s | %.2f | %.2f | %s |" % (goal["window"], goal["by_median"],
                                                 goal["by_min"], goal["met"]))
    if arguments.results:
        with open(arguments.results) as source:
            data = json.load(source)
        names = {goal["window"] for goal in goals}
        data["goals"] = [g for g in data.get("goals", []) if g.get("window") not in names] + goals
        with open(arguments.results, "w") as out:
            json.dump(data, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
