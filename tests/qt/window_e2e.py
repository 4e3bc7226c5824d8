#!/usr/bin/env python3
"""The real Qt program, driven by keyboard alone through the window probe.

  window_e2e.py KELVASK PROBE_PLUGIN_DIR

Runs kelvask on the offscreen platform with a fresh, empty home, and checks:
the command line is not Qt's to read (-reverse), a scan with each of the
eight algorithms chosen and started from the keyboard (Enter on the focused
Start) writes the right listing, Select and About open and close from the
keyboard, Escape during a scan ends the program with exit code 0, and nothing
is written outside the scanned directories. Digests come from Python's
hashlib and zlib and the RIPEMD of tests/win32/check_listings.py.
Prints "ok - ..." / "not ok - ..." lines; exits 1 on any failure.
"""
import os
import re
import select
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win32"))
from check_listings import ALGORITHMS  # noqa: E402

HEADER = re.compile(rb"//\r\n// This file was created by kelvask v1\.50\r\n"
                    rb"// \(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\)\r\n//\r\n")
TIMING = re.compile(r"\*{10} Computation time : \d+\.\d{3} seconds")

failures = 0


def check(passed, what, detail=""):
    global failures
    if not passed:
        failures += 1
    print(("ok - " if passed else "not ok - ") + what + ("" if passed or not detail else ": " + detail))
    sys.stdout.flush()


class Window:
    """The program with the probe in it: reports come in, keys go out."""

    def __init__(self, program, plugins, cwd, env, arguments=()):
        report_read, report_write = os.pipe()
        command_read, command_write = os.pipe()
        env = dict(env, QT_QPA_PLATFORM="offscreen", QT_PLUGIN_PATH=plugins,
                   QT_QPA_GENERIC_PLUGINS="kelvaskprobe", KELVASK_PROBE_FD=str(report_write),
                   KELVASK_PROBE_INPUT_FD=str(command_read))
        self.process = subprocess.Popen([program, *arguments], cwd=cwd, env=env,
                                        pass_fds=(report_write, command_read),
                                        stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(report_write)
        os.close(command_read)
        self.reports = report_read
        self.commands = command_write
        self.pending = b""

    def send(self, *commands):
        for command in commands:
            os.write(self.commands, (command + "\n").encode())

    def keys(self, *names):
        self.send(*("key " + name for name in names))

    def wait_for(self, pattern, timeout=60):
        """The first report matching pattern (a regular expression), or None."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                # Reports start with their time; the lines of "lines" do not.
                text = re.sub(r"^\d+ ", "", line.decode("utf-8", "replace"))
                if re.fullmatch(pattern, text):
                    return text
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.reports], [], [], left)
            if ready:
                chunk = os.read(self.reports, 65536)
                if not chunk:
                    return None
                self.pending += chunk

    def listed(self, command):
        """The lines the probe answers a listing command with ("lines" for
        the log, "lines ID" for another list, "clipboard"); None if none."""
        self.send(command)
        head = self.wait_for(r"%s \d+" % command.split()[0])
        if head is None:
            return None
        return [self.wait_for(r"line .*")[5:] for _ in range(int(head.split()[1]))]

    def log(self):
        return self.listed("lines")

    def kill(self):
        """Ends the program if it still runs."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def scan(self):
        """Presses the focused Start with Enter; True once Start is back."""
        self.keys("Return")
        return (self.wait_for(r"enabled 5004 0", 20) is not None and
                self.wait_for(r"enabled 5004 1", 120) is not None)


def prepare(root):
    scan = os.path.join(root, "scan")
    os.makedirs(os.path.join(scan, "sub"))
    files = {"abc": b"abc", "empty": b"", ".hidden": b"dot file", "..x": b"two dots",
             "big.bin": os.urandom(256 * 1024 + 13)}
    for size in (55, 56, 63, 64, 111, 112, 127, 128, 129):
        files["bound-%03d" % size] = os.urandom(size)
    for name, data in files.items():
        with open(os.path.join(scan, name), "wb") as out:
            out.write(data)
    os.mkfifo(os.path.join(scan, "pipe"))

    long = os.path.join(root, "long")
    os.makedirs(long)
    for i in range(3000):
        with open(os.path.join(long, "f%04d" % i), "wb") as out:
            out.write(os.urandom(1000))
    with open(os.path.join(long, "zero"), "wb") as out:
        out.truncate(256 * 1024 * 1024)
    return scan, long


def check_scan(scan, index, log):
    listing_name, digest = ALGORITHMS[index]
    what = "keyboard scan with %s" % listing_name
    expected = {}
    for name in os.listdir(scan):
        path = os.path.join(scan, name)
        if name != listing_name and stat.S_ISREG(os.lstat(path).st_mode):
            with open(path, "rb") as source:
                expected[name.encode()] = digest(source.read()).encode()
    with open(os.path.join(scan, listing_name), "rb") as source:
        listing = source.read()
    header = HEADER.match(listing)
    check(header is not None, what + ": header", repr(listing[:80]))
    lines = listing[header.end():].split(b"\r\n") if header else [b""]
    records = list(zip(lines[0:-1:2], lines[1:-1:2]))
    check(lines[-1] == b"" and dict(records) == expected and len(records) == len(expected),
          what + ": a record with the right digest for every file",
          "got %r" % records[:4])

    log = log or []
    names = [name.decode() for name, _ in records]
    check(log[:1] == ["********** Computing..."] and log[-2:-1] == ["********** Done :)"] and
          TIMING.fullmatch(log[-1] if log else "") is not None and
          [line[9:] for line in log if line.startswith("adding...")] == names and
          sorted(log[1:-2]) == sorted(["adding..." + n for n in names] +
                                      ["fail..." + listing_name, "fail...pipe",
                                       "skip directory...sub"]),
          what + ": progress log", repr(log[:6]))


def drive(window, scan, long):
    shown = window.wait_for(r"shown 4848 .*")
    check(shown is not None and shown.split()[2] == "ltr",
          "the window ignores its command line (-reverse)", str(shown))
    window.wait_for(r"painted 4848")

    # The edit has the focus; Tab goes Select, combo box, Start.
    for index in range(len(ALGORITHMS)):
        window.keys("Tab", "Tab", "Home", *(["Down"] * index), "Tab")
        window.wait_for(r"focus 5004", 20)
        finished = window.scan()
        check(finished, "Start pressed with Enter scans with %s" % ALGORITHMS[index][0])
        if finished:
            check_scan(scan, index, window.log())

    window.keys("Tab", "Return")
    check(window.wait_for(r"shown folderBrowser .*", 20) is not None,
          "Enter on Select opens the folder browser")
    window.keys("Escape")
    check(window.wait_for(r"hidden folderBrowser", 20) is not None,
          "Escape closes the folder browser")
    window.keys("Alt+H", "A")
    check(window.wait_for(r"shown 6000 \w+ About\.\.\.", 20) is not None,
          "Alt+H, A opens the About box")
    window.keys("Return")
    check(window.wait_for(r"hidden 6000", 20) is not None, "Enter closes the About box")

    window.keys("Shift+Tab")
    window.wait_for(r"focus 5000", 20)
    window.keys("Ctrl+A")
    window.send("text " + long)
    window.keys("Tab", "Tab", "End", "Tab")
    window.wait_for(r"focus 5004", 20)
    window.keys("Return")
    started = window.wait_for(r"enabled 5004 0", 20) is not None
    deadline = time.monotonic() + 20
    while started and len(window.log() or []) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    check(started and len(window.log() or []) >= 2, "a long scan starts")
    window.keys("Escape")
    try:
        code = window.process.wait(30)
    except subprocess.TimeoutExpired:
        window.process.kill()
        code = "still running"
    check(code == 0, "Escape during a scan ends the program with exit code 0", str(code))
    try:
        with open(os.path.join(long, ALGORITHMS[-1][0]), "rb") as source:
            kept = source.read()
    except OSError:
        kept = b""
    check(HEADER.match(kept) is not None, "the listing cut short keeps what was written",
          repr(kept[:80]))


def main():
    program, plugins = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="kelvask-window-") as root:
        scan, long = prepare(root)
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        temp = os.path.join(root, "tmp")
        for directory in (home, runtime, temp):
            os.makedirs(directory, mode=0o700)
        env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, TMPDIR=temp)

        window = Window(program, plugins, scan, env, ["-reverse"])
        try:
            drive(window, scan, long)
        finally:
            window.kill()
        written = [os.path.join(base, name) for top in (home, runtime, temp)
                   for base, dirs, files in os.walk(top) for name in dirs + files]
        check(not written, "nothing written outside the scanned directories", " ".join(written))
    return 1 if failures else 0



if __name__ == "__main__":
    sys.exit(main())
