#!/usr/bin/env python3
"""kelvask-cli.exe under Wine, on the listings the dialog program wrote.

  check_cli.py KELVASK_CLI_EXE FIXTURE_ROOT WINDOWS_ROOT

Runs after drive_kelvask.exe and check_listings.py: FIXTURE_ROOT then holds
alg0 .. alg7, full and bare with the listings kelvask.exe made. Prints
"ok - ..." / "not ok - ..." lines; exits 1 on any failure.
"""
import hashlib
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import check_listings  # noqa: E402
from check_listings import ALGORITHMS, HEADER, check  # noqa: E402


def cli(exe, *args, text_mode=True, input=b"", cwd=None):
    """Exit status, standard output (CR LF folded unless text_mode is off),
    standard error."""
    result = subprocess.run(["wine", exe, *args], input=input, cwd=cwd,
                            capture_output=True, timeout=120)
    out = result.stdout.replace(b"\r\n", b"\n") if text_mode else result.stdout
    return result.returncode, out.decode("latin-1"), result.stderr.decode("latin-1")


def records_of(path):
    with open(path, "rb") as source:
        listing = source.read()
    header = HEADER.match(listing)
    return listing[header.end():] if header else None


def main():
    exe, root, windows_root = sys.argv[1:4]
    headers = subprocess.run(["i686-w64-mingw32-objdump", "-p", exe], capture_output=True,
                             text=True).stdout
    dlls = set(re.findall(r"DLL Name: (\S+)", headers))
    check("(Windows CUI)" in headers and {d.lower() for d in dlls} <= {"kernel32.dll", "msvcrt.dll"},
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
    status, out, err = cli(exe, "digest", "abc", "-", input=b"abc", text_mode=False,
                           cwd=directory)
    check(status == 0 and out == "%s  abc\n%s  -\n" % (sha256, sha256) and not err,
          "kelvask-cli.exe digests a file and standard input", "%d %r %r" % (status, out, err))
    status, out, err = cli(exe, "check", windows_root + "\\alg1")
    check(status == 2 and not out and err.rstrip().endswith(": not a regular file"),
          "kelvask-cli.exe refuses a directory as listing", "%d %r %r" % (status, out, err))
    return 1 if check_listings.failures else 0


if __name__ == "__main__":
    sys.exit(main())
