#!/usr/bin/env python3
"""The check windows on listings both systems wrote, under Wine and natively.

  check_windows.py KELVASK_CHECK_EXE DRIVER_EXE KELVASK_CLI_EXE FIXTURE_ROOT WINDOWS_ROOT
                   [NATIVE_BUILD]

Runs after drive_kelvask.exe and check_cli.py: FIXTURE_ROOT/alg3 then holds
the RIPEMD-160 listing kelvask.exe wrote. Each case is a directory with a
listing, in which a recorded file is then changed, one removed, one replaced
by a directory (unreadable) and one added: written by kelvask.exe (a copy of
alg3's files), by kelvask-cli.exe and on Linux (by the Qt main window driven
by keyboard when NATIVE_BUILD holds it with the window probe, else by
NATIVE_BUILD's kelvask-cli, else by Python as Linux writes it), all three
SHA-256; one more, untouched and longer than the list, is given as a
directory.
kelvask-check.exe must show each record's state with the system's icon for
it, no horizontal scroll bar, the verdict in its title, on F8 each problem's
detail (the cause as kelvask-cli.exe gives it, the expected and the found
digest), the problems alone, the file without a record once asked, and end
with exit status 1 (0 for the untouched one); expectations come from
Python's hashlib.
A downloaded image, no listing, is verified against the digest published
for it: pasted (right), typed (wrong), and of the length MD5 and RIPEMD-128
share, RIPEMD-128 then chosen from the keyboard; its BLAKE2b-512 and BLAKE3
(b3sum's) pasted, found among the choice of their length, and a b2sum --tag
-l 160 line.
When NATIVE_BUILD holds kelvask-check and the probe, the Qt check window
checks the listings the Windows programs wrote too.
Prints "ok - ..." / "not ok - ..." lines; exits 1 on any failure.
"""
import hashlib
import os
import shutil
import stat
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qt"))
from check_listings import ALGORITHMS, HEADER, check  # noqa: E402
import check_listings  # noqa: E402

DIGESTS = dict(ALGORITHMS)

FILES = {"same": b"unchanged content", "changed": b"before", "removed": b"going away",
         "empty": b"", "caf\u00e9 \u2713.txt": "names in UTF-8".encode()}
LINUX_HEADER = b"//\r\n// This file was created by kelvask v1.50\r\n// (01/02/2024 03:04:05)\r\n//\r\n"
# The image of each state in the list: the menus' tick, then the stock error
# and warning icons.
MARKS = {"OK": "0", "FAILED": "1", "unreadable": "1", "missing": "2", "NEW": "2"}
SHOWN_NAMES = {"kelvask.ripemd160": "RIPEMD-160", "kelvask.sha256": "SHA-256"}


def write_files(directory, files):
    os.makedirs(directory)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)


def records(listing):
    """The names a listing records, in order."""
    with open(listing, "rb") as source:
        data = source.read()
    header = HEADER.match(data)
    lines = data[header.end():].split(b"\r\n")[:-1] if header else []
    return [name.decode() for name in lines[0::2]]


def spoil(directory, listing):
    """Changes the first recorded file that has content, removes the next and
    puts a directory in the place of the third."""
    names = [name for name in records(listing) if os.path.isfile(os.path.join(directory, name))
             and os.path.getsize(os.path.join(directory, name)) > 0]
    with open(os.path.join(directory, names[0]), "ab") as out:
        out.write(b" changed")
    os.remove(os.path.join(directory, names[1]))
    os.remove(os.path.join(directory, names[2]))
    os.mkdir(os.path.join(directory, names[2]))
    with open(os.path.join(directory, "new-file"), "wb") as out:
        out.write(b"no record")


def states(directory, listing, causes=None):
    """Expected rows: each record's, then the files without one, and the
    detail of each problem record, with the causes kelvask-cli.exe gave."""
    rows = []
    details = []
    with open(listing, "rb") as source:
        data = source.read()
    lines = data[HEADER.match(data).end():].split(b"\r\n")[:-1]
    algorithm = DIGESTS[os.path.basename(listing)]
    shown = SHOWN_NAMES[os.path.basename(listing)]
    for name, digest in zip(lines[0::2], lines[1::2]):
        path = os.path.join(os.fsencode(directory), name)
        name = name.decode()
        digest = digest.decode()
        if not os.path.exists(path):
            state = "missing"
        elif os.path.isdir(path):
            state = "unreadable"
        else:
            with open(path, "rb") as source:
                found = algorithm(source.read())
            state = "OK" if found == digest else "FAILED"
            if state == "FAILED":
                details.append("%s: FAILED (%s)\\nExpected: %s\\nFound:    %s"
                               % (name, shown, digest, found))
        if state in ("missing", "unreadable"):
            details.append("%s: %s (%s)\\nWhy:      %s\\nExpected: %s"
                           % (name, state, shown, (causes or {}).get(name), digest))
        rows.append("%s: %s" % (name, state))
    listed = set(records(listing))
    new = ["%s: NEW" % name for name in os.listdir(directory)
           if name not in listed and name != os.path.basename(listing) and
           stat.S_ISREG(os.lstat(os.path.join(directory, name)).st_mode)]
    return rows, new, details


def cli_causes(cli_exe, windows_listing):
    """What kelvask-cli.exe check says of each file it could not read."""
    run = subprocess.run(["wine", cli_exe, "check", windows_listing], capture_output=True,
                         stdin=subprocess.DEVNULL, timeout=120)
    causes = {}
    for line in run.stderr.decode("utf-8", "replace").splitlines():
        parts = line.rstrip("\r").split(": ", 2)
        if len(parts) == 3 and parts[0] == "kelvask-cli" and not parts[2].startswith("WARNING"):
            causes[parts[1]] = parts[2]
    return causes


def verdict(rows):
    words = [row.rsplit(": ", 1)[1] for row in rows]
    if all(word == "OK" for word in words):
        return "All %d file%s OK" % (len(words), "" if len(words) == 1 else "s")
    return ", ".join("%d %s" % (words.count(word), word)
                     for word in ("FAILED", "missing", "unreadable", "NEW") if word in words)


def parse_results(path):
    results = {}
    with open(path, encoding="utf-8") as source:
        for line in source.read().split("\n"):
            key, _, value = line.partition(" ")
            if key == "case":
                current = results.setdefault(value, {})
            elif key:
                current.setdefault(key, []).append(value)
    return results


def b3sum(data):
    """BLAKE3 of data, as b3sum prints it: Python has none of its own."""
    return subprocess.run(["b3sum", "--no-names"], input=data, capture_output=True,
                          check=True).stdout.split()[0].decode()


def first(result, key):
    return result.get(key, [None])[0]


def linux_listing(directory, native):
    """A SHA-256 listing written on Linux; says by what."""
    if native:
        kelvask = os.path.join(native, "app", "qt", "kelvask")
        plugins = os.path.join(native, "probe-plugins")
        cli = os.path.join(native, "app", "cli", "kelvask-cli")
        if os.access(kelvask, os.X_OK) and os.path.isdir(plugins):
            from check_window_e2e import scan_with_window
            if scan_with_window(kelvask, plugins, directory, dict(os.environ)):
                return "the Qt main window"
        if os.access(cli, os.X_OK):
            subprocess.run([cli, "scan", "-q", "-a", "sha256", directory], check=True,
                           stdin=subprocess.DEVNULL)
            return "native kelvask-cli"
    listed = sorted(FILES)
    with open(os.path.join(directory, "kelvask.sha256"), "wb") as out:
        out.write(LINUX_HEADER + check_listings.expected_records(directory, 5, listed))
    return "Python, as Linux writes it"


def main():
    check_exe, driver, cli_exe, root, windows_root = sys.argv[1:6]
    native = sys.argv[6] if len(sys.argv) > 6 else ""
    base = os.path.join(root, "check")
    cases = {}  # name: (directory, listing name, what wrote it)

    directory = os.path.join(base, "from-kelvask.exe")
    os.makedirs(directory)
    source = os.path.join(root, "alg3")
    for name in os.listdir(source):
        if stat.S_ISREG(os.lstat(os.path.join(source, name)).st_mode):
            shutil.copyfile(os.path.join(source, name), os.path.join(directory, name))
    cases["from-kelvask.exe"] = (directory, "kelvask.ripemd160", "the Windows main window")

    for name in ("from-kelvask-cli.exe", "untouched"):
        directory = os.path.join(base, name)
        files = dict(FILES)
        if name == "untouched":
            # More rows than the list shows: its vertical scroll bar narrows
            # it, and the columns must still fit.
            files.update(("more-%02d" % i, b"%d" % i) for i in range(30))
        write_files(directory, files)
        subprocess.run(["wine", cli_exe, "scan", "-q", "-a", "sha256",
                        "%s\\check\\%s" % (windows_root, name)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        cases[name] = (directory, "kelvask.sha256", "kelvask-cli.exe")
    directory = os.path.join(base, "from-linux")
    write_files(directory, FILES)
    cases["from-linux"] = (directory, "kelvask.sha256", linux_listing(directory, native))

    for name, (directory, listing, _) in cases.items():
        if name != "untouched":
            spoil(directory, os.path.join(directory, listing))

    case_arguments = ["%s|%s\\check\\%s\\%s|new" % (name, windows_root, name, listing)
                      for name, (_, listing, _) in cases.items() if name != "untouched"]
    case_arguments.append("untouched|%s\\check\\untouched" % windows_root)
    data = b"\0" * 32768 + os.urandom(3 << 20)  # as an ISO image begins
    with open(os.path.join(base, "download.iso"), "wb") as out:
        out.write(data)
    sha256 = hashlib.sha256(data).hexdigest()
    wrong = sha256[:-1] + ("0" if sha256[-1] != "0" else "1")
    image_path = "%s\\check\\download.iso" % windows_root
    digest_cases = {
        # name: (what, how it is entered, verdict, verdict after the choice, exit status)
        "digest-pasted": ("its SHA-256 pasted", "paste=  sha256:%s " % sha256.upper(),
                          "Digest OK", None, "0"),
        "digest-typed": ("a wrong SHA-256 typed", "type=" + wrong, "Digest FAILED", None, "1"),
        "digest-chosen": ("its MD5 pasted, then RIPEMD-128 chosen",
                          "paste=%s|choose" % hashlib.md5(data).hexdigest(), "Digest OK",
                          "Digest FAILED", "1"),
        # Lengths that fit several: found among the choice, which shows them.
        "digest-blake2b": ("its BLAKE2b-512 pasted",
                           "paste=" + hashlib.blake2b(data).hexdigest(), "Digest OK", None, "0"),
        "digest-blake3": ("its BLAKE3 pasted, as b3sum prints it",
                          "paste=%s  download.iso" % b3sum(data), "Digest OK", None, "0"),
        "digest-blake2b-160": ("its BLAKE2b-160 line pasted, as b2sum --tag -l 160 prints it",
                               "paste=BLAKE2b-160 (download.iso) = "
                               + hashlib.blake2b(data, digest_size=20).hexdigest(),
                               "Digest OK", None, "0"),
    }
    choices = {"digest-blake2b": "BLAKE2b-512 3", "digest-blake3": "BLAKE3 6",
               "digest-blake2b-160": "BLAKE2b-160 1"}
    case_arguments += ["%s|%s|%s" % (name, image_path, case[1])
                       for name, case in digest_cases.items()]
    results_path = os.path.join(base, "results.txt")
    subprocess.run(["wine", driver, check_exe, "%s\\check\\results.txt" % windows_root,
                    *case_arguments], stdin=subprocess.DEVNULL, timeout=600)
    results = parse_results(results_path) if os.path.exists(results_path) else {}

    for name, (directory, listing, writer) in cases.items():
        result = results.get(name, {})
        causes = cli_causes(cli_exe, "%s\\check\\%s\\%s" % (windows_root, name, listing))
        rows, new, details = states(directory, os.path.join(directory, listing), causes)
        problems = [row for row in rows if not row.endswith(": OK")]
        what = "kelvask-check.exe on a listing by %s" % writer
        shown = result.get("row", [])
        marks = result.get("mark", [])
        check(len(marks) == len(shown) and
              all(mark == MARKS[row.rsplit(": ", 1)[1]] for row, mark in zip(shown, marks)),
              what + ": each state has its icon", "%r for %r" % (marks, shown))
        scroll = first(result, "scroll") or ""
        check(scroll.startswith("0 ") and (name != "untouched" or scroll == "0 1"),
              what + ": the columns fit, no horizontal scroll bar",
              "horizontal, vertical: %r" % scroll)
        if name == "untouched":
            check(first(result, "verdict") == verdict(rows) and first(result, "exit") == "0",
                  "kelvask-check.exe on a directory: %s, exit status 0" % verdict(rows),
                  repr(result))
            continue
        check(first(result, "verdict") == verdict(rows), what + ": the verdict in the title",
              "%r, expected %r" % (first(result, "verdict"), verdict(rows)))
        check(sorted(shown) == sorted(rows), what + ": every record's state",
              "%r, expected %r" % (shown, rows))
        walked = result.get("detail", [])
        check(sorted(walked[:-1]) == sorted(details) and walked[-1:] == walked[:1],
              what + ": F8 goes through the problems and round, each detail with the cause "
              "kelvask-cli.exe gives, the expected and the found digest",
              "%r, expected %r" % (walked, details))
        check(sorted(result.get("problem", [])) == sorted(problems) and
              first(result, "problems") == str(len(problems)),
              what + ": problems only", repr(result.get("problem")))
        check(first(result, "verdict-new") == verdict(rows + new) and
              sorted(result.get("problem-new", [])) == sorted(problems + new),
              what + ": the file without a record, once asked",
              "%r %r" % (first(result, "verdict-new"), result.get("problem-new")))
        check(first(result, "exit") == "1", what + ": exit status 1", repr(first(result, "exit")))

    for name, (entered, _, expected, chosen, code) in digest_cases.items():
        result = results.get(name, {})
        what = "kelvask-check.exe on an image, " + entered
        check(first(result, "focus") == "digest" and
              first(result, "awaiting") == "Awaiting digest",
              what + ": the digest field has the keyboard, a digest is awaited", repr(result))
        check(first(result, "verdict") == expected and
              first(result, "verdict-chosen") == chosen and first(result, "exit") == code,
              "%s: %s, exit status %s" % (what, chosen or expected, code), repr(result))
        if name in choices:
            check(first(result, "choice") == choices[name],
                  what + ": the choice shows the algorithm matched, of as many as offered",
                  repr(first(result, "choice")))

    # The Qt check window on what the Windows programs wrote.
    program = os.path.join(native, "app", "qt", "kelvask-check") if native else ""
    plugins = os.path.join(native, "probe-plugins") if native else ""
    if os.access(program, os.X_OK) and os.path.isdir(plugins):
        from check_window_e2e import check_listing
        for name in ("from-kelvask.exe", "from-kelvask-cli.exe"):
            directory, listing, writer = cases[name]
            rows, _, _ = states(directory, os.path.join(directory, listing))
            shown_verdict, shown, code = check_listing(program, plugins,
                                                       os.path.join(directory, listing))
            check(shown_verdict == verdict(rows) and sorted(shown or []) == sorted(rows) and
                  code == 1, "Qt kelvask-check on a listing by %s" % writer,
                  "%r %r %r" % (shown_verdict, shown, code))
    else:
        print("  no native kelvask-check with the window probe: the Qt window is not run here")
    return 1 if check_listings.failures else 0


if __name__ == "__main__":
    sys.exit(main())
