#!/usr/bin/env python3
"""Check window benchmark: kelvask-check against kelvask-cli check, in one run.

  bench/check_window_bench.py [--runs N] [--counts 20000,200000] [--only qt|win32]
                              [--build DIR]

Both are timed from outside, as whole runs on the same SHA-256 listing of a
directory of N files (200 to 8,000 random bytes each, as the window
benchmark's, made once under KELVASK_WINDOW_DIR/check, default
/tmp/kelvask_window_bench/check, with the listing written by kelvask-cli
scan):

Qt: kelvask-check LISTING on a private Xvfb (xcb), from the process's start
until its title gives the verdict, which the window probe
(tests/qt/window_probe.cpp, loaded through QT_QPA_GENERIC_PLUGINS) reports
with its CLOCK_MONOTONIC time; Escape then ends it. kelvask-cli check
LISTING, its lines to /dev/null, timed as a whole process. Needs a build with
the tests, for the probe (cmake --preset release -DKELVASK_BUILD_TESTS=ON;
--build names another, default build/release).

Win32: kelvask-check.exe and kelvask-cli.exe check under Wine, both started
and timed by drive_kelvask_check.exe --time (the window until its title gives
the verdict); needs build/win32. The counts are those of --win32-counts
(default 20000).

Every pair of runs starts with all files just read, so both find them in the
page cache; the first pair only warms up. Qt runs alternate which side goes
first. The target: the window within 1.15 times the command line's time.
Prints markdown tables.
"""
import argparse
import os
import re
import select
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import ROOT, WIN32, Xvfb, fixture, row, warm, wine_prefix  # noqa: E402

HEADER = ("| Records | window median [s] | window best [s] | %s median [s] | %s best [s] "
          "| ratio of medians | ratio of bests |\n|---:|---:|---:|---:|---:|---:|---:|")


def listing_of(base, count, cli):
    """A directory of count files with its SHA-256 listing, written by
    kelvask-cli once. Directories of their own: the window benchmark's scans
    would take a listing left in theirs for one more file."""
    directory = fixture(os.path.join(base, "check"), count)
    listing = os.path.join(directory, "kelvask.sha256")
    done = directory + ".listed"  # outside the directory: it would be listed
    if not os.path.exists(done):
        subprocess.run([cli, "scan", "-q", "-a", "sha256", directory], check=True,
                       stdin=subprocess.DEVNULL)
        open(done, "w").close()
    return listing


class CheckWindow:
    """kelvask-check on one listing, with the probe in it."""

    def __init__(self, program, plugins, listing, display):
        read, write = os.pipe()
        command_read, command_write = os.pipe()
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_PLUGIN_PATH=plugins,
                   QT_QPA_GENERIC_PLUGINS="kelvaskprobe", KELVASK_PROBE_FD=str(write),
                   KELVASK_PROBE_INPUT_FD=str(command_read))
        self.started = time.monotonic_ns()
        self.process = subprocess.Popen([program, listing], env=env,
                                        pass_fds=(write, command_read),
                                        stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        os.close(command_read)
        self.reports = read
        self.commands = command_write
        self.pending = b""

    def wait_for(self, pattern, timeout=900):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                stamp, text = line.decode("utf-8", "replace").split(" ", 1)
                match = re.fullmatch(pattern, text)
                if match:
                    return int(stamp), match
            left = deadline - time.monotonic()
            ready = select.select([self.reports], [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                raise SystemExit("no report %r from the window" % pattern)
            chunk = os.read(self.reports, 65536)
            if not chunk:
                raise SystemExit("the window ended")
            self.pending += chunk

    def end(self):
        os.write(self.commands, b"key Escape\n")
        code = self.process.wait(60)
        os.close(self.reports)
        os.close(self.commands)
        return code


def time_window(program, plugins, listing, display):
    """Seconds from the start to the verdict, and the verdict."""
    window = CheckWindow(program, plugins, listing, display)
    stamp, match = window.wait_for(r"title 4850 (?!Checking\.\.\.)(.*) - kelvask\.sha256 - "
                                   r"Kelvask check")
    code = window.end()
    if code != 0:
        raise SystemExit("the window ended with %s: %s" % (code, match.group(1)))
    return (stamp - window.started) / 1e9, match.group(1)


def time_cli(cli, listing):
    started = time.monotonic()
    result = subprocess.run([cli, "check", listing], stdout=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise SystemExit("kelvask-cli check ended with %d" % result.returncode)
    return time.monotonic() - started


def bench_qt(base, build, display, runs, counts):
    program = os.path.join(build, "app", "qt", "kelvask-check")
    cli = os.path.join(build, "app", "cli", "kelvask-cli")
    plugins = os.path.join(build, "probe-plugins")
    print("\n#### Qt kelvask-check against kelvask-cli check, SHA-256, Xvfb\n")
    print(HEADER % ("kelvask-cli", "kelvask-cli"))
    for count in counts:
        listing = listing_of(base, count, cli)
        directory = os.path.dirname(listing)
        window_times, cli_times = [], []
        for run in range(runs + 1):
            warm(directory)
            pair = [("window", lambda: time_window(program, plugins, listing, display)[0]),
                    ("cli", lambda: time_cli(cli, listing))]
            results = dict((name, measure()) for name, measure in (pair if run % 2 else pair[::-1]))
            if run > 0:
                window_times.append(results["window"])
                cli_times.append(results["cli"])
        print(row("{:,}".format(count), window_times, cli_times))


def bench_win32(base, build, display, runs, counts):
    print("\n#### kelvask-check.exe against kelvask-cli.exe check under Wine, SHA-256, Xvfb\n")
    print(HEADER % ("kelvask-cli.exe", "kelvask-cli.exe"))
    with wine_prefix(base, display) as (env, windows_path):
        for count in counts:
            listing = listing_of(base, count, os.path.join(build, "app", "cli", "kelvask-cli"))
            output = subprocess.run(
                ["wine", os.path.join(WIN32, "tests", "win32", "drive_kelvask_check.exe"),
                 "--time", windows_path(os.path.join(WIN32, "app", "win32", "kelvask-check.exe")),
                 windows_path(os.path.join(WIN32, "app", "cli", "kelvask-cli.exe")),
                 windows_path(listing), str(runs + 1)],
                env=env, capture_output=True, text=True, check=True,
                stdin=subprocess.DEVNULL).stdout
            times = {"window": [], "cli": []}
            for line in output.replace("\r", "").splitlines():
                fields = line.split(" ", 2)
                times[fields[0]].append(float(fields[1]))
                if fields[0] == "cli" and fields[2] != "0":
                    raise SystemExit("kelvask-cli.exe check ended with %s" % fields[2])
                if fields[0] == "window" and not fields[2].startswith("All "):
                    raise SystemExit("the window's verdict: %s" % fields[2])
            print(row("{:,}".format(count), times["window"][1:], times["cli"][1:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--counts", default="20000,200000")
    parser.add_argument("--win32-counts", default="20000")
    parser.add_argument("--only", choices=("qt", "win32"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    arguments = parser.parse_args()
    if arguments.only != "win32" and not os.path.isdir(os.path.join(arguments.build,
                                                                    "probe-plugins")):
        raise SystemExit("the window probe is built with the tests: cmake --preset release "
                         "-DKELVASK_BUILD_TESTS=ON && cmake --build build/release")
    base = os.environ.get("KELVASK_WINDOW_DIR", "/tmp/kelvask_window_bench")
    os.makedirs(base, exist_ok=True)
    xvfb = Xvfb()
    try:
        if arguments.only != "win32":
            bench_qt(base, arguments.build, xvfb.display, arguments.runs,
                     [int(count) for count in arguments.counts.split(",")])
        if arguments.only != "qt":
            bench_win32(base, arguments.build, xvfb.display, arguments.runs,
                        [int(count) for count in arguments.win32_counts.split(",")])
    finally:
        xvfb.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
