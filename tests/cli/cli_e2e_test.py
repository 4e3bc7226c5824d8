#!/usr/bin/env python3
"""kelvask-cli as users run it: whole processes on real directories.

  KELVASK_CLI=path/to/kelvask-cli cli_e2e_test.py [GROUP]

GROUP is Scan, Check, Export, Digest, Tree or Interface (default: all). The round
trips need coreutils and rhash.
"""
import fcntl
import hashlib
import json
import os
import pty
import random
import re
import resource
import select
import signal
import shutil
import subprocess
import sys
import tempfile
import time
import tty
import unittest
import zlib

CLI = os.environ.get("KELVASK_CLI", "")
HEADER = re.compile(rb"//\r\n// This file was created by kelvask v1\.50\r\n"
                    rb"// \(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\)\r\n//\r\n")


def run(*args, cwd=None, timeout=60, **kwargs):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, timeout=timeout, **kwargs)


def lines(data):
    return data.decode("utf-8", "surrogateescape").splitlines()


def write(path, data=b""):
    with open(path, "wb") as out:
        out.write(data)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def records(listing):
    """(name, digest) pairs of a well-formed listing, in order."""
    body = HEADER.match(listing)
    assert body is not None, listing[:100]
    parts = listing[body.end():].split(b"\r\n")
    assert parts[-1] == b""
    parts = parts[:-1]
    return [(parts[i].decode("utf-8", "surrogateescape"), parts[i + 1].decode())
            for i in range(0, len(parts), 2)]


def listing_bytes(header, pairs):
    return header + b"".join(name.encode("utf-8", "surrogateescape") + b"\r\n" +
                             digest.encode() + b"\r\n" for name, digest in pairs)


def display(name, progress_line=False):
    """How names are shown: as they are unless they hold a backslash or a
    control character (C0, DEL, C1 as a bare byte or in UTF-8); then begun by
    a backslash, with coreutils' escapes, and \\xHH for each byte of other
    controls. A scan's progress line is escaped for a control character only."""
    data = name.encode("utf-8", "surrogateescape")

    def control_at(i):
        if data[i] < 0x20 or data[i] == 0x7F or 0x80 <= data[i] <= 0x9F:
            return 1
        return 2 if data[i] == 0xC2 and data[i + 1:i + 2] and 0x80 <= data[i + 1] <= 0x9F else 0

    if not any(control_at(i) for i in range(len(data))) and (progress_line or b"\\" not in data):
        return name
    out, i = b"\\", 0
    while i < len(data):
        escape = {0x5C: b"\\\\", 0x0A: b"\\n", 0x0D: b"\\r"}.get(data[i])
        length = 1 if escape else control_at(i)
        if escape:
            out += escape
        elif length:
            out += b"".join(b"\\x%02X" % byte for byte in data[i:i + length])
        else:
            out += data[i:i + 1]
            length = 1
        i += length
    return out.decode("utf-8", "surrogateescape")


def verdict_name(name):
    """A name in check's verdict lines into a file or a pipe, as coreutils'
    checkers write it: byte for byte, unless it holds an LF; then begun by a
    backslash, with \\\\, \\n and \\r."""
    if "\n" not in name:
        return name
    return "\\" + name.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


def on_terminal(args, stream="stderr", cwd=None):
    """Runs with standard error, or standard output, on a pseudo-terminal
    (the other to nowhere); returns what it showed there and the exit
    status."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # the bytes as written: no CR added before LF
    streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, stream: slave}
    process = subprocess.Popen([CLI, *args], cwd=cwd, **streams)
    os.close(slave)
    shown = b""
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    return shown, process.wait(timeout=30)


def snapshot(root):
    """Every entry under root with its bytes and modification time."""
    state = {}
    for directory, subdirectories, files in os.walk(root):
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            content = read(path) if os.path.isfile(path) and not os.path.islink(path) else None
            state[os.path.relpath(path, root)] = (info.st_mode, info.st_mtime_ns, content)
    return state


def peak_rss_kib(args):
    """Peak resident size of one kelvask-cli run, from its own rusage."""
    process = subprocess.Popen([CLI, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss, process.returncode


class Fixture(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kelvask-cli-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def make(self, name, files):
        """A directory with files {relative name: bytes}; bytes None makes a
        sub-directory."""
        directory = os.path.join(self.root, name)
        os.makedirs(directory)
        for relative, data in files.items():
            path = os.path.join(directory, relative)
            if data is None:
                os.makedirs(path)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                write(path, data)
        return directory

    def scan(self, directory, *options):
        result = run("scan", "-q", *options, directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")
        return result


# Names that coreutils' lines treat each in its own way.
AWKWARD = {"tab\tx": b"1", "cr\rx": b"2", "lf\nx": b"3", "back\\slash": b"4",
           "every\\one\r\nof\tthem": b"5", "plain": b"6"}

PLAIN_FILES = {"abc": b"abc", "empty": b"", "with space": b"two words", "-dash": b"dash",
               "caf\u00e9": "\u00e9t\u00e9".encode(), ".hidden": b"dot",
               "big": random.Random(1).randbytes(300 * 1024 + 7), "sub": None}


class Scan(Fixture):
    def test_exit_status_and_the_cause_of_a_stop(self):
        """The scan's own line on standard output; on standard error the path
        and the system's cause, for the listing or the directory itself, and
        for a sub-directory of -r."""
        def fifo(directory):
            os.mkfifo(os.path.join(directory, "pipe"))

        def listing_is_a_directory(directory):
            os.mkdir(os.path.join(directory, "kelvask.crc32"))

        def listing_is_a_fifo(directory):
            os.mkfifo(os.path.join(directory, "kelvask.crc32"))

        def second_listing_is_a_directory(directory):
            os.mkdir(os.path.join(directory, "kelvask.md5"))

        def sub_listing_is_a_directory(directory):
            os.makedirs(os.path.join(directory, "sub", "kelvask.crc32"))

        def not_searchable_above(directory):
            os.mkdir(os.path.join(directory, "inner"))
            os.chmod(directory, 0o666)

        def mode(bits, under=""):
            def change(directory):
                if under:
                    os.chmod(directory, 0o777)
                    os.makedirs(os.path.join(directory, under))
                os.chmod(os.path.join(directory, under), bits)
            return change

        create = "ERROR : Can't create output file, aborted"
        unreadable = "ERROR : Can't read directory, aborted"
        # (what, change, target, options, status, line (None: standard output
        #  empty), stderr after "kelvask-cli: D", file size limit, as a user
        #  without our rights)
        cases = [
            ("every file added", None, "", [], 0, "adding...abc", None, None, False),
            ("a FIFO cannot be read", fifo, "", [], 1, "fail...pipe", "/pipe: not a regular file",
             None, False),
            ("a directory at the listing's name", listing_is_a_directory, "", [], 2, create,
             "/kelvask.crc32: Is a directory", None, False),
            ("a FIFO at the listing's name", listing_is_a_fifo, "", [], 2, create,
             "/kelvask.crc32: File exists", None, False),
            # Nothing to scan: the cause alone.
            ("no such directory", None, "/missing", [], 2, None,
             "/missing: No such file or directory", None, False),
            ("-r: no such directory", None, "/missing", ["-r"], 2, None,
             "/missing: No such file or directory", None, False),
            ("a file given as directory", None, "/abc", [], 2, None, "/abc: Not a directory",
             None, False),
            ("a FIFO given as directory", fifo, "/pipe", [], 2, None, "/pipe: Not a directory",
             None, False),
            ("a path through a file", None, "/abc/x", ["-r"], 2, None,
             "/abc/x: Not a directory", None, False),
            ("a directory on the way that cannot be searched", not_searchable_above, "/inner",
             [], 2, create, "/inner: Permission denied", None, True),
            ("a directory without write permission", mode(0o555), "", [], 2, create,
             "/kelvask.crc32: Permission denied", None, True),
            ("a directory that cannot be read", mode(0o333), "", [], 2, unreadable,
             ": Permission denied", None, True),
            ("listing cannot be written", None, "", [], 2,
             "ERROR : Can't write output file, aborted", "/kelvask.crc32: File too large", 100,
             False),
            # Several listings: the one that failed is named.
            ("a directory at the second listing's name", second_listing_is_a_directory, "",
             ["-a", "crc32,md5"], 2, create, "/kelvask.md5: Is a directory", None, False),
            ("the second listing cannot be written", None, "", ["-a", "crc32,md5"], 2,
             "ERROR : Can't write output file, aborted", "/kelvask.md5: File too large", 100,
             False),
            ("-r: a sub-directory's listing cannot be created", sub_listing_is_a_directory, "",
             ["-r"], 2, create, "/sub/kelvask.crc32: Is a directory", None, False),
            ("-r: a sub-directory that cannot be read", mode(0o333, "sub"), "", ["-r"], 2,
             unreadable, "/sub: Permission denied", None, True),
        ]
        # Whoever runs the tests: root is refused nothing, so it scans as nobody,
        # from a copy nobody may run wherever the build is.
        as_root = os.geteuid() == 0
        os.chmod(self.root, 0o755)
        unprivileged_cli = os.path.join(self.root, "kelvask-cli")
        shutil.copy(CLI, unprivileged_cli)
        for index, (what, change, target, options, status, line, error, size_limit,
                    unprivileged) in enumerate(cases):
            with self.subTest(what):
                directory = self.make("d%d" % index, {"abc": b"abc", "b": b"b" * 5000})
                if change is not None:
                    change(directory)

                def limit(size=size_limit):
                    if size is not None:
                        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

                as_nobody = unprivileged and as_root
                user = {"user": 65534, "group": 65534, "extra_groups": []} if as_nobody else {}
                program = unprivileged_cli if as_nobody else CLI
                try:
                    result = subprocess.run([program, "scan", *options, directory + target],
                                            capture_output=True, timeout=60, preexec_fn=limit,
                                            **user)
                finally:
                    for place, _, _ in os.walk(directory):
                        os.chmod(place, 0o755)
                self.assertEqual(result.returncode, status, result.stdout)
                if line is None:
                    self.assertEqual(result.stdout, b"")
                else:
                    self.assertIn(line, lines(result.stdout))
                expected = b"" if error is None else \
                    b"kelvask-cli: " + (directory + error).encode() + b"\n"
                self.assertEqual(result.stderr, expected)

    def test_progress_lines_and_quiet(self):
        directory = self.make("d", {"abc": b"abc", "sub": None})
        result = run("scan", "-a", "sha256", directory)
        self.assertEqual(result.returncode, 0)
        out = lines(result.stdout)
        self.assertEqual(out[0], "********** Computing...")
        self.assertEqual(sorted(out[1:-2]),
                         ["adding...abc", "fail...kelvask.sha256", "skip directory...sub"])
        self.assertEqual(out[-2], "********** Done :)")
        self.assertRegex(out[-1], r"^\*{10} Computation time : \d+\.\d{3} seconds$")
        os.remove(os.path.join(directory, "kelvask.sha256"))
        quiet = run("scan", "-q", "-a", "sha256", directory)
        self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, b"", b""))
        self.assertEqual(records(read(os.path.join(directory, "kelvask.sha256"))),
                         [("abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")])

    def test_algorithm_names_and_default(self):
        directory = self.make("d", {"abc": b"abc"})
        for option, listing, digest in [
                ([], "kelvask.crc32", "352441C2"),
                (["-a", "sha1"], "kelvask.sha160", "A9993E364706816ABA3E25717850C26C9CD0D89D"),
                (["--algorithm=SHA160"], "kelvask.sha160", "A9993E364706816ABA3E25717850C26C9CD0D89D"),
                (["-aMD5"], "kelvask.md5", "900150983CD24FB0D6963F7D28E17F72"),
                (["-a", "ripemd128"], "kelvask.ripemd128", "C14A12199C66E4BA84636B0F69144C77")]:
            with self.subTest(option):
                self.scan(directory, *option)
                path = os.path.join(directory, listing)
                self.assertEqual(records(read(path)), [("abc", digest)])
                os.remove(path)

    def test_full_path_and_trailing_separator(self):
        directory = self.make("d", {"abc": b"abc"})
        self.scan(directory + "/", "--full-path")
        self.assertEqual(records(read(os.path.join(directory, "kelvask.crc32"))),
                         [(directory + "/abc", "352441C2")])

    def test_the_listing_is_the_same_at_every_descriptor_limit_and_worker_count(self):
        """Inputs held open follow the process's descriptor limit: an open
        refused for want of one waits and is tried again, never a fail...
        line, and the listing is the one a single worker writes."""
        generator = random.Random(9)
        files = {"big%03d" % i: generator.randbytes(generator.randint(70 << 10, 160 << 10))
                 for i in range(120)}
        files.update({"small%03d" % i: generator.randbytes(generator.randint(0, 4000))
                      for i in range(60)})
        directory = self.make("descriptors", files)
        self.scan(directory, "-j", "1", "-a", "md5")
        reference = records(read(os.path.join(directory, "kelvask.md5")))
        self.assertEqual(len(reference), len(files))

        def limited(count):
            return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))

        for limit in (16, 20, 32, 64):
            for workers in (1, 2, 8, 16):
                with self.subTest(limit=limit, workers=workers):
                    result = subprocess.run([CLI, "scan", "-q", "-j", str(workers), "-a", "md5",
                                             directory], capture_output=True, timeout=120,
                                            preexec_fn=limited(limit))
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(records(read(os.path.join(directory, "kelvask.md5"))),
                                     reference)

    def test_recursive_scan_is_depth_first_and_does_not_follow_links(self):
        outside = self.make("outside", {"o": b"o"})
        directory = self.make("d", {"top": b"t", "x/in-x": b"x", "x/deep/in-deep": b"d",
                                    "y/in-y": b"y", "y/fifo-dir": None})
        os.symlink(outside, os.path.join(directory, "link"))
        os.mkfifo(os.path.join(directory, "y", "pipe"))
        result = run("scan", "-r", "-a", "md5", directory)
        self.assertEqual(result.returncode, 1, "the FIFO in y fails")
        headings = [line[:-1] for line in lines(result.stdout) if line.endswith(":")]
        self.assertEqual(sorted(headings), sorted([directory] + [
            os.path.join(directory, p) for p in ["x", "x/deep", "y", "y/fifo-dir"]]))
        self.assertEqual(headings[0], directory)
        # Depth first: each directory follows its parent or a sibling's subtree.
        for before, after in zip(headings, headings[1:]):
            self.assertTrue(before.startswith(os.path.dirname(after)), (before, after))
        expected = {"": ["top"], "x": ["in-x"], "x/deep": ["in-deep"], "y": ["in-y"],
                    "y/fifo-dir": []}
        for relative, names in expected.items():
            listing = read(os.path.join(directory, relative, "kelvask.md5"))
            self.assertEqual(sorted(name for name, _ in records(listing)), names)
        self.assertFalse(os.path.exists(os.path.join(outside, "kelvask.md5")))
        self.assertIn("skip directory...link", lines(result.stdout))

    def test_recursive_scan_is_one_scan_whatever_the_descriptors_and_workers(self):
        """Directories go through one scan, several in flight: every
        directory's lines and listings are those of one worker, in the walk's
        order, also when the descriptor limit leaves room for few of them."""
        generator = random.Random(4)
        files = {}
        for a in range(6):
            for b in range(8):
                for i in range(3):
                    size = generator.choice([0, 300, 5000, 90 << 10])
                    files["d%d/e%d/f%d" % (a, b, i)] = generator.randbytes(size)
            files["d%d/top" % a] = b"t"
        directory = self.make("many", files)
        algorithms = ["-a", "md5,sha256,crc32"]

        def outcome(*args, preexec_fn=None):
            result = subprocess.run([CLI, "scan", "-r", *args, *algorithms, directory],
                                    capture_output=True, timeout=120, preexec_fn=preexec_fn)
            listings = {}
            for top, _, names in os.walk(directory):
                for name in names:
                    if name.startswith("kelvask."):
                        listings[os.path.join(top, name)] = records(read(os.path.join(top, name)))
            shown = [line for line in lines(result.stdout) if "Computation time" not in line]
            return result.returncode, result.stderr, shown, listings

        reference = outcome("-j", "1")
        self.assertEqual(reference[:2], (0, b""))
        self.assertEqual(len(reference[3]), 3 * (1 + 6 + 6 * 8))
        for limit in (16, 24):
            for workers in ("2", "8"):
                with self.subTest(limit=limit, workers=workers):
                    self.assertEqual(outcome("-j", workers, preexec_fn=lambda: resource.setrlimit(
                        resource.RLIMIT_NOFILE, (limit, limit))), reference)

    def test_recursive_scan_names_a_directory_too_long_and_goes_on(self):
        """A directory whose path outgrows a listing's directory is named, it
        and what lies below it left out; its parent and the rest are scanned."""
        directory = self.make("long", {"top": b"t", "other/w": b"w"})
        near = os.path.join(directory, "n" * (250 - len(directory)))
        beyond = os.path.join(near, "b" * 12)
        for place, name in ((near, "x"), (beyond, "y"), (os.path.join(beyond, "deeper"), "z")):
            os.makedirs(place, exist_ok=True)
            with open(os.path.join(place, name), "wb") as file:
                file.write(name.encode())
        result = run("scan", "-r", "-a", "md5", directory)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, b"kelvask-cli: " + beyond.encode() +
                         b": directory name longer than 258 bytes\n")
        for place, names in ((directory, ["top"]), (near, ["x"]),
                             (os.path.join(directory, "other"), ["w"])):
            listing = read(os.path.join(place, "kelvask.md5"))
            self.assertEqual(sorted(name for name, _ in records(listing)), names)
        for place, _, names in os.walk(beyond):
            self.assertNotIn("kelvask.md5", names, place)

    def test_hostile_names_are_shown_escaped(self):
        # ESC ] retitles a terminal, CSI (bare and in UTF-8) drives it, an LF
        # would forge a progress line; a backslash would pass for an escape.
        names = ["title\x1b]0;owned\x07", "csi \udc9b2J", "utf8 csi \x9b2J",
                 "forged\n********** Done :)", "tab\tbell\x07", "\\real\\x1B",
                 "real\x1b"]
        directory = self.make("d", {name: b"x" for name in names})
        os.makedirs(os.path.join(directory, "sub\x1b[2J"))
        result = run("scan", "-r", "-a", "md5", directory)
        self.assertEqual(result.returncode, 1, "the name with an LF fails")
        for control in (b"\x1b", b"\x07", b"\x9b", b"\t"):
            self.assertNotIn(control, result.stdout)
        out = lines(result.stdout)
        self.assertEqual(out.count("********** Done :)"), 2)
        for name in names:
            line = ("fail..." if "\n" in name else "adding...") + name
            self.assertIn(display(line, progress_line=True), out)
        self.assertIn("adding...\\real\\x1B", out, "not escaped for a backslash")
        self.assertIn(display(os.path.join(directory, "sub\x1b[2J")) + ":", out)
        # The listing keeps the bytes; check shows them escaped on a terminal
        # too (into a pipe it writes them as coreutils does).
        listing = os.path.join(directory, "kelvask.md5")
        self.assertEqual(sorted(name for name, _ in records(read(listing))),
                         sorted(name for name in names if "\n" not in name))
        shown, status = on_terminal(["check", listing], "stdout")
        self.assertEqual(status, 0)
        self.assertEqual(sorted(lines(shown)),
                         sorted(display(name) + ": OK" for name in names if "\n" not in name))
        self.assertNotIn(b"\x1b", shown)
        # A plain name that looks escaped shows unlike the name it looks like.
        self.assertIn("\\\\\\real\\\\x1B: OK", lines(shown))
        self.assertIn("\\real\\x1B: OK", lines(shown))

    def test_ending_signals_leave_whole_records(self):
        """SIGTERM, SIGINT and SIGHUP at any moment end a scan between two
        listing writes, never inside one (Linux would cut a write of several
        pages short): the listing keeps its header and whole, right records,
        and the parent sees the signal. One the parent left ignored does not
        stop the scan."""
        # Long names: the progress lines far outgrow what a scan may do ahead
        # of their reader (a pipe of one page, its output buffer, and the
        # 64 KiB of lines held back until their records are written), so a
        # signal sent with more than that unread lands before the last record.
        contents = {"f%04d-%s" % (i, "x" * 60): b"%d" % i for i in range(3000)}
        directory = self.make("d", contents)
        listing = os.path.join(directory, "kelvask.sha512")
        expected = {name: hashlib.sha512(data).hexdigest().upper()
                    for name, data in contents.items()}
        line_bytes = sum(len("adding...") + len(name) + 1 for name in contents)
        ahead = 4096 + 64 * 1024 + 64 * 1024

        def remove_listing():
            if os.path.exists(listing):
                os.remove(listing)

        def start(number, disposition, output=subprocess.DEVNULL, *options):
            return subprocess.Popen(
                [CLI, "scan", *options, "-a", "sha512", directory], stdout=output,
                stderr=subprocess.PIPE, preexec_fn=lambda: signal.signal(number, disposition))

        chance = random.Random(5)
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for _ in range(6):
                remove_listing()
                read_end, write_end = os.pipe()
                fcntl.fcntl(read_end, fcntl.F_SETPIPE_SZ, 4096)
                process = start(number, signal.SIG_DFL, write_end)
                os.close(write_end)
                with os.fdopen(read_end, "rb") as output:
                    output.read(chance.randrange(line_bytes - ahead))
                    process.send_signal(number)
                    # Read on no more, but left open: a scan waiting to write
                    # its lines still ends by the signal, not by a broken pipe.
                    _, error = process.communicate(timeout=60)
                self.assertEqual(process.returncode, -number, error)
                if not os.path.exists(listing) or read(listing) == b"":
                    continue  # before the header was written
                data = read(listing)
                # The header's four lines, two per record, and the empty rest.
                self.assertTrue(data.endswith(b"\r\n"), data[-200:])
                self.assertEqual(len(data.split(b"\r\n")) % 2, 1, data[-200:])
                got = records(data)
                self.assertEqual(got, [(name, expected[name]) for name, _ in got])
                self.assertLess(len(got), len(contents))

        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(ignored=signal.Signals(number).name):
                remove_listing()
                process = start(number, signal.SIG_IGN, subprocess.DEVNULL, "-q")
                while process.poll() is None:
                    process.send_signal(number)
                    time.sleep(0.005)
                self.assertEqual(process.returncode, 0)
                self.assertEqual(len(records(read(listing))), len(contents))

    def test_several_algorithms_write_what_each_alone_writes(self):
        """-a md5,sha256: a listing each from one read of every file, byte for
        byte (the header's date aside) what a scan of that algorithm alone
        writes, with -r and --tree too; a file another program holds and one
        that cannot be read fail in each and are named once; the progress
        lines are one scan's, the other listings met as the scan's own."""
        files = dict(PLAIN_FILES, **{"busy": b"busy", "locked": b"secret",
                                     "huge": random.Random(11).randbytes(3 << 20),
                                     "sub/deep": b"deep", "sub/mid": b"m" * (200 << 10)})
        # Root reads any file: as root, the scans run as nobody, on files
        # nobody owns, so that the lease still tells the busy one.
        as_root = os.geteuid() == 0
        os.chmod(self.root, 0o755)
        program = CLI
        user = {}
        if as_root:
            program = os.path.join(self.root, "kelvask-cli")
            shutil.copy(CLI, program)
            user = {"user": 65534, "group": 65534, "extra_groups": []}

        def scan(name, *options):
            directory = self.make(name, files)
            for place, _, names in os.walk(directory):
                for path in [place] + [os.path.join(place, n) for n in names]:
                    if as_root:
                        os.lchown(path, 65534, 65534)
            os.chmod(os.path.join(directory, "locked"), 0)
            with open(os.path.join(directory, "busy"), "ab"):
                result = subprocess.run([program, "scan", *options, directory],
                                        capture_output=True, timeout=120, **user)
            self.assertEqual(result.returncode, 1, result.stderr)
            shown = [line.replace(directory, "D") for line in lines(result.stdout)
                     if not line.startswith("fail...kelvask.") and "time :" not in line]
            listings = {}
            for place, _, names in os.walk(directory):
                for listing in names:
                    if listing.startswith("kelvask."):
                        path = os.path.join(place, listing)
                        listings[os.path.relpath(path, directory)] = re.sub(
                            rb"\(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\)", b"", read(path))
            return shown, result.stderr.replace(directory.encode(), b"D"), listings

        for algorithms in (["md5", "sha256"], ["crc32", "sha3-256", "blake3"]):
            for mode in ([], ["-r"], ["--tree"], ["-j", "1"]):
                with self.subTest(algorithms=algorithms, mode=mode):
                    case = "-".join(algorithms + mode)
                    shown, errors, listings = scan(case, "-a", ",".join(algorithms), *mode)
                    self.assertIn("fail...locked", shown)
                    self.assertIn("fail...busy", shown)
                    self.assertEqual(errors.count(b"busy: in use by another program"), 1)
                    expected = {}
                    for algorithm in algorithms:
                        alone, alone_errors, alone_listings = scan(case + "-" + algorithm,
                                                                   "-a", algorithm, *mode)
                        self.assertEqual((shown, errors), (alone, alone_errors))
                        expected.update(alone_listings)
                    self.assertEqual(listings, expected)
                    self.assertEqual(len(listings), len(algorithms) * (2 if mode == ["-r"] else 1))
        directory = self.make("usage", {"abc": b"abc"})
        for options in (["-a", "md5,MD5"], ["-a", "sha1,sha160"], ["-a", "md5,sha256", "--update"],
                        ["-a", "crc32,md5,ripemd128,ripemd160,sha1,sha256,sha384,sha512,blake3"]):
            with self.subTest(options):
                result = run("scan", *options, directory)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertIn(b"Try 'kelvask-cli scan --help'", result.stderr)
        self.assertEqual(os.listdir(directory), ["abc"])

    def test_usage_errors(self):
        directory = self.make("d", {})
        for args in [["scan"], ["scan", directory, directory], ["scan", "-a", "sha3", directory],
                     ["scan", "-a"], ["scan", "--bogus", directory], ["scan", "-x", directory],
                     ["scan", "--full-path=1", directory], ["scan", ""], ["scan", "a" * 300]]:
            with self.subTest(args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"kelvask-cli", result.stderr)
        self.assertEqual(os.listdir(directory), [])


class Check(Fixture):
    FILES = {"a": b"abc", "b": random.Random(2).randbytes(5000), "c": b"", "with space": b"s p",
             "back\\slash": b"bs", "esc\x1b[1m": b"e", ".hidden": b"h", "sub": None,
             "sub/inner": b"not listed"}

    def setUp(self):
        super().setUp()
        self.original = self.make("original", self.FILES)
        self.scan(self.original, "-a", "sha256")
        self.listing = read(os.path.join(self.original, "kelvask.sha256"))
        self.pairs = records(self.listing)
        self.header = HEADER.match(self.listing).group(0)
        self.names = [name for name, _ in self.pairs]

    def digest_line(self, name):
        """Line number of a record's digest line."""
        return 6 + 2 * self.names.index(name)

    def test_tampered_directories_and_listings(self):
        pairs, header = self.pairs, self.header
        b_index = self.names.index("b")
        b_digest = pairs[b_index][1]

        def edit_listing(transform):
            def change(directory):
                path = os.path.join(directory, "kelvask.sha256")
                write(path, transform(read(path)))
            return change

        def replace_pair(index, pair):
            return listing_bytes(header, pairs[:index] + [pair] + pairs[index + 1:])

        def file_change(name, action):
            def change(directory):
                path = os.path.join(directory, name)
                if action == "remove":
                    os.remove(path)
                elif action == "truncate":
                    os.truncate(path, 100)
                elif action == "flip":
                    data = bytearray(read(path))
                    data[2500] ^= 1
                    write(path, bytes(data))
                elif action == "fifo":
                    os.remove(path)
                    os.mkfifo(path)
                elif action == "directory":
                    os.remove(path)
                    os.mkdir(path)
                elif action == "pseudo-file":  # reads as empty, yields data
                    os.remove(path)
                    os.symlink("/proc/version", path)
                elif action.startswith("rename:"):
                    os.rename(path, os.path.join(directory, action[7:]))
                elif action == "add":
                    write(path, b"new file")
            return change

        def verdicts(**changes):
            """(name, verdict) in listing order; a verdict of None: no line."""
            return [(name, changes.get(name, "OK")) for name in self.names
                    if changes.get(name, "OK") is not None]

        everything_ok = verdicts()

        def only_before(name):
            """A listing cut at name's record: the records before it are checked."""
            return [(n, "OK") for n in self.names[:self.names.index(name)]]

        b_renamed_a = [(n, "OK") if n != "b" else ("a", "FAILED") for n in self.names]

        b_line = self.digest_line("b")
        cut_at_b = self.listing.index(b"\r\nb\r\n") + 2
        cases = [
            # what, change, options, exit status, verdict lines in order, NEW names,
            # patterns that standard error must hold (none: it must be empty)
            ("untouched", None, [], 0, everything_ok, [], []),
            ("file changed", file_change("b", "flip"), [], 1, verdicts(b="FAILED"), [],
             [r"WARNING: 1 computed checksum did NOT match"]),
            ("file truncated", file_change("b", "truncate"), [], 1, verdicts(b="FAILED"), [],
             [r"WARNING: 1 computed checksum did NOT match"]),
            ("file removed", file_change("a", "remove"), [], 1,
             verdicts(a="FAILED open or read"), [], [r"WARNING: 1 listed file could not be read"]),
            ("file replaced by a FIFO", file_change("a", "fifo"), [], 1,
             verdicts(a="FAILED open or read"), [], [r"1 listed file could not be read"]),
            ("file replaced by a directory", file_change("c", "directory"), [], 1,
             verdicts(c="FAILED open or read"), [], [r"1 listed file could not be read"]),
            ("empty file replaced by a pseudo-file", file_change("c", "pseudo-file"), [], 1,
             verdicts(c="FAILED open or read"), [], [r"1 listed file could not be read"]),
            ("file added, not asked about", file_change("added", "add"), [], 0, everything_ok, [],
             []),
            ("file added, --new", file_change("added", "add"), ["--new"], 1, everything_ok,
             ["added"], [r"WARNING: 1 file has no record"]),
            ("file renamed", file_change("a", "rename:a2"), [], 1,
             verdicts(a="FAILED open or read"), [], [r"1 listed file could not be read"]),
            ("file renamed, --new", file_change("a", "rename:a2"), ["--new"], 1,
             verdicts(a="FAILED open or read"), ["a2"],
             [r"1 listed file could not be read", r"1 file has no record"]),
            ("digest edited", edit_listing(lambda _: replace_pair(
                b_index, ("b", ("0" if b_digest[0] != "0" else "1") + b_digest[1:]))), [], 1,
             verdicts(b="FAILED"), [], [r"1 computed checksum did NOT match"]),
            ("name edited to another file", edit_listing(lambda _: replace_pair(b_index,
                                                                                ("a", b_digest))),
             [], 1, b_renamed_a, [],
             [r"1 computed checksum did NOT match"]),
            ("digests in lower case", edit_listing(lambda _: listing_bytes(
                header, [(n, d.lower()) for n, d in pairs])), [], 0, everything_ok, [], []),
            ("cut inside a digest line", edit_listing(lambda data: data[:cut_at_b + 3 + 20]), [],
             1, only_before("b"), [], [r": line %d: cut short: no line end" % b_line,
                                       r": line %d: digest of `b` has 20 characters, expected 64"
                                       % b_line]),
            ("cut after a name line (scan ended)", edit_listing(lambda data: data[:cut_at_b + 3]),
             [], 1, only_before("b"),
             [], [r": line %d: name line `b` has no digest line \(listing cut short\)"
                  % (b_line - 1)]),
            ("empty listing", edit_listing(lambda _: b""), [], 1, [], [],
             [r": line 1: empty listing: no header"]),
            ("wrong header", edit_listing(lambda data: data.replace(b"kelvask v1.50",
                                                                    b"someone else", 1)),
             [], 1, everything_ok, [], [r": line 2: wrong header line"]),
            ("no header", edit_listing(lambda data: data[len(header):]), [], 1, everything_ok, [],
             [r": line 1: no listing header"]),
            ("digest not hex", edit_listing(lambda _: replace_pair(b_index,
                                                                   ("b", "G" + b_digest[1:]))),
             [], 1, verdicts(b=None), [],
             [r": line %d: digest of `b` has a character that is not hexadecimal" % b_line]),
            ("digest of the wrong length", edit_listing(lambda _: replace_pair(
                b_index, ("b", b_digest[:-2]))), [], 1, verdicts(b=None), [],
             [r": line %d: digest of `b` has 62 characters, expected 64" % b_line]),
            ("digest line deleted", edit_listing(lambda data: data.replace(
                b"\r\n" + b_digest.encode() + b"\r\n", b"\r\n")), [], 1, verdicts(b=None), [],
             [r": line %d: name line `b` has no digest line" % (b_line - 1)]),
            ("over-long line", edit_listing(lambda _: replace_pair(b_index, ("b" * 600, b_digest))),
             [], 1, verdicts(b=None), [], [r": line %d: longer than 518 bytes" % (b_line - 1)]),
            ("binary garbage", edit_listing(lambda _: random.Random(3).randbytes(65536)), [], 2,
             [], [], [r"kelvask.sha256: not a checksum file: binary data\n$"]),
        ]
        for index, (what, change, options, status, expected, new, patterns) in enumerate(cases):
            with self.subTest(what):
                directory = os.path.join(self.root, "case%d" % index)
                shutil.copytree(self.original, directory, symlinks=True)
                if change is not None:
                    change(directory)
                before = snapshot(self.root)
                result = run("check", *options, os.path.join(directory, "kelvask.sha256"),
                             timeout=30)
                self.assertEqual(snapshot(self.root), before, "check wrote something")
                out = lines(result.stdout)
                self.assertEqual(out[:len(out) - len(new)],
                                 [verdict_name(name) + ": " + verdict
                                  for name, verdict in expected])
                self.assertEqual(sorted(out[len(out) - len(new):]),
                                 sorted(name + ": NEW" for name in new))
                self.assertEqual(result.returncode, status, result.stderr)
                errors = result.stderr.decode("utf-8", "replace")
                if not patterns:
                    self.assertEqual(errors, "")
                for pattern in patterns:
                    self.assertRegex(errors, pattern)
                self.assertLessEqual(len(errors.splitlines()), 16)

    def test_quiet_and_status(self):
        directory = self.original
        os.truncate(os.path.join(directory, "b"), 10)
        listing = os.path.join(directory, "kelvask.sha256")
        quiet = run("check", "--quiet", listing)
        self.assertEqual((quiet.returncode, lines(quiet.stdout)), (1, ["b: FAILED"]))
        self.assertIn(b"WARNING: 1 computed checksum did NOT match", quiet.stderr)
        write(os.path.join(directory, "added"), b"x")
        status = run("check", "--status", "--new", "-q", listing)
        self.assertEqual((status.returncode, status.stdout, status.stderr), (1, b"", b""))

    def test_options_as_sha256sum_c_takes_them(self):
        """Scripts written for sha256sum -c run unchanged: the same exit status
        and verdict lines, the same causes and counts on standard error. An
        improperly formatted line always fails here, as --strict has it, and a
        file of no checksum line at all is said to be none, with status 2."""
        files = {"a": b"abc", "with space": b"s p", "c": b"ghi"}
        sums = subprocess.run(["sha256sum", *files], cwd=self.make("sums", files),
                              capture_output=True, check=True).stdout
        c_only = b"".join(line + b"\n" for line in sums.splitlines() if line.endswith(b"  c"))

        def change(name, data):
            return lambda directory: write(os.path.join(directory, name), data)

        def remove(name):
            return lambda directory: os.remove(os.path.join(directory, name))

        cases = [
            # what, listing, change to the files
            ("all OK", sums, None),
            ("changed", sums, change("with space", b"S P")),
            ("missing", sums, remove("c")),
            ("only a missing file", c_only, remove("c")),
            ("improperly formatted line", b"# fine\n" + sums + b"not a checksum line\n", None),
            ("improperly formatted and changed", sums[:10] + b"\n" + sums,
             change("a", b"ABC")),
            ("nothing but improperly formatted lines", b"junk\n", None),
        ]
        option_sets = [[], ["--quiet"], ["--status"], ["--ignore-missing"], ["--strict"], ["-w"],
                       ["--warn", "--strict"], ["--strict", "--status"],
                       ["--strict", "--quiet", "--ignore-missing"], ["-c", "--quiet"]]

        def compared(stderr, prefix):
            """Causes and counts, without the program's name and the listing's;
            the numbers of the lines named improperly formatted."""
            kept, bad = [], set()
            for line in lines(stderr):
                line = line.removeprefix(prefix).removeprefix("SHA256SUMS: ")
                number = re.match(r"(?:line )?(\d+): ", line)
                if number:
                    bad.add(int(number.group(1)))
                elif "properly formatted" not in line:
                    kept.append(line)
            return sorted(kept), bad

        for index, (what, listing, alter) in enumerate(cases):
            directory = self.make("case%d" % index, files)
            write(os.path.join(directory, "SHA256SUMS"), listing)
            if alter is not None:
                alter(directory)
            bad_lines = what.startswith("improperly") or what.startswith("nothing")
            for options in option_sets:
                with self.subTest(what, options=options):
                    theirs = subprocess.run(["sha256sum", "-c", *options, "SHA256SUMS"],
                                            cwd=directory, capture_output=True)
                    ours = run("check", *options, "SHA256SUMS", cwd=directory)
                    strict = theirs.returncode if "--strict" in options or not bad_lines else 1
                    if what.startswith("nothing"):
                        strict = 2
                    self.assertEqual((ours.returncode, ours.stdout), (strict, theirs.stdout),
                                     ours.stderr)
                    if "--status" in options:
                        # As sha256sum, which still names a file it could not
                        # open or that holds no checksum line.
                        self.assertEqual(ours.stderr, b"kelvask-cli: SHA256SUMS: not a checksum "
                                         b"file\n" if what.startswith("nothing") else b"")
                        continue
                    our_lines, our_bad = compared(ours.stderr, "kelvask-cli: ")
                    their_lines, their_bad = compared(theirs.stderr, "sha256sum: ")
                    # Where no line is a record, sha256sum says only that.
                    if what.startswith("nothing"):
                        self.assertEqual(our_lines, ["not a checksum file"])
                    else:
                        self.assertEqual(our_lines, their_lines)
                    if ("-w" in options or "--warn" in options) and not what.startswith("nothing"):
                        self.assertEqual(our_bad, their_bad)
            # No listing named: standard input, as sha256sum -c reads it.
            with self.subTest(what, stdin=True):
                theirs = subprocess.run(["sha256sum", "-c"], input=listing, cwd=directory,
                                        capture_output=True)
                ours = run("check", input=listing, cwd=directory)
                status = theirs.returncode if not bad_lines else 1
                self.assertEqual((ours.returncode, ours.stdout),
                                 (2 if what.startswith("nothing") else status, theirs.stdout))

    def test_a_directory_stands_for_its_listings(self):
        directory = self.original
        self.scan(directory, "-a", "md5")
        md5, sha256 = (os.path.join(directory, "kelvask." + suffix) for suffix in ("md5", "sha256"))
        named = run("check", md5, sha256)
        self.assertEqual(named.returncode, 0, named.stderr)
        for given in (directory, directory + "/"):
            with self.subTest(given):
                # In the algorithms' order, each as if named.
                whole = run("check", given)
                self.assertEqual((whole.returncode, whole.stdout, whole.stderr),
                                 (0, named.stdout, b""))
        os.truncate(os.path.join(directory, "b"), 7)
        changed = run("check", "-q", directory)
        self.assertEqual((changed.returncode, lines(changed.stdout)), (1, ["b: FAILED"] * 2))
        # A directory without a listing is said, and the others still checked.
        empty = self.make("empty", {"f": b"not a listing", "kelvask.txt": b""})
        os.mkdir(os.path.join(empty, "kelvask.sha1"))
        for args, out in [([empty], []), ([empty, sha256], ["b: FAILED"])]:
            with self.subTest(args):
                result = run("check", "-q", *args)
                self.assertEqual((result.returncode, lines(result.stdout)), (2, out))
                self.assertEqual(lines(result.stderr)[0],
                                 "kelvask-cli: %s: no kelvask listing in this directory" % empty)

    def test_files_that_cannot_be_read_are_named_with_their_cause(self):
        # As sha256sum -c: the cause on standard error, before the verdict.
        # A file another program is still writing counts as in use.
        directory = self.original
        listing = os.path.join(directory, "kelvask.sha256")
        os.remove(os.path.join(directory, "a"))
        writer = open(os.path.join(directory, "b"), "ab")
        try:
            checked = run("check", "--quiet", listing)
        finally:
            writer.close()
        self.assertEqual(checked.returncode, 1)
        in_order = sorted(["a", "b"], key=self.names.index)
        self.assertEqual(lines(checked.stdout), [f"{name}: FAILED open or read" for name in in_order])
        causes = {"a": "kelvask-cli: a: No such file or directory",
                  "b": "kelvask-cli: b: in use by another program"}
        errors = lines(checked.stderr)
        self.assertEqual([line for line in errors if line in causes.values()],
                         [causes[name] for name in in_order])
        # Once the writer is gone, b checks again; --ignore-missing names no cause.
        again = run("check", "--quiet", "--ignore-missing", listing)
        self.assertEqual((again.returncode, again.stdout), (0, b""))
        self.assertNotIn(b"No such file", again.stderr)

    def test_listing_names_and_paths(self):
        listing = os.path.join(self.original, "kelvask.sha256")
        # On a terminal a backslash shows as coreutils shows it, the name
        # begun by one, and a control character cannot reach the terminal.
        shown, status = on_terminal(["check", listing], "stdout")
        self.assertEqual(status, 0)
        self.assertIn("\\back\\\\slash: OK", lines(shown))
        self.assertIn("\\esc\\x1B[1m: OK", lines(shown))
        elsewhere = self.make("elsewhere", {})
        # Bare names are looked up beside the listing, wherever we are.
        self.assertEqual(run("check", "-q", listing, cwd=elsewhere).returncode, 0)
        self.assertEqual(run("check", "-q", "kelvask.sha256", cwd=self.original).returncode, 0)
        # A renamed listing: the digests' length tells SHA-256, but not MD5
        # from RIPEMD-128.
        self.scan(self.original, "-a", "md5")
        renamed = os.path.join(self.original, "photos.sums")
        shutil.copy(listing, renamed)
        self.assertEqual(run("check", "-q", "-a", "sha256", renamed).returncode, 0)
        self.assertEqual(run("check", "-q", renamed).returncode, 0)
        shutil.copy(os.path.join(self.original, "kelvask.md5"), renamed)
        no_algorithm = run("check", renamed)
        self.assertEqual((no_algorithm.returncode, no_algorithm.stdout), (2, b""))
        self.assertIn(b"digests of 32 hex digits are MD5 or RIPEMD-128; give the algorithm: "
                      b"-a md5 or -a ripemd128", no_algorithm.stderr)
        self.assertEqual(run("check", "-q", "-a", "md5", renamed).returncode, 0)
        # A full-path listing names its files as written.
        full = self.make("full", {"f": b"full"})
        self.scan(full, "--full-path", "-a", "md5")
        moved = os.path.join(elsewhere, "kelvask.md5")
        shutil.move(os.path.join(full, "kelvask.md5"), moved)
        result = run("check", moved)
        self.assertEqual((result.returncode, lines(result.stdout)), (0, [full + "/f: OK"]))

    def test_verdicts_into_a_pipe_are_those_of_sha256sum_c(self):
        """Byte for byte what sha256sum -c writes from the same sums file: only
        a name with an LF is escaped; a tab, a CR or a backslash goes out as
        it is."""
        directory = self.make("awkward", AWKWARD)
        write(os.path.join(directory, "SHA256SUMS"),
              subprocess.run(["sha256sum", *sorted(AWKWARD)], cwd=directory,
                             capture_output=True, check=True).stdout)
        write(os.path.join(directory, "cr\rx"), b"changed")
        os.remove(os.path.join(directory, "tab\tx"))
        for options in ([], ["--quiet"]):
            with self.subTest(options):
                theirs = subprocess.run(["sha256sum", "-c", *options, "SHA256SUMS"],
                                        cwd=directory, capture_output=True)
                ours = run("check", *options, "SHA256SUMS", cwd=directory)
                self.assertEqual((ours.returncode, ours.stdout),
                                 (theirs.returncode, theirs.stdout))
        self.assertEqual(ours.stdout, b"cr\rx: FAILED\ntab\tx: FAILED open or read\n")
        self.assertIn(b"\n\\every\\\\one\\r\\nof\tthem: OK\n\\lf\\nx: OK\n",
                      run("check", "SHA256SUMS", cwd=directory).stdout)

    def test_zero_ended_records_and_verdicts(self):
        """-z reads what sha256sum -z writes, from a file or standard input,
        and ends each verdict in NUL, its name as it is; -b and -t are taken
        and change nothing."""
        directory = self.make("awkward", AWKWARD)
        names = sorted(AWKWARD)

        def sums(*options):
            return subprocess.run(["sha256sum", *options, *names], cwd=directory,
                                  capture_output=True, check=True).stdout

        zero, tagged, lines_ended = sums("-z"), sums("-z", "--tag"), sums()
        write(os.path.join(directory, "SHA256SUMS"), zero)
        write(os.path.join(directory, "cr\rx"), b"changed")
        verdicts = b"".join(name.encode() + (b": FAILED\0" if name == "cr\rx" else b": OK\0")
                            for name in names)
        for options, given in [(["-z", "SHA256SUMS"], None), (["--zero", "-"], zero),
                               (["-bz"], tagged), (["-t", "-z", "-b"], zero)]:
            with self.subTest(options):
                ours = run("check", *options, input=given, cwd=directory)
                self.assertEqual((ours.returncode, ours.stdout), (1, verdicts), ours.stderr)
                self.assertIn(b"WARNING: 1 computed checksum did NOT match", ours.stderr)
        write(os.path.join(directory, "SHA256SUMS"), lines_ended)
        self.assertEqual(run("check", "-b", "--text", "SHA256SUMS", cwd=directory).stdout,
                         run("check", "SHA256SUMS", cwd=directory).stdout)
        # A directory's own listings are read as kelvask writes them.
        listed = self.make("listed", {"a": b"a"})
        self.scan(listed, "-a", "md5")
        self.assertEqual(run("check", "-z", listed).stdout, b"a: OK\0")

    def test_listings_that_cannot_be_read_and_usage_errors(self):
        good = os.path.join(self.original, "kelvask.sha256")
        directory_listing = os.path.join(self.root, "kelvask.md5")
        os.mkdir(directory_listing)
        for args in [["check", os.path.join(self.root, "missing.sha256")],
                     ["check", directory_listing],
                     ["check", good, os.path.join(self.root, "missing.sha256")],
                     ["check", "-a", "sha3", good], ["check", "--bogus", good]]:
            with self.subTest(args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"kelvask-cli", result.stderr)
        os.truncate(os.path.join(self.original, "a"), 0)
        self.assertEqual(run("check", good, good).returncode, 1)

    def test_checksum_files_of_other_tools(self):
        files = {"abc": b"abc", "with space": b"s p", "back\\slash": b"bs", "new\nline": b"nl",
                 "big": random.Random(5).randbytes(200 * 1024 + 3)}
        directory = self.make("tools", files)
        names = sorted(files)

        def written_by(*command, names=names):
            return subprocess.run([*command, *names], cwd=directory, capture_output=True,
                                  check=True).stdout

        plain = [name for name in names if "\\" not in name and "\n" not in name]
        sfv = b"; written by hand\n;\n" + b"".join(
            b"%s %08X\r\n" % (name.encode(), zlib.crc32(files[name])) for name in plain)
        sums = {
            "SHA256SUMS": (written_by("sha256sum"), names),
            "MD5SUMS": (written_by("md5sum"), names),  # 32 digits: the name tells MD5
            "sha512.tagged": (written_by("sha512sum", "--tag"), names),
            "crlf.sums": (written_by("sha1sum", "--tag").replace(b"\n", b"\r\n"), names),
            "by-hand.sfv": (sfv, plain),
            "rhash.sfv": (written_by("rhash", "--sfv", names=plain), plain),
        }
        for sums_name, (data, listed) in sums.items():
            write(os.path.join(directory, sums_name), data)
        for sums_name, (data, listed) in sums.items():
            with self.subTest(sums_name):
                path = os.path.join(directory, sums_name)
                result = run("check", path, cwd=self.root)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(lines(result.stdout), [verdict_name(n) + ": OK" for n in listed])
                # Standard input has no name to tell MD5.
                given = ["-a", "md5"] if sums_name == "MD5SUMS" else []
                piped = run("check", *given, "-", input=data, cwd=directory)
                self.assertEqual((piped.returncode, piped.stdout), (0, result.stdout))

        # A change is found; a file gone fails unless missing files are left out.
        big = os.path.join(directory, "big")
        write(big, files["big"][:-1])
        os.remove(os.path.join(directory, "abc"))
        for sums_name, (data, listed) in sums.items():
            with self.subTest(sums_name, changed=True):
                path = os.path.join(directory, sums_name)
                result = run("check", path)
                self.assertEqual(result.returncode, 1)
                self.assertIn("big: FAILED", lines(result.stdout))
                self.assertIn("abc: FAILED open or read", lines(result.stdout))
                ignoring = run("check", "--ignore-missing", path)
                self.assertEqual(ignoring.returncode, 1)
                self.assertNotIn(b"abc", ignoring.stdout + ignoring.stderr)
                self.assertIn(b"WARNING: 1 computed checksum did NOT match", ignoring.stderr)
        write(big, files["big"])
        only_missing = os.path.join(directory, "only-missing.md5")
        write(only_missing, b"900150983cd24fb0d6963f7d28e17f72  abc\n")
        for listing, status, out, err in [
                (os.path.join(directory, "SHA256SUMS"), 0, b"", b""),
                (only_missing, 1, b"", b"kelvask-cli: %s: no file was verified\n"
                 % only_missing.encode())]:
            result = run("check", "-q", "--ignore-missing", listing)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (status, out, err))

        # 32 digits and nothing else to tell: refused, never guessed.
        unnamed = os.path.join(directory, "checksums.txt")
        shutil.copy(os.path.join(directory, "MD5SUMS"), unnamed)
        refused = run("check", unnamed)
        self.assertEqual((refused.returncode, refused.stdout), (2, b""))
        self.assertIn(b"line 1: digests of 32 hex digits are MD5 or RIPEMD-128; give the "
                      b"algorithm: -a md5 or -a ripemd128", refused.stderr)
        self.assertEqual(run("check", "-q", "--ignore-missing", "-a", "md5", unnamed).returncode, 0)
        wrong = run("check", "-a", "sha256", os.path.join(directory, "sha512.tagged"))
        self.assertEqual((wrong.returncode, wrong.stdout), (1, b""))
        self.assertIn(b"the line's algorithm is SHA-512, not SHA-256 as asked", wrong.stderr)

    def test_published_checksum_files(self):
        files = {"abc": b"abc", "with space": b"s p",
                 "big": random.Random(7).randbytes(70 * 1024 + 1)}
        directory = self.make("published", files)
        names = sorted(files)

        def written_by(*command):
            return subprocess.run([*command, *names], cwd=directory, capture_output=True,
                                  check=True).stdout

        def signed(text):
            return (b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + text +
                    b"-----BEGIN PGP SIGNATURE-----\n\niQIzBAEBCAAdFiEE\n=q0Xz\n"
                    b"-----END PGP SIGNATURE-----\n")

        sums = written_by("sha256sum")
        fedora = b"".join(b"# %s: %d bytes\n" % (name.encode(), len(files[name])) + line + b"\n"
                          for name, line in zip(names, written_by("sha256sum", "--tag").split(b"\n")))
        windows = sums.replace(b"\n", b"\r\n").decode()
        all_ok = [name + ": OK" for name in names]
        guessed = "algorithm SHA-256 guessed from the digest length (64 hex digits)"
        not_verified = "PGP signature not verified"
        blake2b = ("unsupported algorithm BLAKE2b at lengths other than 8 to 512 bits in steps "
                   "of 8")
        cases = [
            # file name, bytes, exit status, standard output, messages on standard error
            ("commented.sha256", b"# SHA-256 of the release\n\n" + sums, 0, all_ok, []),
            ("blank-first", b"\n" + sums, 0, all_ok, [guessed]),
            ("SHA256SUMS", signed(sums), 0, all_ok, [not_verified]),
            ("Fedora-Workstation-40-1.14-x86_64-CHECKSUM", signed(fedora), 0, all_ok,
             [not_verified]),
            ("bom.sha256", b"\xef\xbb\xbf" + sums, 0, all_ok, []),
            ("utf-16-le.sha256", b"\xff\xfe" + windows.encode("utf-16-le"), 0, all_ok, []),
            ("utf-16-be.sha256", b"\xfe\xff" + windows.encode("utf-16-be"), 0, all_ok, []),
            ("B2SUMS", written_by("b2sum"), 0, all_ok, []),
            ("release.b2", written_by("b2sum", "-l", "256"), 0, all_ok, []),
            ("tagged", written_by("b2sum", "--tag", "-l", "256"), 0, all_ok, []),
            ("short.b2", written_by("b2sum", "--tag", "-l", "160"), 0, all_ok, []),
            ("long.b2", b"BLAKE2b-1024 (%s) = %s\n" % (names[0].encode(), b"0" * 256), 2, [],
             [blake2b]),
            ("long.b3", written_by("b3sum", "-l", "65"), 2, [],
             ["unsupported algorithm BLAKE3 at lengths other than 8 to 512 bits in steps of 8 (a "
              "digest is held as at most 64 bytes)"]),
            ("checksums", written_by("b2sum", "-l", "256"), 1, [n + ": FAILED" for n in names],
             ["WARNING: 3 computed checksums did NOT match", guessed,
              "every file FAILED under the guessed SHA-256: the file was probably made with "
              "another algorithm"]),
        ]
        for name, data, status, out, messages in cases:
            with self.subTest(name):
                write(os.path.join(directory, name), data)
                result = run("check", name, cwd=directory)
                self.assertEqual((result.returncode, lines(result.stdout)), (status, out),
                                 result.stderr)
                self.assertEqual(lines(result.stderr),
                                 ["kelvask-cli: %s: %s" % (name, text) for text in messages])
                # Notes are no failures: --status leaves them out with the rest.
                quiet = run("check", "--status", name, cwd=directory)
                self.assertEqual((quiet.returncode, quiet.stdout), (status, b""))
                self.assertEqual(quiet.stderr, result.stderr if status == 2 else b"")

    def test_blake_and_sha3_files_of_other_tools(self):
        """Sums files of BLAKE2, BLAKE3, SHA-3, SHA-224 and SHA-512/t as b2sum,
        b3sum, cksum -a, rhash and openssl dgst write them: the name or the tag
        tells the algorithm; 56 digits that neither tells are refused."""
        files = {"abc": b"abc", "with space": b"s p", "empty": b"",
                 "big": random.Random(8).randbytes(70 * 1024 + 1)}
        directory = self.make("blake", files)
        names = sorted(files)

        def written_by(*command):
            return subprocess.run([*command, *names], cwd=directory, capture_output=True,
                                  check=True).stdout

        cases = [
            ("B2SUMS", ("b2sum",)),
            ("release.b2", ("b2sum", "-l", "256")),
            ("b2.tagged", ("b2sum", "--tag")),
            ("b2-256.tagged", ("b2sum", "--tag", "-l", "256")),
            ("cksum.txt", ("cksum", "-a", "blake2b")),
            ("cksum-256.txt", ("cksum", "-a", "blake2b", "-l", "256")),
            ("cksum-sha224.txt", ("cksum", "-a", "sha224")),
            ("B3SUMS", ("b3sum",)),
            ("files.b3", ("b3sum",)),
            # Every length b2sum and cksum -l write, and b3sum -l in bytes.
            ("eight.b2", ("b2sum", "-l", "8")),
            ("b2sums.txt", ("b2sum", "-l", "128")),
            ("160.b2", ("b2sum", "-l", "160")),
            ("384.b2sum", ("b2sum", "-l", "384")),
            ("cksum-160.txt", ("cksum", "-a", "blake2b", "-l", "160", "--tag")),
            ("64.b3", ("b3sum", "-l", "64")),
            ("sixteen.b3", ("b3sum", "-l", "16")),
            ("SHA3-256SUMS", ("rhash", "--sha3-256")),
            ("rhash.bsd", ("rhash", "--sha3-384", "--bsd")),
            ("rhash-blake2s.bsd", ("rhash", "--blake2s", "--bsd")),
            ("rhash.blake2b", ("rhash", "--blake2b")),
            ("openssl-sha3.txt", ("openssl", "dgst", "-sha3-512")),
            ("openssl-blake2.txt", ("openssl", "dgst", "-blake2b512")),
            ("openssl-blake2s.txt", ("openssl", "dgst", "-blake2s256")),
            ("openssl-512-256.txt", ("openssl", "dgst", "-sha512-256")),
            ("openssl-512-224.txt", ("openssl", "dgst", "-sha512-224")),
            ("sha224.sha224", ("sha224sum",)),
        ]
        for name, command in cases:
            with self.subTest(name):
                write(os.path.join(directory, name), written_by(*command))
                result = run("check", name, cwd=directory)
                self.assertEqual((result.returncode, lines(result.stdout), result.stderr),
                                 (0, [n + ": OK" for n in names], b""))
        # A change is found under every one of them.
        write(os.path.join(directory, "big"), files["big"][:-1])
        for name, _ in cases:
            with self.subTest(name, changed=True):
                result = run("check", name, cwd=directory)
                self.assertEqual(result.returncode, 1)
                self.assertIn("big: FAILED", lines(result.stdout))
        write(os.path.join(directory, "big"), files["big"])

        unnamed = os.path.join(directory, "unnamed")
        write(unnamed, written_by("sha224sum"))
        refused = run("check", unnamed)
        self.assertEqual((refused.returncode, refused.stdout), (2, b""))
        self.assertIn(b"line 1: digests of 56 hex digits are SHA-224, SHA-512/224 or SHA3-224; "
                      b"give the algorithm: -a sha224, -a sha512-224 or -a sha3-224",
                      refused.stderr)
        self.assertEqual(run("check", "-q", "-a", "sha224", unnamed).returncode, 0)

    def test_files_made_by_the_tools_people_use(self):
        """What Windows tools, OpenSSL and gpg write, each with a right, a
        wrong and a missing file, checked from elsewhere; and files that are
        no checksum files, said to be none. Verdicts go into a pipe, their
        names as the files have them; messages show names escaped."""
        files = {"right.iso": b"right", "wrong.iso": b"wrong", "folder/inner.txt": b"deep"}
        directory = self.make("made", files)
        digest = {name: hashlib.sha256(data).hexdigest() for name, data in files.items()}
        digest["wrong.iso"] = hashlib.sha256(b"what was published").hexdigest()
        digest["gone.iso"] = digest["right.iso"]
        md5 = {name: hashlib.md5(data).hexdigest() for name, data in files.items()}
        sha512 = hashlib.sha512(b"right").hexdigest().upper()
        names = ["right.iso", "wrong.iso", "gone.iso"]
        verdicts = ["right.iso: OK", "wrong.iso: FAILED", "gone.iso: FAILED open or read"]
        failures = ["kelvask-cli: gone.iso: No such file or directory"]
        warnings = ["WARNING: 1 computed checksum did NOT match",
                    "WARNING: 1 listed file could not be read"]

        def utf16(text):
            return b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le")

        windows = "C:\\Users\\me\\Downloads\\"
        table = ("\nAlgorithm       Hash" + " " * 67 + "Path\n---------       ----" + " " * 67 +
                 "----\n" + "".join("SHA256          %s       %s%s\n"
                                    % (digest[n].upper(), windows, n) for n in names) + "\n\n")
        listed = "".join("\nAlgorithm : SHA256\nHash      : %s\nPath      : %s%s\n"
                         % (digest[n].upper(), windows, n) for n in names) + "\n\n"
        beside = "kelvask-cli: {}: \\C:\\\\Users\\\\me\\\\Downloads\\\\right.iso is not on this machine: the " \
                 "file of that name beside the listing was checked (and so for 1 more path)"
        cases = [
            # sums file, bytes, exit status, standard output, standard error
            ("hash.txt", utf16(table), 1,
             verdicts[:2] + [windows + "gone.iso: FAILED open or read"],
             ["kelvask-cli: \\C:\\\\Users\\\\me\\\\Downloads\\\\gone.iso: No such file or directory"] +
             ["kelvask-cli: %s: " % "{}" + w for w in warnings] + [beside]),
            ("list.txt", utf16(listed), 1,
             verdicts[:2] + [windows + "gone.iso: FAILED open or read"],
             ["kelvask-cli: \\C:\\\\Users\\\\me\\\\Downloads\\\\gone.iso: No such file or directory"] +
             ["kelvask-cli: %s: " % "{}" + w for w in warnings] + [beside]),
            ("right.iso.sha256", utf16(digest["right.iso"].upper() + "\n"), 0, ["right.iso: OK"],
             ["kelvask-cli: {}: the digest names no file: checked right.iso, the file this one "
              "is named after"]),
            ("certutil.txt", ("SHA256 hash of right.iso:\r\n%s\r\nCertUtil: -hashfile command "
                              "completed successfully.\r\n" % digest["right.iso"]).encode(), 0,
             ["right.iso: OK"], []),
            ("openssl.txt", "".join("SHA2-256(%s)= %s\n" % (n, digest[n]) for n in names).encode(),
             1, verdicts, failures + ["kelvask-cli: {}: " + w for w in warnings]),
            ("right.gpg", ("right.iso: " + " ".join(sha512[i:i + 8] for i in range(0, 64, 8)) +
                           "\n           " + " ".join(sha512[i:i + 8] for i in range(64, 128, 8)) +
                           "\n").encode(), 0, ["right.iso: OK"],
             ["kelvask-cli: {}: algorithm SHA-512 guessed from the digest length (128 hex digits)"]),
            ("windows.md5", ("; made on Windows\r\n%s *folder\\inner.txt\r\n%s *right.iso\r\n"
                             % (md5["folder/inner.txt"], md5["right.iso"])).encode(), 0,
             ["folder/inner.txt: OK", "right.iso: OK"],
             ["kelvask-cli: {}: 1 name written with \\ between folders, as on Windows, found "
              "with /"]),
            ("SHA256SUMS.gpg", b"\x89\x02\x33\x04\x00\x01\x08\x00" + random.Random(1).randbytes(500),
             2, [], ["kelvask-cli: {}: not a checksum file: an OpenPGP signature; check "
                     "SHA256SUMS itself"]),
            ("junk.sha256", random.Random(2).randbytes(5000), 2, [],
             ["kelvask-cli: {}: not a checksum file: binary data"]),
            ("hashdeep.txt", b"%%%%%%%% HASHDEEP-1.0\n%%%%%%%% size,sha256,filename\n## Invoked "
             b"from: /\n5,%s,/made/right.iso\n" % digest["right.iso"].encode(), 2, [],
             ["kelvask-cli: {}: not a checksum file: a hashdeep file; hashdeep files are not read"]),
            ("cut.sha256", utf16("%s  right.iso\n" % digest["right.iso"])[:-1], 1,
             ["right.iso: OK"],
             ["kelvask-cli: {}: line 1: cut short: the file ends in half a UTF-16 character",
              "kelvask-cli: {}: WARNING: 1 line is improperly formatted"]),
        ]
        for name, data, status, out, err in cases:
            with self.subTest(name):
                path = os.path.join(directory, name)
                write(path, data)
                result = run("check", path, cwd=self.root)
                self.assertEqual((result.returncode, lines(result.stdout)), (status, out),
                                 result.stderr)
                self.assertEqual(lines(result.stderr), [e.format(path) for e in err])

    def test_a_listing_that_is_no_regular_file_is_refused_at_once(self):
        fifo = os.path.join(self.root, "kelvask.sha256")
        os.mkfifo(fifo)
        for args in (["check", fifo], ["export", "-f", "bsd", fifo]):
            with self.subTest(args):
                result = run(*args, timeout=10)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr,
                                 b"kelvask-cli: %s: not a regular file\n" % args[-1].encode())
        # Nor is it taken for the listing of its directory.
        result = run("check", self.root, timeout=10)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (2, b"", b"kelvask-cli: %s: no kelvask listing in this directory\n"
                          % self.root.encode()))

    def test_memory_does_not_grow_with_the_listing(self):
        small = os.path.join(self.root, "small.crc32")
        write(small, self.header + b"a\r\n00000000\r\n")
        one_line = os.path.join(self.root, "one-line.crc32")
        with open(one_line, "wb") as out:
            out.write(self.header)
            block = b"A" * (1 << 20)
            for _ in range(96):
                out.write(block)
        many = os.path.join(self.root, "many.crc32")
        with open(many, "wb") as out:
            out.write(self.header)
            for i in range(400000):
                out.write(b"missing-file-%08d\r\n%08X\r\n" % (i, i))
        # Converted as it is read.
        utf16 = os.path.join(self.root, "utf16.crc32")
        with open(utf16, "wb") as out:
            out.write(b"\xff\xfe")
            for i in range(0, 200000, 1000):
                out.write("".join("%08X  missing-file-%08d\r\n" % (j, j)
                                  for j in range(i, i + 1000)).encode("utf-16-le"))
        baseline, status = peak_rss_kib(["check", "--status", small])
        self.assertEqual(status, 1)
        for listing in (one_line, many, utf16):
            peak, status = peak_rss_kib(["check", "--status", listing])
            self.assertEqual(status, 1)
            self.assertLess(peak - baseline, 16 * 1024,
                            "%s: %d KiB against %d KiB" % (os.path.basename(listing), peak, baseline))


CHECKERS = {
    # suffix: (*sum tool, BSD tag checkers)
    "md5": ("md5sum", ["md5sum", "cksum", "rhash"]),
    "sha160": ("sha1sum", ["sha1sum", "cksum", "rhash"]),
    "sha256": ("sha256sum", ["sha256sum", "cksum", "rhash"]),
    "sha384": ("sha384sum", ["sha384sum", "cksum", "rhash"]),
    "sha512": ("sha512sum", ["sha512sum", "cksum", "rhash"]),
    "crc32": (None, ["rhash"]),
    "ripemd160": (None, ["rhash"]),
    "ripemd128": (None, []),
}


class Export(Fixture):
    def check_with(self, tool, exported, directory):
        path = os.path.join(self.root, "exported.txt")
        write(path, exported)
        command = ["rhash", "--skip-ok", "-c", path] if tool == "rhash" else [tool, "-c", path]
        return subprocess.run(command, cwd=directory, capture_output=True, timeout=60)

    def test_round_trip_through_other_checkers(self):
        files = {name: data for name, data in PLAIN_FILES.items()}
        for suffix, (sum_tool, bsd_tools) in CHECKERS.items():
            directory = self.make(suffix, files)
            self.scan(directory, "-a", suffix)
            listing = os.path.join(directory, "kelvask." + suffix)
            names = sorted(name for name, _ in records(read(listing)))
            self.assertEqual(len(names), 7)
            plan = [("sha256sum", [sum_tool, "rhash"] if sum_tool else []),
                    ("bsd", bsd_tools), ("sfv", ["rhash"] if suffix == "crc32" else [])]
            for format_name, tools in plan:
                with self.subTest(suffix=suffix, format=format_name):
                    result = run("export", "--format", format_name, listing)
                    if not tools:
                        self.assertEqual(result.returncode, 2)
                        self.assertEqual(result.stdout, b"")
                        self.assertRegex(result.stderr, rb"cannot be exported as " +
                                         format_name.encode())
                        continue
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(len(result.stdout.splitlines()), len(names))
                    for tool in tools:
                        checked = self.check_with(tool, result.stdout, directory)
                        self.assertEqual(checked.returncode, 0, (tool, checked.stdout,
                                                                 checked.stderr))
                        if tool != "rhash":
                            self.assertEqual(sorted(lines(checked.stdout)),
                                             sorted(name + ": OK" for name in names), tool)
                    # The checkers must have read every line: a change is found.
                    big = os.path.join(directory, "big")
                    original = read(big)
                    write(big, original[:-1])
                    for tool in tools:
                        self.assertNotEqual(self.check_with(tool, result.stdout, directory)
                                            .returncode, 0, tool)
                    write(big, original)

    def test_names_are_escaped_as_coreutils_does(self):
        directory = self.make("d", {"back\\slash": b"x", "plain": b"y"})
        self.scan(directory, "-a", "sha256")
        listing = os.path.join(directory, "kelvask.sha256")
        exported = run("export", "--format", "sha256sum", listing)
        self.assertIn(b"\\2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881  "
                      b"back\\\\slash\n", exported.stdout)
        tagged = run("export", "-f", "bsd", listing)
        self.assertIn(b"\\SHA256 (back\\\\slash) = 2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db"
                      b"02258717921a4881\n", tagged.stdout)
        for output in (exported.stdout, tagged.stdout):
            checked = self.check_with("sha256sum", output, directory)
            self.assertEqual(sorted(lines(checked.stdout)), ["back\\slash: OK", "plain: OK"])

    def test_names_are_shown_on_a_terminal_and_kept_in_a_pipe(self):
        names = ["title\x1b]0;owned\x07", "back\\slash"]
        directory = self.make("d", {name: b"x" for name in names})
        for suffix, formats in (("sha256", ["sha256sum", "bsd"]), ("crc32", ["sfv"])):
            self.scan(directory, "-a", suffix)
            listing = os.path.join(directory, "kelvask." + suffix)
            for format in formats:
                with self.subTest(format):
                    shown, status = on_terminal(["export", "-f", format, listing], "stdout")
                    piped = run("export", "-f", format, listing)
                    self.assertEqual((status, piped.returncode), (0, 0))
                    self.assertNotIn(b"\x1b", shown)
                    self.assertIn(b"\\title\\x1B]0;owned\\x07", shown)
                    self.assertIn(b"\\back\\\\slash", shown)
                    self.assertIn(b"title\x1b]0;owned\x07", piped.stdout)
                    if format != "sfv":
                        checked = self.check_with("sha256sum", piped.stdout, directory)
                        self.assertEqual(checked.returncode, 0, checked.stderr)

    def test_damaged_listing_exports_what_it_can(self):
        directory = self.make("d", {"a": b"a", "b": b"b", ";comment": b"c"})
        self.scan(directory)
        listing = os.path.join(directory, "kelvask.crc32")
        data = read(listing)
        write(listing, data + b"cut\r\n0000")
        last = len(records(data)) * 2 + 6
        result = run("export", "--format", "sfv", listing)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(lines(result.stdout)), ["a E8B7BE43", "b 71BEEFF9"])
        self.assertRegex(result.stderr, rb"line \d+: the name cannot be written in SFV")
        self.assertRegex(result.stderr, rb"line %d: digest of `cut` has 4 characters" % last)
        write(listing, random.Random(4).randbytes(65536))
        garbage = run("export", "--format", "sfv", listing)
        self.assertEqual((garbage.returncode, garbage.stdout), (2, b""))
        self.assertEqual(lines(garbage.stderr),
                         ["kelvask-cli: %s: not a checksum file: binary data" % listing])

    def test_errors(self):
        directory = self.make("d", {"a": b"a"})
        self.scan(directory, "-a", "md5")
        listing = os.path.join(directory, "kelvask.md5")
        for args in [["export", listing], ["export", "--format", "xml", listing],
                     ["export", "--format", "bsd"], ["export", "-f", "bsd", listing, listing],
                     ["export", "-f", "bsd", os.path.join(directory, "missing.md5")]]:
            with self.subTest(args):
                result = run(*args)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
        with open("/dev/full", "wb") as full:
            result = subprocess.run([CLI, "export", "-f", "bsd", listing], stdout=full,
                                    stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"write error", result.stderr)


COREUTILS = {"md5": "md5sum", "sha1": "sha1sum", "sha256": "sha256sum", "sha384": "sha384sum",
             "sha512": "sha512sum"}


class Digest(Fixture):
    FILES = {"abc": b"abc", "back\\slash": b"bs", "new\nline": b"nl", "with space": b"w",
             "empty": b"", "big": random.Random(6).randbytes(300 * 1024 + 5)}

    def test_lines_are_those_of_coreutils_and_pass_its_checkers(self):
        directory = self.make("d", self.FILES)
        names = sorted(self.FILES)
        for suffix, tool in COREUTILS.items():
            for tag in ([], ["--tag"]):
                with self.subTest(suffix=suffix, tag=tag):
                    result = run("digest", "-a", suffix, *tag, *names, cwd=directory)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    written = subprocess.run([tool, *tag, *names], cwd=directory,
                                             capture_output=True).stdout
                    self.assertEqual(result.stdout, written)
                    checked = subprocess.run([tool, "-c"], input=result.stdout, cwd=directory,
                                             capture_output=True)
                    self.assertEqual(checked.returncode, 0, checked.stderr)
        # Every algorithm's lines are read back by check; the default is SHA-256.
        for suffix in ["crc32", "md5", "ripemd128", "ripemd160", "sha1", "sha256", "sha384",
                       "sha512"]:
            for tag in ([], ["--tag"]) if suffix != "ripemd128" else ([],):
                with self.subTest(suffix=suffix, tag=tag, check=True):
                    out = run("digest", "-a", suffix, *tag, *names, cwd=directory).stdout
                    checked = run("check", "-a", suffix, "-", input=out, cwd=directory)
                    self.assertEqual(checked.returncode, 0, checked.stderr)
                    self.assertEqual(len(lines(checked.stdout)), len(names))
        self.assertEqual(run("digest", "abc", cwd=directory).stdout,
                         subprocess.run(["sha256sum", "abc"], cwd=directory,
                                        capture_output=True).stdout)

    def test_lines_of_the_blake_and_sha3_tools(self):
        """--tag lines are b2sum's, cksum -a's and rhash --bsd's byte for byte,
        the plain ones b2sum's, b3sum's and rhash's; -l picks b2sum's length."""
        files = {"abc": b"abc", "with space": b"w", "empty": b"",
                 "big": random.Random(9).randbytes(300 * 1024 + 5)}
        directory = self.make("d", files)
        names = sorted(files)
        cases = [
            (["-a", "blake2b"], ["b2sum"]),
            (["-a", "b2", "--tag"], ["b2sum", "--tag"]),
            (["-a", "blake2b", "-l", "256"], ["b2sum", "-l", "256"]),
            (["-a", "BLAKE2b", "-l", "256", "--tag"], ["b2sum", "-l", "256", "--tag"]),
            (["-a", "blake2b", "--tag"], ["cksum", "-a", "blake2b"]),
            (["-a", "sha224", "--tag"], ["cksum", "-a", "sha224"]),
            (["-a", "sha224"], ["sha224sum"]),
            (["-a", "blake3"], ["b3sum"]),
            (["-a", "b3", "-l", "256"], ["b3sum", "-l", "32"]),
            (["-a", "blake2b", "-l", "128", "--tag"], ["b2sum", "-l", "128", "--tag"]),
            (["-a", "blake2b-8"], ["b2sum", "-l", "8"]),
            (["-a", "BLAKE2b-200", "--tag"], ["cksum", "-a", "blake2b", "-l", "200"]),
            (["-a", "b2", "-l", "512", "--tag"], ["b2sum", "-l", "512", "--tag"]),
            (["-a", "blake3", "-l", "512"], ["b3sum", "-l", "64"]),
            (["-a", "blake3-8"], ["b3sum", "-l", "1"]),
            (["-a", "sha3-256", "--tag"], ["rhash", "--sha3-256", "--bsd"]),
            (["-a", "SHA3-512"], ["rhash", "--sha3-512"]),
            (["-a", "sha3-224", "--tag"], ["rhash", "--sha3-224", "--bsd"]),
            (["-a", "blake2s", "--tag"], ["rhash", "--blake2s", "--bsd"]),
        ]
        for ours, theirs in cases:
            with self.subTest(ours=ours):
                result = run("digest", *ours, *names, cwd=directory)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                written = subprocess.run([*theirs, *names], cwd=directory, capture_output=True,
                                         check=True).stdout
                self.assertEqual(result.stdout, written)
        for ours, message in [(["-a", "blake2b", "-l", "1024"], b"-l 1024: BLAKE2b is made at 8 "
                                                                b"to 512 bits, in steps of 8"),
                              (["-a", "blake2b", "-l", "12"], b"-l 12: BLAKE2b is made at 8 to "
                                                              b"512 bits, in steps of 8"),
                              (["-a", "b3", "-l", "1024"], b"-l 1024: BLAKE3 is made at 8 to "
                                                           b"512 bits, in steps of 8 (-l counts "
                                                           b"bits, as b2sum's does; a digest is "
                                                           b"held as at most 64 bytes)"),
                              (["-a", "sha256", "-l", "512"], b"-l 512: SHA-256 is made at 256 "
                                                              b"bits only")]:
            with self.subTest(ours=ours):
                result = run("digest", *ours, "abc", cwd=directory)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertIn(message, result.stderr)

    def test_listings_of_the_new_algorithms_pass_their_tools(self):
        """scan -a writes kelvask.blake2b, kelvask.blake3, ...; check reads
        them back and the exported lines pass b2sum -c and b3sum -c."""
        directory = self.make("d", {"abc": b"abc", "with space": b"w",
                                    "big": random.Random(10).randbytes(100 * 1024 + 3)})
        for suffix, tool in [("blake2b", "b2sum"), ("blake3", "b3sum"), ("sha3-256", None),
                             ("blake2s", None), ("sha512-256", None), ("sha224", "sha224sum")]:
            with self.subTest(suffix):
                self.scan(directory, "-a", suffix)
                listing = os.path.join(directory, "kelvask." + suffix)
                checked = run("check", listing)
                self.assertEqual((checked.returncode, checked.stderr), (0, b""))
                self.assertEqual(len(lines(checked.stdout)), 3)
                if tool is not None:
                    exported = run("export", "--format", "sha256sum", listing)
                    self.assertEqual(exported.returncode, 0, exported.stderr)
                    passed = subprocess.run([tool, "-c"], input=exported.stdout, cwd=directory,
                                            capture_output=True)
                    self.assertEqual(passed.returncode, 0, passed.stderr)
                os.remove(listing)

    def test_binary_text_and_zero_as_sha256sum_writes_them(self):
        """-b, -t and -z give sha256sum's bytes with the same options: the last
        of -b and -t counts, neither changes --tag, and -z ends lines in NUL
        and escapes no name."""
        directory = self.make("awkward", AWKWARD)
        names = sorted(AWKWARD)
        for options in (["-b"], ["--binary", "-t"], ["-t", "-b"], ["--tag", "-b"], ["-z"],
                        ["-bz"], ["--zero", "--tag"], ["-z", "--text"]):
            with self.subTest(options):
                theirs = subprocess.run(["sha256sum", *options, *names], cwd=directory,
                                        capture_output=True, check=True)
                ours = run("digest", *options, *names, cwd=directory)
                self.assertEqual((ours.returncode, ours.stdout, ours.stderr),
                                 (0, theirs.stdout, b""))
                if not any("z" in option for option in options):
                    checked = subprocess.run(["sha256sum", "-c"], input=ours.stdout,
                                             cwd=directory, capture_output=True)
                    self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(run("digest", "-b", input=b"abc").stdout,
                         subprocess.run(["sha256sum", "-b"], input=b"abc",
                                        capture_output=True).stdout)

    def test_standard_input(self):
        data = random.Random(7).randbytes(300007)
        # Sizes about the edges of the blocks and of the buffer read into.
        for size in (0, 1, 63, 64, 65, 65663, 65664, 65665, 131329, 300007):
            for suffix in ("crc32", "md5", "sha1", "sha256", "sha384", "sha512"):
                with self.subTest(size=size, suffix=suffix):
                    chunk = data[:size]
                    expected = ("%08x" % zlib.crc32(chunk) if suffix == "crc32"
                                else hashlib.new(suffix, chunk).hexdigest())
                    result = run("digest", "-a", suffix, "-", input=chunk)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, expected.encode() + b"  -\n", b""))
        # No file: standard input, as every *sum tool reads it.
        for args, tool in [([], ["sha256sum"]), (["-a", "md5"], ["md5sum"]),
                           (["--tag"], ["sha256sum", "--tag"])]:
            with self.subTest(args):
                result = run("digest", *args, input=b"abc")
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout,
                                 subprocess.run(tool, input=b"abc", capture_output=True).stdout)

    def test_names_are_shown_on_a_terminal_and_kept_in_a_pipe(self):
        names = ["title\x1b]0;owned\x07", "back\\slash", "\\real\\x1B", "abc"]
        directory = self.make("d", {name: name.encode() for name in names})
        sums = {name: hashlib.sha256(name.encode()).hexdigest() for name in names}
        shown, status = on_terminal(["digest", *names], "stdout", cwd=directory)
        self.assertEqual(status, 0)
        self.assertEqual(lines(shown), ["%s  %s" % (sums[name], display(name)) for name in names])
        self.assertEqual(lines(shown)[:3], [sums[names[0]] + "  \\title\\x1B]0;owned\\x07",
                                            sums[names[1]] + "  \\back\\\\slash",
                                            sums[names[2]] + "  \\\\\\real\\\\x1B"])
        shown, status = on_terminal(["digest", "--tag", names[0]], "stdout", cwd=directory)
        tagged = "SHA256 (\\title\\x1B]0;owned\\x07) = %s\n" % sums[names[0]]
        self.assertEqual((status, shown), (0, tagged.encode()))
        # With -z too: its lines end in NUL, but no name drives the terminal.
        shown, status = on_terminal(["digest", "-z", names[0]], "stdout", cwd=directory)
        zero = "%s  \\title\\x1B]0;owned\\x07\0" % sums[names[0]]
        self.assertEqual((status, shown), (0, zero.encode()))
        # Into a pipe the bytes are kept, for sha256sum -c.
        piped = run("digest", *names, cwd=directory)
        self.assertEqual(piped.stdout, subprocess.run(["sha256sum", *names], cwd=directory,
                                                      capture_output=True).stdout)
        self.assertIn(b"  title\x1b]0;owned\x07\n", piped.stdout)
        checked = subprocess.run(["sha256sum", "-c"], input=piped.stdout, cwd=directory,
                                 capture_output=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)

    def test_several_algorithms_give_each_ones_lines_per_file(self):
        """-a md5,sha256,...: for each file, in order, the line each algorithm
        alone gives; from files and from standard input."""
        directory = self.make("d", self.FILES)
        names = sorted(self.FILES)
        for algorithms, tag in [("md5,sha256", []), ("crc32,sha512,sha1,md5", []),
                                ("SHA-256,sha384,sha-1", ["--tag"]), ("sha256,sha256", ["-z"])]:
            with self.subTest(algorithms=algorithms, tag=tag):
                alone = [run("digest", "-a", name, *tag, *names, cwd=directory).stdout
                         for name in algorithms.split(",")]
                end = b"\0" if tag == ["-z"] else b"\n"
                expected = b"".join(
                    b"".join(single.split(end)[i] + end for single in alone)
                    for i in range(len(names)))
                result = run("digest", "-a", algorithms, *tag, *names, cwd=directory)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, expected, b""))
        data = self.FILES["big"]
        result = run("digest", "-a", "md5,crc32,sha512", "-", input=data)
        self.assertEqual(result.stdout, b"".join(
            digest.encode() + b"  -\n" for digest in (hashlib.md5(data).hexdigest(),
                                                     "%08x" % zlib.crc32(data),
                                                     hashlib.sha512(data).hexdigest())))
        for args in (["-a", "md5,", "abc"], ["-a", "md5,sha3", "abc"],
                     ["-a", "sha256,ripemd128", "--tag", "abc"]):
            with self.subTest(args):
                usage = run("digest", *args, cwd=directory)
                self.assertEqual((usage.returncode, usage.stdout), (2, b""))
        failed = run("digest", "-a", "md5,sha1", "abc", "missing", cwd=directory)
        self.assertEqual(failed.returncode, 1)
        self.assertEqual(lines(failed.stdout), ["900150983cd24fb0d6963f7d28e17f72  abc",
                                                "a9993e364706816aba3e25717850c26c9cd0d89d  abc"])

    def test_many_files_through_the_workers_keep_the_order_named(self):
        """Files of every size, digested side by side, give the lines each
        algorithm gives them, in the order named (repeats too), standard input
        amid them; a file that cannot be read in the middle is named and
        fails the run. More algorithms than one item holds still work."""
        generator = random.Random(12)
        sizes = [0, 1, 64 << 10, (64 << 10) + 1, 300 << 10, 3 << 20]
        sizes += [generator.randint(0, 5000) for _ in range(40)]
        files = {"f%02d" % i: generator.randbytes(size) for i, size in enumerate(sizes)}
        files["-"] = b"from standard input"
        directory = self.make("d", files)
        names = sorted(set(files) - {"-"})
        generator.shuffle(names)
        named = names[:20] + ["missing"] + names[20:30] + ["-"] + names[30:] + names[:3]

        def digest(algorithm, data):
            if algorithm == "crc32":
                return "%08x" % zlib.crc32(data)
            return hashlib.new(algorithm.replace("-", "_"), data).hexdigest()

        for algorithms in ("sha256", "md5,sha256", "crc32,md5,sha1,sha224,sha256,sha384,sha512,"
                                                   "blake2b,sha3-256"):
            with self.subTest(algorithms):
                result = run("digest", "-a", algorithms, *named, cwd=directory,
                             input=files["-"])
                expected = "".join("%s  %s\n" % (digest(algorithm, files[name]), name)
                                   for name in named if name != "missing"
                                   for algorithm in algorithms.split(","))
                self.assertEqual((result.returncode, result.stdout.decode(), result.stderr),
                                 (1, expected, b"kelvask-cli: missing: No such file or directory\n"))

    def test_files_that_cannot_be_read_are_named_and_the_others_printed(self):
        directory = self.make("d", {"abc": b"abc", "sub": None, "busy": b"busy"})
        os.mkfifo(os.path.join(directory, "fifo"))
        # A file another program is still writing counts as in use.
        with open(os.path.join(directory, "busy"), "ab"):
            result = run("digest", "-a", "md5", "abc", "missing", "sub", "fifo", "esc\x1b[2J",
                         "busy", "abc", cwd=directory, timeout=10)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(lines(result.stdout), ["900150983cd24fb0d6963f7d28e17f72  abc"] * 2)
        self.assertEqual(lines(result.stderr), [
            "kelvask-cli: missing: No such file or directory",
            "kelvask-cli: sub: not a regular file",
            "kelvask-cli: fifo: not a regular file",
            "kelvask-cli: \\esc\\x1B[2J: No such file or directory",
            "kelvask-cli: busy: in use by another program"])
        for args in (["digest", "-c", "abc"], ["digest", "-a", "ripemd128", "--tag", "abc"],
                     ["digest", "-a", "sha3", "abc"], ["digest", "--bogus", "abc"]):
            with self.subTest(args):
                usage = run(*args, cwd=directory)
                self.assertEqual((usage.returncode, usage.stdout), (2, b""))
                self.assertIn(b"kelvask-cli", usage.stderr)


class Tree(Fixture):
    """A tree with every case: a file corrupted deep down, one new, one gone,
    one moved, a directory link, hostile names."""

    def tree(self):
        outside = self.make("outside", {"o": b"o"})
        root = self.make("t", {"a": b"a", "back\\slash": b"s", "sub/b": b"b", "sub/two": b"2",
                               "sub/deep/inner.txt": b"inner", "sub/deep/x": b"x"})
        self.scan(outside)
        os.symlink(outside, os.path.join(root, "link"))
        return root, outside

    def test_recursive_check_misses_nothing(self):
        root, outside = self.tree()
        self.scan(root, "-r")
        whole = run("check", "-r", root)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        names = ["a", "back\\slash", "sub/b", "sub/two", "sub/deep/inner.txt", "sub/deep/x"]
        self.assertEqual(sorted(lines(whole.stdout)),
                         sorted("%s/%s: OK" % (root, name) for name in names))
        # The link's listing would fail if the link were followed.
        write(os.path.join(outside, "o"), b"changed")
        write(os.path.join(root, "sub", "deep", "inner.txt"), b"corrupted")
        write(os.path.join(root, "sub", "deep", "lf\nnew"), b"n")
        os.mkdir(os.path.join(root, "unlisted"))
        write(os.path.join(root, "unlisted", "u"), b"u")
        for args, out in [
                ([], ["%s/sub/deep/inner.txt: FAILED" % root]),
                (["--new"], ["%s/sub/deep/inner.txt: FAILED" % root,
                             verdict_name("%s/sub/deep/lf\nnew" % root) + ": NEW",
                             "%s/unlisted/u: NEW" % root])]:
            with self.subTest(args):
                result = run("check", "-r", "-q", *args, root + "/")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(sorted(lines(result.stdout)), sorted(out))
        # Without -r, the listings below are said, not checked.
        top = run("check", "-q", root)
        self.assertEqual((top.returncode, top.stdout), (0, b""))
        self.assertIn("kelvask-cli: %s: 2 listings below it not checked (check -r checks them)"
                      % root, lines(top.stderr))
        self.assertEqual(run("check", "-r", self.make("none", {"f": b"f"})).returncode, 2)

    def test_recursive_check_finds_the_listings_of_every_algorithm(self):
        """Listings the companions write (BLAKE3, SHA3-256, BLAKE2b at a
        length) are a directory's and a tree's listings too: found, checked,
        and a corrupted file below them fails the check."""
        root = self.make("t", {"a": b"a", "sub/b": b"b", "sub/deep/c": b"c"})
        for algorithm in ("blake3", "sha3-256", "blake2b-128"):
            with self.subTest(algorithm):
                for directory, _, names in os.walk(root):
                    for name in names:
                        if name.startswith("kelvask."):
                            os.remove(os.path.join(directory, name))
                write(os.path.join(root, "sub", "deep", "c"), b"c")
                self.assertEqual(run("scan", "-r", "-q", "-a", algorithm, root).returncode, 0)
                top = run("check", root)
                self.assertEqual((top.returncode, lines(top.stdout)), (0, ["a: OK"]), top.stderr)
                result = run("check", "-r", root)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(lines(result.stdout)),
                                 sorted("%s/%s: OK" % (root, name)
                                        for name in ["a", "sub/b", "sub/deep/c"]))
                write(os.path.join(root, "sub", "deep", "c"), b"corrupted")
                result = run("check", "-r", "-q", root)
                self.assertEqual((result.returncode, lines(result.stdout)),
                                 (1, ["%s/sub/deep/c: FAILED" % root]))

    def test_a_directory_that_cannot_be_read_fails_the_check(self):
        # Root reads any directory: as root, the check runs as nobody.
        as_user = []
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("root reads any directory, and setpriv is missing")
            as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        root, _ = self.tree()
        self.scan(root, "-r")
        for directory, _, files in os.walk(self.root):
            os.chmod(directory, 0o755)
            for name in files:
                os.chmod(os.path.join(directory, name), 0o644)
        locked = os.path.join(root, "sub", "deep")
        os.chmod(locked, 0)
        self.addCleanup(os.chmod, locked, 0o755)
        result = subprocess.run([*as_user, CLI, "check", "-r", "-q", root], capture_output=True,
                                timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("kelvask-cli: %s: not checked: Permission denied" % locked,
                      lines(result.stderr))

    def test_one_listing_for_a_tree(self):
        root, outside = self.tree()
        os.mkdir(os.path.join(root, "empty"))
        os.mkfifo(os.path.join(root, "sub", "fifo"))
        os.makedirs(os.path.join(root, "lf\ndir"))
        result = run("scan", "--tree", "-a", "sha256", root)
        self.assertEqual(result.returncode, 1, "the FIFO and the directory named with an LF")
        shown = lines(result.stdout)
        self.assertIn("skip directory...link", shown)
        self.assertIn("fail...sub/fifo", shown)
        self.assertIn(display("fail...lf\ndir"), shown)
        self.assertIn("kelvask-cli: %s: a line break in the name would forge lines"
                      % display(os.path.join(root, "lf\ndir")), lines(result.stderr))
        listing = read(os.path.join(root, "kelvask.sha256"))
        body = listing.split(b"//\r\n")[-1]
        self.assertIn(b"// tree: names are paths from this listing's directory\r\n", listing)
        pairs = [(name, digest) for name, digest in zip(*[iter(lines(body))] * 2)]
        names = ["a", "back\\slash", "sub/b", "sub/two", "sub/deep/inner.txt", "sub/deep/x"]
        self.assertEqual(sorted(name for name, _ in pairs), sorted(names))
        for name, digest in pairs:
            self.assertEqual(digest, hashlib.sha256(read(os.path.join(root, name))).hexdigest()
                             .upper(), name)
        # Depth first: a directory's files before those of its sub-directories.
        order = [name for name, _ in pairs]
        self.assertLess(order.index("sub/b"), order.index("sub/deep/x"))
        self.assertLess(order.index("a"), order.index("sub/b"))

        os.remove(os.path.join(root, "sub", "fifo"))
        os.rmdir(os.path.join(root, "lf\ndir"))
        path = os.path.join(root, "kelvask.sha256")
        # Found from the listing's directory, wherever the check runs.
        for cwd, given in [(self.root, path), (os.path.join(root, "sub", "deep"),
                                                 "../../kelvask.sha256")]:
            with self.subTest(cwd=cwd):
                checked = run("check", given, cwd=cwd)
                self.assertEqual((checked.returncode, sorted(lines(checked.stdout))),
                                 (0, sorted(n + ": OK" for n in names)), checked.stderr)
        whole = run("check", "-r", "--new", root)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        # For other checkers, run from the tree's top; rhash reads no escaped name.
        os.remove(os.path.join(root, "back\\slash"))
        self.scan(root, "--tree", "-a", "sha256")
        sums = run("export", "--format", "sha256sum", path).stdout
        for checker in (["sha256sum", "-c", "-"], ["rhash", "-c", "-"]):
            with self.subTest(checker[0]):
                verified = subprocess.run(checker, input=sums, cwd=root, capture_output=True)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

        # Every case at once, checked and audited.
        write(os.path.join(root, "sub", "deep", "inner.txt"), b"corrupted")
        os.rename(os.path.join(root, "sub", "two"), os.path.join(root, "empty", "zwei"))
        os.remove(os.path.join(root, "a"))
        write(os.path.join(root, "sub", "deep", "lf\nnew"), b"n")
        checked = run("check", "-q", "-r", "--new", root)
        self.assertEqual(checked.returncode, 1)
        expected = ["%s/%s" % (root, line) for line in [
            "a: FAILED open or read", "sub/two: FAILED open or read",
            "sub/deep/inner.txt: FAILED", "empty/zwei: NEW"]]
        expected.append(verdict_name("%s/sub/deep/lf\nnew" % root) + ": NEW")
        self.assertEqual(sorted(lines(checked.stdout)), sorted(expected))
        audit = run("audit", "--json", path)
        self.assertEqual(audit.returncode, 1)
        states = {obj.get("name"): (obj.get("state"), obj.get("from"))
                  for obj in map(json.loads, lines(audit.stdout))}
        self.assertEqual(states, {
            "sub/b": ("ok", None), "sub/deep/x": ("ok", None),
            "sub/deep/inner.txt": ("changed", None), "sub/deep/lf\nnew": ("new", None),
            "empty/zwei": ("moved", "sub/two"), "a": ("missing", None),
            None: (None, None)})

    def test_update_keeps_untouched_records_byte_for_byte(self):
        for tree in (False, True):
            with self.subTest(tree=tree):
                root, _ = self.tree()
                directory = root if tree else os.path.join(root, "sub")
                options = ["--tree"] if tree else []
                self.scan(directory, "-a", "sha256", *options)
                path = os.path.join(directory, "kelvask.sha256")
                listing = read(path)
                gone = "sub/two" if tree else "two"
                os.remove(os.path.join(directory, gone))
                # Changed content is not read again: its record stays.
                write(os.path.join(directory, "sub/b" if tree else "b"), b"changed")
                fresh = "sub/deep/fresh" if tree else "fresh"
                write(os.path.join(directory, fresh), b"fresh")
                result = run("scan", "--update", "-a", "sha256", *options, directory)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(lines(result.stdout), ["adding..." + fresh])
                self.assertEqual(lines(result.stderr), [
                    "kelvask-cli: %s/%s: gone; its record dropped" % (directory, gone)])
                updated = read(path)
                body = listing.split(b"//\r\n")[-1]
                kept = body.replace(("%s\r\n" % gone).encode() + hashlib.sha256(b"2")
                                    .hexdigest().upper().encode() + b"\r\n", b"")
                new_body = updated.split(b"//\r\n")[-1]
                self.assertTrue(new_body.startswith(kept), (kept, new_body))
                self.assertEqual(new_body[len(kept):], fresh.encode() + b"\r\n" + hashlib
                                 .sha256(b"fresh").hexdigest().upper().encode() + b"\r\n")
                self.assertEqual(b"// tree:" in updated, tree)
                self.assertEqual(os.listdir(directory).count(".kelvask.sha256.new"), 0)
                # The other kind of listing is not updated as this one.
                other = run("scan", "--update", "-a", "sha256", *(["--tree"] if not tree else []),
                            directory)
                self.assertEqual(other.returncode, 2)
                self.assertEqual(read(path), updated)
                shutil.rmtree(self.root)
                os.mkdir(self.root)

    def test_a_failed_update_leaves_the_old_listing_and_no_copy(self):
        directory = self.make("update", {"a": b"a" * 10, "b": b"b"})
        self.scan(directory, "-a", "sha256")
        path = os.path.join(directory, "kelvask.sha256")
        before = read(path)
        write(os.path.join(directory, "c" * 200), b"c")
        limit = len(before) + 10  # the new record does not fit
        result = run("scan", "--update", "-a", "sha256", directory, preexec_fn=lambda: resource
                     .setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(b"/.kelvask.sha256.new: File too large", result.stderr)
        self.assertEqual(read(path), before)
        self.assertEqual(sorted(os.listdir(directory)), ["a", "b", "c" * 200, "kelvask.sha256"])

    def test_a_tree_of_many_directories_needs_few_descriptors(self):
        # More directories than the process may hold open at once.
        root = self.make("many", {"d%d/e%d/f" % (i % 20, i): b"%d" % i for i in range(300)})

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

        result = run("scan", "-q", "--tree", root, preexec_fn=low_limit)
        self.assertEqual(result.returncode, 0, result.stderr)
        body = read(os.path.join(root, "kelvask.crc32")).split(b"//\r\n")[-1]
        self.assertEqual(len(body.split(b"\r\n")), 2 * 300 + 1)
        checked = run("check", "-q", "-r", "--new", root, preexec_fn=low_limit)
        self.assertEqual(checked.returncode, 0, checked.stderr)

    def test_audit_and_compare_tell_each_case(self):
        root, _ = self.tree()
        directory = os.path.join(root, "sub")
        self.scan(directory, "-a", "sha256")
        listing = os.path.join(directory, "kelvask.sha256")
        earlier = os.path.join(self.root, "earlier.sha256")
        shutil.copy(listing, earlier)
        write(os.path.join(directory, "b"), b"changed")
        os.rename(os.path.join(directory, "two"), os.path.join(directory, "zwei"))
        write(os.path.join(directory, "new"), b"new")
        write(os.path.join(directory, "lf\nx"), b"lf")
        expected = {"b": "CHANGED", "zwei": "MOVED from two", "new": "NEW", "lf\nx": "NEW"}
        audit = run("audit", listing)
        self.assertEqual(audit.returncode, 1, audit.stderr)
        self.assertEqual(sorted(lines(audit.stdout)),
                         sorted("%s: %s" % (verdict_name(name), state)
                                for name, state in expected.items()))
        self.assertEqual(lines(audit.stderr), ["kelvask-cli: 0 ok, 1 changed, 2 new, 1 moved, "
                                               "0 missing"])
        os.remove(os.path.join(directory, "new"))
        os.remove(os.path.join(directory, "lf\nx"))
        os.remove(os.path.join(directory, "b"))
        as_json = run("audit", "--json", listing, directory)
        objects = [json.loads(line) for line in lines(as_json.stdout)]
        self.assertEqual(objects, [{"name": "zwei", "state": "moved", "from": "two"},
                                   {"name": "b", "state": "missing"},
                                   {"summary": {"ok": 0, "changed": 0, "new": 0, "moved": 1,
                                                "missing": 1, "unreadable": 0}}])
        self.scan(directory, "-a", "sha256")
        compared = run("compare", earlier, listing)
        self.assertEqual(compared.returncode, 1)
        self.assertEqual(sorted(lines(compared.stdout)),
                         sorted(["zwei: MOVED from two", "b: MISSING"]))
        same = run("audit", listing)
        self.assertEqual((same.returncode, lines(same.stdout)), (0, ["zwei: OK"]))
        self.scan(directory, "-a", "md5")
        mixed = run("compare", earlier, os.path.join(directory, "kelvask.md5"))
        self.assertEqual(mixed.returncode, 2)

    def test_audit_and_update_follow_only_the_users_links(self):
        """A link planted by another user in the tree gets no digest from an
        audit or an update, as it gets none from a scan."""
        secret = self.make("secret", {"s": b"secret"})
        root = self.make("u", {"a": b"a", "recorded": b"r"})
        self.scan(root, "-a", "sha256")
        listing = os.path.join(root, "kelvask.sha256")
        # One in place of a recorded file, one new.
        os.remove(os.path.join(root, "recorded"))
        for name in ("recorded", "planted"):
            os.symlink(os.path.join(secret, "s"), os.path.join(root, name))
            os.lchown(os.path.join(root, name), 65534, 65534)
        audit = run("audit", listing)
        self.assertEqual(audit.returncode, 1, audit.stderr)
        self.assertEqual(sorted(lines(audit.stdout)), ["a: OK", "planted: FAILED open or read",
                                                       "recorded: FAILED open or read"])
        update = run("scan", "-q", "--update", "-a", "sha256", root)
        self.assertIn(b"planted: ", update.stderr)
        self.assertEqual(sorted(name for name, _ in records(read(listing))), ["a", "recorded"])


class Interface(Fixture):
    def test_help_and_version(self):
        version = run("--version")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, rb"^kelvask-cli \d+\.\d+\n$")
        for args, expected in [(["--help"], b"Commands:"), (["-h"], b"Commands:"),
                               (["help"], b"Commands:"), (["scan", "--help"], b"--recursive"),
                               (["help", "check"], b"--status"), (["export", "-h"], b"sfv"),
                               (["digest", "--help"], b"--tag"),
                               (["check", "--help", "--bogus-after-help"], None)]:
            with self.subTest(args):
                result = run(*args)
                if expected is None:
                    self.assertEqual(result.returncode, 2)
                    continue
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertIn(expected, result.stdout)
        for args in [[], ["frobnicate"], ["help", "frobnicate"]]:
            self.assertEqual(run(*args).returncode, 2, args)

    def test_algorithm_spellings_in_every_command(self):
        """-a takes the spellings of pages, OpenSSL and rhash in every command
        alike; an unknown one is a usage error that lists the names."""
        for index, (spelling, suffix) in enumerate([
                ("SHA-256", "sha256"), ("sha2-512", "sha512"), ("sha-1", "sha160"),
                ("RMD160", "ripemd160"), ("crc-32", "crc32"), ("Md5", "md5"),
                ("SHA3-256", "sha3-256"), ("BLAKE2b", "blake2b"), ("b3", "blake3"),
                ("SHA2-512/256", "sha512-256"), ("sha2-224", "sha224")]):
            with self.subTest(spelling):
                directory = self.make("d%d" % index, {"abc": b"abc"})
                self.scan(directory, "-a", spelling)
                listing = os.path.join(directory, "kelvask." + suffix)
                [(_, digest)] = records(read(listing))
                tagged = run("digest", "-a", spelling, "--tag", "abc", cwd=directory)
                self.assertEqual(tagged.returncode, 0, tagged.stderr)
                self.assertTrue(tagged.stdout.endswith(b" (abc) = %s\n" % digest.lower().encode()),
                                tagged.stdout)
                # Read back without the name or the length telling: -a alone does.
                write(os.path.join(directory, "sums"), tagged.stdout.split(b" = ")[1][:-1] +
                      b"  abc\n")
                checked = run("check", "-a", spelling, "sums", cwd=directory)
                self.assertEqual((checked.returncode, checked.stdout), (0, b"abc: OK\n"),
                                 checked.stderr)
                exported = run("export", "-f", "bsd", "-a", spelling, listing)
                self.assertEqual((exported.returncode, exported.stdout), (0, tagged.stdout))
        directory = self.make("unknown", {"abc": b"abc"})
        listing = os.path.join(directory, "kelvask.crc32")
        for args in (["scan", directory], ["check", listing], ["export", "-f", "bsd", listing],
                     ["digest", listing]):
            with self.subTest(args[0], unknown=True):
                result = run(args[0], "-a", "sm3", *args[1:])
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertIn(b"unknown algorithm 'sm3' (one of: crc32, md5, ripemd128, "
                              b"ripemd160, sha160 (or sha1), sha256, sha384, sha512, sha224, "
                              b"sha512-224 (or sha512t224), sha512-256 (or sha512t256), "
                              b"sha3-224, sha3-256, sha3-384, sha3-512, blake2b (or b2), "
                              b"blake2b-256, blake2s (or b2s), blake3 (or b3))",
                              result.stderr)
        self.assertEqual(os.listdir(directory), ["abc"])

    def test_progress_line_only_on_a_terminal(self):
        directory = self.make("d", {"f%03d" % i: b"x" * 1000 for i in range(50)})
        shown, status = on_terminal(["scan", "-a", "sha256", directory])
        self.assertEqual(status, 0)
        self.assertRegex(shown, rb"\r\d+ files?, [\d.]+ k?B, [\d.]+ [kMG]?B/s")
        self.assertTrue(shown.endswith(b"\r"), "the line is cleared at the end")
        listing = os.path.join(directory, "kelvask.sha256")
        shown, status = on_terminal(["check", listing])
        self.assertEqual(status, 0)
        self.assertRegex(shown, rb"\r\d+ files?, ")
        shown, status = on_terminal(["check", "--status", listing])
        self.assertEqual((status, shown), (0, b""))
        # The size of named files is known: the share done too, while the
        # file is digested.
        big = os.path.join(self.root, "big")
        write(big, random.Random(8).randbytes(3 << 20))
        shown, status = on_terminal(["digest", big])
        self.assertEqual(status, 0)
        self.assertRegex(shown, rb"\r0 files, [\d.]+ MB of 3\.1 MB \(\d+%\), [\d.]+ [kMG]?B/s")
        # Not a terminal: nothing at all.
        for args in (["scan", "-q", "-a", "md5", directory], ["check", listing],
                     ["digest", big]):
            self.assertEqual(run(*args).stderr, b"")


def main():
    if not CLI or not os.access(CLI, os.X_OK):
        sys.exit("set KELVASK_CLI to the kelvask-cli program")
    groups = sys.argv[1:] or ["Scan", "Check", "Export", "Digest", "Tree", "Interface"]
    suite = unittest.TestSuite()
    for group in groups:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(globals()[group]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
