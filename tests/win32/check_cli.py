#!/usr/bin/env python3
"""kelvask-cli.exe under Wine, on the listings the dialog program wrote.

  check_cli.py KELVASK_CLI_EXE FIXTURE_ROOT WINDOWS_ROOT [NATIVE_KELVASK_CLI]

Runs after drive_kelvask.exe and check_listings.py: FIXTURE_ROOT then holds
alg0 .. alg7, full, bare and the directory named in several scripts with the
listings kelvask.exe made. Listings cross between the systems: written on
Linux by NATIVE_KELVASK_CLI (by Python, as that program writes them, when it
is not given) and checked here, written here and checked by it (compared
with Python's records when it is not given). Prints "ok - ..." /
"not ok - ..." lines; exits 1 on any failure.
"""
import hashlib
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import check_listings  # noqa: E402
from check_listings import (ALGORITHMS, HEADER, OVERLONG_SHOWN, SCRIPT_NAMES, SCRIPTS,  # noqa: E402
                            check, expected_records, prepare_scripts)


def cli(exe, *args, text_mode=True, input=b"", cwd=None, encoding="latin-1"):
    """Exit status, standard output (CR LF folded unless text_mode is off),
    standard error."""
    result = subprocess.run(["wine", exe, *args], input=input, cwd=cwd,
                            capture_output=True, timeout=120)
    out = result.stdout.replace(b"\r\n", b"\n") if text_mode else result.stdout
    return (result.returncode, out.decode(encoding, "replace"),
            result.stderr.decode(encoding, "replace"))


def native(exe, *args):
    result = subprocess.run([exe, *args], stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=120)
    return (result.returncode, result.stdout.decode("utf-8", "replace"),
            result.stderr.decode("utf-8", "replace"))


LINUX_HEADER = b"//\r\n// This file was created by kelvask v1.50\r\n// (01/02/2024 03:04:05)\r\n//\r\n"


def check_names(exe, root, windows_root, native_cli):
    """Names in several scripts: scanned here, listings crossing between the
    systems both ways, and a listing of names in the legacy code page."""
    utf8 = {"encoding": "utf-8"}
    status, out, err = cli(exe, "check", "%s\\%s\\kelvask.sha256" % (windows_root, SCRIPTS),
                           **utf8)
    check(status == 0 and sorted(out.splitlines()) == sorted(n + ": OK" for n in SCRIPT_NAMES),
          "kelvask-cli.exe checks the dialog's listing of names in several scripts",
          "%d %r %r" % (status, out, err))
    status, out, err = cli(exe, "scan", "-a", "sha256", "%s\\%s" % (windows_root, SCRIPTS), **utf8)
    added = [line[len("adding..."):] for line in out.splitlines() if line.startswith("adding...")]
    records = check_listings_records(os.path.join(root, SCRIPTS, "kelvask.sha256"))
    check(status == 1 and sorted(added) == sorted(SCRIPT_NAMES)
          and "fail..." + OVERLONG_SHOWN in out.splitlines()
          and records == expected_records(os.path.join(root, SCRIPTS), 5, added),
          "kelvask-cli.exe scan names every file in UTF-8, the over-long name with fail...",
          "%d %r %r" % (status, out, err))

    crossing = "crossing 日本"
    directory = os.path.join(root, crossing)
    prepare_scripts(directory, overlong=False)
    listing = os.path.join(directory, "kelvask.sha256")
    windows_listing = "%s\\%s\\kelvask.sha256" % (windows_root, crossing)
    maker = "native kelvask-cli" if native_cli else "Python, as Linux writes it"
    if native_cli:
        status, out, err = native(native_cli, "scan", "-q", "-a", "sha256", directory)
        check(status == 0, "native kelvask-cli scans the names in several scripts",
              "%d %r" % (status, err))
    else:
        with open(listing, "wb") as out_file:
            out_file.write(LINUX_HEADER + expected_records(directory, 5, SCRIPT_NAMES))
    status, out, err = cli(exe, "check", windows_listing, **utf8)
    check(status == 0 and sorted(out.splitlines()) == sorted(n + ": OK" for n in SCRIPT_NAMES),
          "kelvask-cli.exe checks a listing written on Linux (%s)" % maker,
          "%d %r %r" % (status, out, err))
    status, out, err = cli(exe, "scan", "-q", "-a", "sha256", "%s\\%s" % (windows_root, crossing))
    records = check_listings_records(listing)
    if native_cli:
        status2, out2, err2 = native(native_cli, "check", listing)
        check(status == 0 and status2 == 0
              and sorted(out2.splitlines()) == sorted(n + ": OK" for n in SCRIPT_NAMES),
              "native kelvask-cli checks a listing written by kelvask-cli.exe",
              "%d %d %r %r" % (status, status2, out2, err2))
    else:
        check(status == 0 and records is not None and sorted(records.split(b"\r\n")) ==
              sorted(expected_records(directory, 5, SCRIPT_NAMES).split(b"\r\n")),
              "kelvask-cli.exe writes the records Linux writes, to be checked there",
              "%d %r %r" % (status, err, records))

    # Written before the programs declared UTF-8: names in Windows-1252.
    legacy = [n for n in SCRIPT_NAMES if n.encode("cp1252", "ignore").decode("cp1252") == n]
    md5 = os.path.join(directory, "kelvask.md5")
    with open(md5, "wb") as out_file:
        out_file.write(LINUX_HEADER)
        for name in legacy:
            with open(os.path.join(directory, name), "rb") as source:
                digest = ALGORITHMS[1][1](source.read())
            out_file.write(name.encode("cp1252") + b"\r\n" + digest.encode() + b"\r\n")
    status, out, err = cli(exe, "check", "%s\\%s\\kelvask.md5" % (windows_root, crossing),
                           encoding="cp1252")
    check(len(legacy) >= 3 and status == 0
          and sorted(out.splitlines()) == sorted(n + ": OK" for n in legacy),
          "kelvask-cli.exe checks a listing of names in the legacy code page (Windows-1252)",
          "%d %r %r" % (status, out, err))


def check_workers(exe, root, windows_root):
    """Listings right at every worker count: one worker's listing equals the
    independent digests, and two and eight workers write the same bytes."""
    directory = os.path.join(root, "workers")
    os.makedirs(directory, exist_ok=True)
    random = __import__("random").Random(19)
    sizes = [0, 1, 55, 4096, (1 << 20) - 1, 1 << 20, (1 << 20) + 1, (3 << 20) + 77]
    sizes += [random.randint(200, 8000) for _ in range(60)]
    for i, size in enumerate(sizes):
        with open(os.path.join(directory, "f%02d" % i), "wb") as out:
            out.write(random.randbytes(size))
    os.makedirs(os.path.join(directory, "sub"), exist_ok=True)
    seconds = {}
    for index, (listing, _) in enumerate(ALGORITHMS):
        records = {}
        for workers in ("1", "2", "8"):
            started = time.monotonic()
            status, _, err = cli(exe, "scan", "-q", "-j", workers, "-a", listing[8:],
                                 windows_root + "\\workers")
            seconds.setdefault(workers, 0.0)
            seconds[workers] += time.monotonic() - started
            records[workers] = records_of(os.path.join(directory, listing)) if status == 0 else err
        one = records["1"] if isinstance(records["1"], bytes) else b""
        names = [line.decode() for line in one.split(b"\r\n")[0::2] if line]
        check(one and one == expected_records(directory, index, names) and len(names) == len(sizes)
              and records["2"] == records["1"] and records["8"] == records["1"],
              "kelvask-cli.exe writes %s right with 1, 2 and 8 workers" % listing,
              "%r" % ({k: v[:200] for k, v in records.items()},))
        os.remove(os.path.join(directory, listing))
    print("  kelvask-cli.exe scan of %d files, all eight algorithms: %.1f s with 1 worker, "
          "%.1f s with 2, %.1f s with 8" % (len(sizes), seconds["1"], seconds["2"], seconds["8"]))


def check_listings_records(path):
    try:
        return records_of(path)
    except OSError:
        return None


def records_of(path):
    with open(path, "rb") as source:
        listing = source.read()
    header = HEADER.match(listing)
    return listing[header.end():] if header else None


def main():
    exe, root, windows_root = sys.argv[1:4]
    native_cli = sys.argv[4] if len(sys.argv) > 4 else None
    headers = subprocess.run(["i686-w64-mingw32-objdump", "-p", exe], capture_output=True,
                             text=True).stdout
    dlls = set(re.findall(r"DLL Name: (\S+)", headers))
    check("(Windows CUI)" in headers
          and {d.lower() for d in dlls} <= {"kernel32.dll", "advapi32.dll", "msvcrt.dll",
                                             "ntdll.dll"},
          "kelvask-cli.exe is a console program importing only system DLLs", repr(dlls))

    for index, (listing, _) in enumerate(ALGORITHMS):
        path = "%s\\alg%d\\%s" % (windows_root, index, listing)
        status, out, err = cli(exe, "check", path)
        lines = out.splitlines()
        check(status == 0 and lines and all(line.endswith(": OK") for line in lines) and not err,
              "kelvask-cli.exe checks the dialog's %s" % listing, "%d %r %r" % (status, out, err))
    status, out, err = cli(exe, "check", windows_root + "\\full\\kelvask.crc32")
    check(status == 0 and out.splitlines() == [windows_root + "\\full\\abc: OK",
                                               windows_root + "\\full\\empty: OK"],
          "kelvask-cli.exe checks the dialog's full-path listing", "%d %r %r" % (status, out, err))

    # The same directory text the dialog was given, so the same bytes.
    for tag, options, text in (("bare", [], "\\bare"), ("full", ["--full-path"], "\\full\\")):
        before = records_of(os.path.join(root, tag, "kelvask.crc32"))
        status, out, err = cli(exe, "scan", "-q", *options, windows_root + text)
        after = records_of(os.path.join(root, tag, "kelvask.crc32"))
        check(status == 0 and before is not None and after == before,
              "kelvask-cli.exe scan writes the dialog's listing (%s)" % tag,
              "%d %r: %r against %r" % (status, err, after, before))

    # A changed file and a file gone are found.
    directory = os.path.join(root, "alg5")
    with open(os.path.join(directory, "abc"), "ab") as out:
        out.write(b"!")
    os.remove(os.path.join(directory, "empty"))
    status, out, err = cli(exe, "check", "--quiet", windows_root + "\\alg5\\kelvask.sha256")
    check(status == 1 and sorted(out.splitlines()) == ["abc: FAILED", "empty: FAILED open or read"]
          and "WARNING: 1 computed checksum did NOT match" in err,
          "kelvask-cli.exe reports a changed and a removed file", "%d %r %r" % (status, out, err))

    check_names(exe, root, windows_root, native_cli)
    check_workers(exe, root, windows_root)

    status, out, err = cli(exe, "export", "--format", "bsd", windows_root + "\\alg1\\kelvask.md5",
                           text_mode=False)
    check(status == 0 and "MD5 (abc) = 900150983cd24fb0d6963f7d28e17f72\n" in out,
          "kelvask-cli.exe exports with LF line ends", "%d %r %r" % (status, out[:200], err))

    # Checksum files of other tools, standard input, and what is no listing.
    directory = os.path.join(root, "alg1")
    sha256 = hashlib.sha256(b"abc").hexdigest()
    with open(os.path.join(directory, "SHA256SUMS"), "wb") as out:
        out.write(b"%s  abc\nMD5 (abc) = 900150983cd24fb0d6963f7d28e17f72\n" % sha256.encode())
    status, out, err = cli(exe, "check", windows_root + "\\alg1\\SHA256SUMS")
    check(status == 0 and out.splitlines() == ["abc: OK"] * 2 and not err,
          "kelvask-cli.exe checks a sha256sum file", "%d %r %r" % (status, out, err))
    # As PowerShell and certutil write them on another machine: whole paths
    # that are not here, found beside the checksum file; and what is none.
    table = ("\r\nAlgorithm       Hash" + " " * 67 + "Path\r\n---------       ----" + " " * 67 +
             "----\r\nSHA256          %s       C:\\Users\\me\\Downloads\\abc\r\n\r\n\r\n"
             % sha256.upper())
    with open(os.path.join(directory, "hash.txt"), "wb") as out:
        out.write(b"\xff\xfe" + table.encode("utf-16-le"))
    with open(os.path.join(directory, "certutil.txt"), "wb") as out:
        out.write(b"SHA1 hash of file abc:\r\n%s\r\nCertUtil: -hashfile command completed "
                  b"successfully.\r\n" % " ".join(
                      hashlib.sha1(b"abc").hexdigest()[i:i + 2] for i in range(0, 40, 2)).encode())
    with open(os.path.join(directory, "junk.sha256"), "wb") as out:
        out.write(bytes(range(256)) * 8)
    for name, expected, what in (
            ("hash.txt", (0, ["abc: OK"]), "PowerShell's Get-FileHash table"),
            ("certutil.txt", (0, ["abc: OK"]), "certutil's output of older Windows")):
        status, out, err = cli(exe, "check", windows_root + "\\alg1\\" + name)
        check((status, out.splitlines()) == expected,
              "kelvask-cli.exe checks %s" % what, "%d %r %r" % (status, out, err))
    status, out, err = cli(exe, "check", windows_root + "\\alg1\\junk.sha256")
    check(status == 2 and not out and err.rstrip().endswith("not a checksum file: binary data"),
          "kelvask-cli.exe says what is no checksum file", "%d %r %r" % (status, out, err))
    status, out, err = cli(exe, "digest", "abc", "-", input=b"abc", text_mode=False,
                           cwd=directory)
    check(status == 0 and out == "%s  abc\n%s  -\n" % (sha256, sha256) and not err,
          "kelvask-cli.exe digests a file and standard input", "%d %r %r" % (status, out, err))
    # coreutils' habits: -b and -z as sha256sum writes them, the algorithm in
    # another spelling, NUL-ended records read back with -z.
    status, out, err = cli(exe, "digest", "-b", "-a", "SHA-256", "abc", text_mode=False,
                           cwd=directory)
    check(status == 0 and out == "%s *abc\n" % sha256 and not err,
          "kelvask-cli.exe digest -b -a SHA-256", "%d %r %r" % (status, out, err))
    status, out, err = cli(exe, "digest", "-z", "abc", "-", input=b"abc", text_mode=False,
                           cwd=directory)
    check(status == 0 and out == "%s  abc\0%s  -\0" % (sha256, sha256) and not err,
          "kelvask-cli.exe digest -z ends each line in NUL", "%d %r %r" % (status, out, err))
    status, out, err = cli(exe, "check", "-z", "-a", "sha2-256", "-", text_mode=False,
                           input=b"%s  abc\0%s  abc\0" % (sha256.encode(), sha256.encode()),
                           cwd=directory)
    check(status == 0 and out == "abc: OK\0abc: OK\0" and not err,
          "kelvask-cli.exe check -z reads NUL-ended records", "%d %r %r" % (status, out, err))
    # A target that is no directory: its cause alone, and nothing written.
    for target in ("\\alg1\\missing", "\\alg1\\SHA256SUMS"):
        status, out, err = cli(exe, "scan", windows_root + target)
        check(status == 2 and not out and len(err.splitlines()) == 1
              and err.startswith("kelvask-cli: %s%s: " % (windows_root, target)),
              "kelvask-cli.exe scan of %s names the cause alone" % target[6:],
              "%d %r %r" % (status, out, err))
    # A directory stands for its own listings, as in the check window.
    listed = os.path.join(directory, "listed")
    os.makedirs(listed, exist_ok=True)
    with open(os.path.join(listed, "abc"), "wb") as out:
        out.write(b"abc")
    scanned, _, _ = cli(exe, "scan", "-q", "-a", "sha256", windows_root + "\\alg1\\listed")
    status, out, err = cli(exe, "check", windows_root + "\\alg1\\listed")
    check(scanned == 0 and status == 0 and out.splitlines() == ["abc: OK"] and not err,
          "kelvask-cli.exe checks a directory's listing", "%d %d %r %r" % (scanned, status, out, err))
    return 1 if check_listings.failures else 0


if __name__ == "__main__":
    sys.exit(main())
