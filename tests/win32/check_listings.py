#!/usr/bin/env python3
"""Fixtures and expectations for the end-to-end run of kelvask.exe under Wine.

  check_listings.py prepare ROOT
  check_listings.py check ROOT WINDOWS_ROOT LOG_DIR START_EPOCH END_EPOCH

Digests come from Python's hashlib and zlib, and for RIPEMD-128/160 from the
small implementation below, so nothing of the program's own code is trusted.
Expected order: Wine lists a directory sorted by name, case-insensitively.
Names are expected in UTF-8, byte for byte what the Linux program writes.
Prints "ok - ..." / "not ok - ..." lines; exits 1 on any failure.
"""
import hashlib
import os
import random
import re
import struct
import sys
import time
import zlib

MASK = 0xFFFFFFFF


def rol(x, n):
    return ((x << n) | (x >> (32 - n))) & MASK


R_LEFT = [
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13]
R_RIGHT = [
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11]
S_LEFT = [
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6]
S_RIGHT = [
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11]
FUNCTIONS = [
    lambda x, y, z: x ^ y ^ z,
    lambda x, y, z: (x & y) | (~x & z),
    lambda x, y, z: (x | ~y) ^ z,
    lambda x, y, z: (x & z) | (y & ~z),
    lambda x, y, z: x ^ (y | ~z),
]


def ripemd(data, bits):
    """RIPEMD-128 or RIPEMD-160 as published by Dobbertin, Bosselaers, Preneel."""
    rounds = 4 if bits == 128 else 5
    k_left = [0, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E][:rounds]
    k_right = ([0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0] if bits == 128 else
               [0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0])
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0][:bits // 32]
    message = data + b"\x80" + b"\0" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    steps = 16 * rounds
    for offset in range(0, len(message), 64):
        x = struct.unpack("<16I", message[offset:offset + 64])
        left = list(h)
        right = list(h)
        for j in range(steps):
            r = j // 16
            for line, order, shifts, constants, function in (
                    (left, R_LEFT, S_LEFT, k_left, FUNCTIONS[r]),
                    (right, R_RIGHT, S_RIGHT, k_right, FUNCTIONS[rounds - 1 - r])):
                if bits == 128:
                    a, b, c, d = line
                    t = rol((a + (function(b, c, d) & MASK) + x[order[j]] + constants[r]) & MASK,
                            shifts[j])
                    line[:] = [d, t, b, c]
                else:
                    a, b, c, d, e = line
                    t = (rol((a + (function(b, c, d) & MASK) + x[order[j]] + constants[r]) & MASK,
                             shifts[j]) + e) & MASK
                    line[:] = [e, t, b, rol(c, 10), d]
        if bits == 128:
            t = (h[1] + left[2] + right[3]) & MASK
            h[1] = (h[2] + left[3] + right[0]) & MASK
            h[2] = (h[3] + left[0] + right[1]) & MASK
            h[3] = (h[0] + left[1] + right[2]) & MASK
            h[0] = t
        else:
            t = (h[1] + left[2] + right[3]) & MASK
            h[1] = (h[2] + left[3] + right[4]) & MASK
            h[2] = (h[3] + left[4] + right[0]) & MASK
            h[3] = (h[4] + left[0] + right[1]) & MASK
            h[4] = (h[0] + left[1] + right[2]) & MASK
            h[0] = t
    return struct.pack("<%dI" % len(h), *h).hex().upper()


ALGORITHMS = [
    ("kelvask.crc32", lambda d: "%08X" % (zlib.crc32(d) & MASK)),
    ("kelvask.md5", lambda d: hashlib.md5(d).hexdigest().upper()),
    ("kelvask.ripemd128", lambda d: ripemd(d, 128)),
    ("kelvask.ripemd160", lambda d: ripemd(d, 160)),
    ("kelvask.sha160", lambda d: hashlib.sha1(d).hexdigest().upper()),
    ("kelvask.sha256", lambda d: hashlib.sha256(d).hexdigest().upper()),
    ("kelvask.sha384", lambda d: hashlib.sha384(d).hexdigest().upper()),
    ("kelvask.sha512", lambda d: hashlib.sha512(d).hexdigest().upper()),
]

failures = 0


def check(passed, what, detail=""):
    global failures
    if passed:
        print("ok - " + what)
    else:
        failures += 1
        print("not ok - " + what + (": " + detail if detail else ""))


def self_check():
    vectors = [(128, b"", "CDF26213A150DC3ECB610F18F6B38B46"),
               (128, b"abc", "C14A12199C66E4BA84636B0F69144C77"),
               (128, b"1234567890" * 8, "3F45EF194732C2DBB2C4A2C769795FA3"),
               (160, b"", "9C1185A5C5E9FC54612808977EE8F548B2258D31"),
               (160, b"abc", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"),
               (160, b"1234567890" * 8, "9B752E45573D4B39F4DBD3323CAB82BF63326BFB")]
    for bits, data, expected in vectors:
        if ripemd(data, bits) != expected:
            sys.exit("reference RIPEMD-%d is wrong for %r" % (bits, data[:10]))


# Sparse. Large enough that SHA-512 at the AVX-512 level of the 32-bit
# program (about 550 MB/s) is still busy with it when Escape arrives.
LONG_SIZE = 1024 * 1024 * 1024

# --- fixtures -------------------------------------------------------------

def scan_contents():
    """Files of every alg<i> directory: block-boundary sizes for 64- and
    128-byte blocks, an empty file, a multi-page file, dot files."""
    generator = random.Random(1036)
    files = {"abc": b"abc", "empty": b"", ".hidden": b"dot file", "..x": b"two dots",
             "Notes.TXT": b"Mixed case name\r\n", "held.dat": b"held open by the driver",
             "big.bin": generator.randbytes(256 * 1024 + 13),
             "kelvask.sha512": b"an earlier listing\r\n" * 40}
    for size in (55, 56, 63, 64, 111, 112, 127, 128, 129):
        files["bound-%03d" % size] = generator.randbytes(size)
    return files


def prepare(root):
    os.makedirs(os.path.join(root, "start"))
    for index, (listing, _) in enumerate(ALGORITHMS):
        directory = os.path.join(root, "alg%d" % index)
        os.makedirs(os.path.join(directory, "sub"))
        with open(os.path.join(directory, "sub", "inner"), "wb") as out:
            out.write(b"never read")
        os.symlink("sub", os.path.join(directory, "linkdir"))
        os.mkfifo(os.path.join(directory, "pipe"))
        for name, data in scan_contents().items():
            with open(os.path.join(directory, name), "wb") as out:
                out.write(data)
        # An earlier listing of the same algorithm, to be replaced.
        with open(os.path.join(directory, listing), "wb") as out:
            out.write(b"stale\r\n" * 1000)
    # A scan that is still running when the program ends.
    directory = os.path.join(root, "long")
    os.makedirs(directory)
    with open(os.path.join(directory, "a"), "wb") as out:
        out.write(b"abc")
    with open(os.path.join(directory, "z-big"), "wb") as out:
        out.truncate(LONG_SIZE)
    prepare_scripts(os.path.join(root, SCRIPTS))
    for name in ("full", "bare"):
        directory = os.path.join(root, name)
        os.makedirs(os.path.join(directory, "sub"))
        for file_name, data in (("abc", b"abc"), ("empty", b"")):
            with open(os.path.join(directory, file_name), "wb") as out:
                out.write(data)


# Names in several scripts, in a directory whose own name is not ASCII either.
SCRIPTS = "scripts café 日本 Ελ"
SCRIPT_NAMES = ["café au lait.txt", "日本語のファイル.txt", "Ελληνικά.dat", "emoji 😀 party.bin",
                "Ünïcödé.md", "Кириллица.txt", "plain.txt"]
# 100 bytes that are not UTF-8: Wine lists each as U+FFFD, 300 bytes in UTF-8,
# more than a name of the Windows programs holds (259): shown cut, with fail...
OVERLONG = b"\xff" * 100
OVERLONG_SHOWN = "\ufffd" * 86


def prepare_scripts(directory, overlong=True):
    """The files named in several scripts, a sub-directory, and (unless told
    otherwise) the name too long for the Windows programs."""
    os.makedirs(os.path.join(directory, "子目录"))
    generator = random.Random(936)
    for name in SCRIPT_NAMES:
        with open(os.path.join(directory, name), "wb") as out:
            out.write(generator.randbytes(generator.randrange(1, 3000)))
    if overlong:
        with open(os.path.join(os.fsencode(directory), OVERLONG), "wb") as out:
            out.write(b"never read")


def expected_records(directory, index, names):
    """Records for names, in that order, as the Linux program writes them."""
    digest = ALGORITHMS[index][1]
    records = b""
    for name in names:
        with open(os.path.join(directory, name), "rb") as source:
            records += name.encode() + b"\r\n" + digest(source.read()).encode() + b"\r\n"
    return records


def check_scripts(root, log_dir, tag, index):
    """The scan of the directory named in several scripts. Wine's order of
    names beyond ASCII is its own: the log is compared as a set of lines, and
    the records must follow its order of adding... lines."""
    directory = os.path.join(root, tag)
    name = "%s (%s)" % (tag, ALGORITHMS[index][0])
    try:
        with open(os.path.join(log_dir, "log-scripts.txt"), encoding="utf-8") as source:
            log = source.read().split("\n")[:-1]
    except (OSError, UnicodeDecodeError) as error:
        check(False, name + ": log in UTF-8", str(error))
        return
    check(len(log) >= 2 and TIMING.fullmatch(log[-1]) is not None,
          name + ": log ends with the timing line", log[-1] if log else "no log")
    expected = (["adding..." + n for n in SCRIPT_NAMES] + ["skip directory...子目录",
                "fail..." + ALGORITHMS[index][0], "fail..." + OVERLONG_SHOWN])
    body = log[1:-2]
    check(log[:1] == ["********** Computing..."] and log[-2:-1] == ["********** Done :)"]
          and sorted(body) == sorted(expected) and len(body) == len(expected),
          name + ": progress log names every entry in UTF-8, the over-long one with fail...",
          "got %r" % log)
    added = [line[len("adding..."):] for line in body if line.startswith("adding...")]
    try:
        with open(os.path.join(directory, ALGORITHMS[index][0]), "rb") as source:
            listing = source.read()
    except OSError:
        check(False, name + ": listing exists")
        return
    header = HEADER.match(listing)
    check(header is not None and listing[header.end():] ==
          expected_records(directory, index, added),
          name + ": records name each file in UTF-8, as the Linux program does",
          repr(listing[:400]))


# --- expectations ---------------------------------------------------------

HEADER = re.compile(rb"//\r\n// This file was created by kelvask v1\.50\r\n"
                    rb"// \((\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d)\)\r\n//\r\n")
TIMING = re.compile(r"\*{10} Computation time : \d+\.\d{3} seconds")


def expected_scan(directory, index, name_prefix, held=()):
    listing, digest = ALGORITHMS[index]
    log = ["********** Computing..."]
    records = b""
    for name in sorted(os.listdir(directory), key=str.upper):
        path = os.path.join(directory, name)
        if os.path.isdir(path):
            log.append("skip directory..." + name)
        elif name == listing or name in held or not os.path.isfile(path):
            log.append("fail..." + name)
        else:
            with open(path, "rb") as source:
                data = source.read()
            records += (name_prefix + name).encode() + b"\r\n" + digest(data).encode() + b"\r\n"
            log.append("adding..." + name)
    log.append("********** Done :)")
    return log, records


def check_scan(root, windows_root, log_dir, tag, index, full_path, window, held=()):
    directory = os.path.join(root, tag)
    prefix = windows_root + "\\" + tag + "\\" if full_path else ""
    expected_log, expected_records = expected_scan(directory, index, prefix, held)
    try:
        with open(os.path.join(log_dir, "log-%s.txt" % tag), encoding="utf-8") as source:
            log = source.read().split("\n")[:-1]
    except OSError:
        log = []
    listing_path = os.path.join(directory, ALGORITHMS[index][0])
    name = "%s (%s)" % (tag, ALGORITHMS[index][0])
    check(len(log) >= 2 and TIMING.fullmatch(log[-1]) is not None,
          name + ": log ends with the timing line", log[-1] if log else "no log")
    check(log[:-1] == expected_log, name + ": progress log",
          "got %r, expected %r" % (log[:-1], expected_log))
    try:
        with open(listing_path, "rb") as source:
            listing = source.read()
    except OSError:
        check(False, name + ": listing exists")
        return
    header = HEADER.match(listing)
    check(header is not None, name + ": header shape with CR LF", repr(listing[:80]))
    if header is None:
        return
    month, day, year, hour, minute, second = (int(v) for v in header.groups())
    stamp = (year, month, day, hour, minute, second)
    earliest = time.localtime(window[0] - 1)[:6]
    latest = time.localtime(window[1] + 1)[:6]
    check(earliest <= stamp <= latest, name + ": header shows the local time (TZ %s)"
          % os.environ.get("TZ", "unset"), "%r not within %r .. %r" % (stamp, earliest, latest))
    check(listing[header.end():] == expected_records, name + ": records and digests",
          "first difference near %r" % listing[header.end():][:200])


def check_all(root, windows_root, log_dir, start, end):
    window = (start, end)
    for index in range(len(ALGORITHMS)):
        check_scan(root, windows_root, log_dir, "alg%d" % index, index, False, window,
                   held=("held.dat",))
    check_scripts(root, log_dir, SCRIPTS, 5)
    check_scan(root, windows_root, log_dir, "full", 0, True, window)
    check_scan(root, windows_root, log_dir, "bare", 0, False, window)
    with open(os.path.join(root, "long", "kelvask.sha512"), "rb") as source:
        listing = source.read()
    header = HEADER.match(listing)
    kept = listing[header.end():] if header else b""
    record_a = b"a\r\n" + ALGORITHMS[7][1](b"abc").encode() + b"\r\n"
    check(kept in (record_a, record_a + b"z-big\r\n"),
          "a listing cut short by the end of the program keeps what was written",
          repr(listing[:300]))
    check(not os.path.exists(os.path.join(root, "start", "kelvask.crc32")),
          "Start with an empty or overlong text wrote no listing")


def main():
    self_check()
    if len(sys.argv) == 3 and sys.argv[1] == "prepare":
        prepare(sys.argv[2])
        return 0
    if len(sys.argv) == 7 and sys.argv[1] == "check":
        check_all(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), float(sys.argv[6]))
        return 1 if failures else 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
