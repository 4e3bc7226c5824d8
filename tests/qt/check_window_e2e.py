#!/usr/bin/env python3
"""The real check window, driven by keyboard alone through the window probe.

  check_window_e2e.py KELVASK_CHECK KELVASK KELVASK_CLI PROBE_PLUGIN_DIR

Two copies of one directory get a SHA-256 listing each, one written by the Qt
main window (driven by keyboard), one by kelvask-cli; then in both a file is
changed, one removed, one replaced by a directory (unreadable) and one added.
kelvask-check on each listing must show every state, each with the style's
icon for it, put the verdict in its title and end with exit status 1; from
the keyboard: F8 through the problems, each with its detail (the cause as
kelvask-cli gives it, the expected and the found digest), problems only, the
report of files without a record and a check again, rows selected and
copied, Escape. An untouched directory, given
as a directory, ends with "All N files OK" and status 0; one opened with Open
and the file picker is checked too. A file that is no listing is verified
against a digest pasted (right), typed (wrong) or of a length two algorithms
share (the choice taken from the keyboard). Nothing may be written outside
the directories. Prints "ok - ..." / "not ok - ..." lines; exits 1 on any failure.

Also a module: check_listing() runs the window on one listing for
tools/win32-test.sh, which checks listings the Windows programs wrote.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import Window, check  # noqa: E402
import window_e2e  # noqa: E402

FILES = {"same": b"unchanged content", "changed": b"before", "removed": b"going away",
         "locked": b"soon a directory", "empty": b"",
         "caf\u00e9 \u2713.txt": "names in UTF-8".encode()}
TITLE_END = " - Kelvask check"


def verdict_title(window, subject, timeout=120):
    """The first title that is a verdict (not "Checking..."), without the
    subject and program name; None if none came."""
    pattern = r"title 4850 (?!Checking\.\.\.)(.*) - %s%s" % (re.escape(subject),
                                                              re.escape(TITLE_END))
    title = window.wait_for(pattern, timeout)
    return None if title is None else re.fullmatch(pattern, title).group(1)


def rows(window):
    return window.listed("lines 5100")


def clipboard(window):
    return window.listed("clipboard")


def ended(window, timeout=30):
    try:
        return window.process.wait(timeout)
    except subprocess.TimeoutExpired:
        window.process.kill()
        window.process.wait()
        return "still running"


def check_listing(program, plugins, listing, env=None):
    """Runs the window on one listing; (verdict, rows, exit status)."""
    window = Window(program, plugins, os.path.dirname(listing), env or dict(os.environ),
                    [listing])
    try:
        verdict = verdict_title(window, os.path.basename(listing))
        shown = rows(window) if verdict is not None else None
        window.keys("Escape")
        return verdict, shown, ended(window)
    finally:
        window.kill()


def make_directory(path):
    os.makedirs(path)
    for name, data in FILES.items():
        with open(os.path.join(path, name), "wb") as out:
            out.write(data)


def spoil(path):
    with open(os.path.join(path, "changed"), "wb") as out:
        out.write(b"after!")
    os.remove(os.path.join(path, "removed"))
    # Unreadable, whoever runs the test (root reads any file).
    os.remove(os.path.join(path, "locked"))
    os.mkdir(os.path.join(path, "locked"))
    with open(os.path.join(path, "new-file"), "wb") as out:
        out.write(b"no record")


def scan_with_window(kelvask, plugins, directory, env):
    """SHA-256 listing of directory by the Qt main window, by keyboard."""
    window = Window(kelvask, plugins, directory, env)
    try:
        window.wait_for(r"painted 4848")
        window.keys("Tab", "Tab", "Home", *(["Down"] * 5), "Tab")
        window.wait_for(r"focus 5004", 20)
        finished = window.scan()
        window.keys("Escape")
        return finished and ended(window) == 0
    finally:
        window.kill()


EXPECTED = sorted(["same: OK", "changed: FAILED", "removed: missing", "locked: unreadable",
                   "empty: OK", "caf\u00e9 \u2713.txt: OK"])
VERDICT = "1 FAILED, 1 missing, 1 unreadable"
# The style's icon for each state.
ICONS = {"OK": "SP_DialogApplyButton", "FAILED": "SP_MessageBoxCritical",
         "unreadable": "SP_MessageBoxCritical", "missing": "SP_MessageBoxWarning",
         "NEW": "SP_MessageBoxWarning"}


def sha256(data):
    return hashlib.sha256(data).hexdigest().upper()


def cli_causes(cli, listing, env):
    """What kelvask-cli check says of each file it could not read: name: cause."""
    run = subprocess.run([cli, "check", listing], capture_output=True, env=env,
                         cwd=os.path.dirname(listing))
    causes = {}
    for line in run.stderr.decode().splitlines():
        parts = line.split(": ", 2)
        if len(parts) == 3 and parts[0] == "kelvask-cli" and not parts[2].startswith("WARNING"):
            causes[parts[1]] = parts[2]
    return causes


def check_marks_and_details(window, shown, causes):
    """Each row's icon; then F8 from the top through the problems, the detail
    of each, and round to the first again."""
    marks = window.listed("marks 5100")
    wanted = [ICONS[row.rsplit(": ", 1)[1]] for row in shown or []]
    check(marks == wanted, "each state has the style's icon for it",
          "%r for %r" % (marks, shown))

    details = []
    for _ in range(4):
        window.keys("F8")
        details.append("\n".join(window.listed("read 5113") or []))
    failed = ("changed: FAILED (SHA-256)\nExpected: %s\nFound:    %s"
              % (sha256(FILES["changed"]), sha256(b"after!")))
    unreadable = ("locked: unreadable (SHA-256)\nWhy:      %s\nExpected: %s"
                  % (causes.get("locked"), sha256(FILES["locked"])))
    missing = ("removed: missing (SHA-256)\nWhy:      %s\nExpected: %s"
               % (causes.get("removed"), sha256(FILES["removed"])))
    check(sorted(details[:3]) == sorted([failed, unreadable, missing]) and
          details[3] == details[0],
          "F8 goes through the problems and round; each detail gives the cause as "
          "kelvask-cli does, the expected and the found digest", repr(details))


def drive_spoiled(program, plugins, listing, env, causes):
    """Every state, then the keyboard: F8 through the problems, problems
    only, report new, check again, select and copy, Escape."""
    window = Window(program, plugins, os.path.dirname(listing), env, [listing])
    try:
        verdict = verdict_title(window, "kelvask.sha256")
        check(verdict == VERDICT, "the title carries the verdict", str(verdict))
        shown = rows(window)
        check(shown is not None and sorted(shown) == EXPECTED, "every record with its state",
              repr(shown))
        check_marks_and_details(window, shown, causes)

        # F8 left the keyboard in the list; keys are taken in the order sent.
        # Tab passes the detail on the way to the box.
        window.keys("Tab", "Tab", "space")
        problems = rows(window)
        check(problems is not None and sorted(problems) == ["changed: FAILED",
                                                           "locked: unreadable",
                                                           "removed: missing"],
              "Tab, Tab, Space: problems only", repr(problems))

        window.keys("Tab", "space", "Alt+A")
        verdict = verdict_title(window, "kelvask.sha256")
        check(verdict == VERDICT + ", 1 NEW",
              "report new and Alt+A: the file without a record is counted", str(verdict))
        problems = rows(window)
        check(problems is not None and sorted(problems) == ["changed: FAILED",
                                                           "locked: unreadable",
                                                           "new-file: NEW",
                                                           "removed: missing"],
              "the new file is among the problems", repr(problems))
        marks = window.listed("marks 5100")
        check(problems is not None and
              marks == [ICONS[row.rsplit(": ", 1)[1]] for row in problems],
              "the file without a record has the warning icon", repr(marks))

        window.keys("Alt+F", "Home", "Shift+Down", "Ctrl+C")
        copied = clipboard(window)
        check(copied is not None and problems is not None and copied == problems[:2],
              "Alt+F, Home, Shift+Down, Ctrl+C copies the two selected rows", repr(copied))
        window.keys("Ctrl+A", "Ctrl+C")
        copied = clipboard(window)
        check(copied == problems, "Ctrl+A, Ctrl+C copies every shown row", repr(copied))

        window.keys("Escape")
        code = ended(window)
        check(code == 1, "Escape ends the window with exit status 1 after failures", str(code))
    finally:
        window.kill()


def drive_open(program, plugins, listing, env):
    """Started empty: Open (Enter on the focused button), the path typed into
    the picker, Enter; the check runs."""
    window = Window(program, plugins, os.path.dirname(listing), env)
    try:
        check(window.wait_for(r"focus 5105", 20) is not None,
              "started empty, the window gives Open the focus")
        window.keys("Return")
        check(window.wait_for(r"shown listingChooser .*", 20) is not None,
              "Enter on Open shows the picker")
        window.wait_for(r"focus path", 20)
        window.keys("Ctrl+A")
        window.send("text " + listing)
        window.keys("Return")
        verdict = verdict_title(window, os.path.basename(listing))
        check(verdict is not None and verdict.startswith("All "),
              "the listing picked by keyboard is checked", str(verdict))
        window.keys("Escape")
        check(ended(window) == 0, "Escape after a check that found all OK: exit status 0")
    finally:
        window.kill()


# A digest's verdicts in the title, the mark of the rows' state first.
DIGEST_OK = "\u2713 Digest OK"
DIGEST_FAILED = "\u2717 Digest FAILED"


def digest_verdict(window, subject):
    """The next title that is a digest's verdict, with its mark (a tick, a
    cross) and without the subject and program name; None if none came."""
    pattern = (r"title 4850 ((?:\u2713 |\u2717 )?(?:Digest OK|Digest FAILED|File not read)) - "
               r"%s%s" % (re.escape(subject), re.escape(TITLE_END)))
    title = window.wait_for(pattern, 60)
    return None if title is None else re.fullmatch(pattern, title).group(1)


def drive_digest(program, plugins, root, env):
    """A downloaded image and the digest published for it, by keyboard."""
    image = os.path.join(root, "download.iso")
    data = b"\0" * 32768 + os.urandom(3 << 20)  # as an ISO image begins
    with open(image, "wb") as out:
        out.write(data)
    sha256 = hashlib.sha256(data).hexdigest()
    wrong = sha256[:-1] + ("0" if sha256[-1] != "0" else "1")
    md5 = hashlib.md5(data).hexdigest()

    def run(what, enter, verdict, code, choose=None):
        window = Window(program, plugins, root, env, [image])
        try:
            check(window.wait_for(r"shown 4850 ltr Awaiting digest - download\.iso%s" %
                                  re.escape(TITLE_END), 20) is not None and
                  window.wait_for(r"focus 5110", 20) is not None,
                  "%s: the image is no listing, the digest field has the keyboard" % what)
            enter(window)
            shown = digest_verdict(window, "download.iso")
            if choose is not None:
                check(shown == DIGEST_OK, "%s: %s" % (what, shown), str(shown))
                window.keys(*choose)
                shown = digest_verdict(window, "download.iso")
            check(shown == verdict, "%s: %s" % (what, verdict), str(shown))
            window.keys("Escape")
            status = ended(window)
            check(status == code, "%s: Escape, exit status %d" % (what, code), str(status))
        finally:
            window.kill()

    def paste(text):
        return lambda window: window.send("clip " + text, "key Ctrl+V")

    run("SHA-256 pasted as copied, prefix and blanks around it",
        paste("  sha256:%s " % sha256.upper()), DIGEST_OK, 0)
    run("a wrong SHA-256 typed", lambda window: window.send("text " + wrong), DIGEST_FAILED, 1)
    # MD5 first; Tab, Down: RIPEMD-128, which the image's MD5 is not.
    run("an MD5 pasted, then RIPEMD-128 chosen", paste(md5), DIGEST_FAILED, 1,
        choose=("Tab", "Down"))


def main():
    program, kelvask, cli, plugins = sys.argv[1:5]
    with tempfile.TemporaryDirectory(prefix="kelvask-check-window-") as root:
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        temp = os.path.join(root, "tmp")
        for directory in (home, runtime, temp):
            os.makedirs(directory, mode=0o700)
        env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, TMPDIR=temp)

        by_window = os.path.join(root, "by-window")
        by_cli = os.path.join(root, "by-cli")
        pristine = os.path.join(root, "pristine")
        for directory in (by_window, by_cli, pristine):
            make_directory(directory)
        check(scan_with_window(kelvask, plugins, by_window, env),
              "the main window writes a listing")
        for directory in (by_cli, pristine):
            subprocess.run([cli, "scan", "-q", "-a", "sha256", directory], check=True, env=env)
        spoil(by_window)
        spoil(by_cli)

        causes = cli_causes(cli, os.path.join(by_window, "kelvask.sha256"), env)
        drive_spoiled(program, plugins, os.path.join(by_window, "kelvask.sha256"), env, causes)
        verdict, shown, code = check_listing(program, plugins,
                                             os.path.join(by_cli, "kelvask.sha256"), env)
        check(verdict == VERDICT and shown is not None and
              sorted(shown) == EXPECTED and code == 1,
              "kelvask-cli's listing: every state, the verdict, exit status 1",
              "%r %r %r" % (verdict, shown, code))

        window = Window(program, plugins, root, env, [pristine])
        try:
            verdict = verdict_title(window, "pristine")
            check(verdict == "All %d files OK" % len(FILES),
                  "a directory given: its listing checks all OK", str(verdict))
            window.keys("Escape")
            check(ended(window) == 0, "exit status 0 when every record was OK")
        finally:
            window.kill()

        drive_open(program, plugins, os.path.join(pristine, "kelvask.sha256"), env)
        drive_digest(program, plugins, root, env)

        # The user's settings alone: where Open found the listing, for the
        # next Open.
        config = os.path.join(home, ".config")
        settings = os.path.join(config, "kelvask", "settings")
        written = [os.path.join(base, name) for top in (home, runtime, temp)
                   for base, dirs, files in os.walk(top) for name in dirs + files]
        written = [path for path in written
                   if path not in (config, os.path.dirname(settings), settings)]
        check(not written, "nothing written outside the directories but the user's settings",
              " ".join(written))
        kept = open(settings, "rb").read() if os.path.exists(settings) else b""
        check(("check.opened-in=%s\n" % pristine).encode() in kept,
              "Open keeps the listing's directory in the user's settings", repr(kept))
    return 1 if window_e2e.failures else 0


if __name__ == "__main__":
    sys.exit(main())
