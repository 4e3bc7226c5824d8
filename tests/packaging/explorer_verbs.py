#!/usr/bin/env python3
"""Explorer's right-click verbs of an installed Kelvask, started under Wine as
Explorer starts them: each verb's command read from the registry, %1 made the
folder's or the file's path, then the window it opens waited for on the X
server by its title, and its screenshot taken and read.

    explorer_verbs.py REGISTRY CLASSES FOLDER FILE SHOTS

REGISTRY holds the registry as tools/package-check.sh writes it (KEY, name,
data by tabs), CLASSES the classes key of the install (...\\Software\\Classes),
FOLDER a directory holding a listing all of whose files are OK, FILE a file
that is no listing (Linux paths), SHOTS where each window's screenshot goes
as VERB.png. Needs WINEPREFIX and DISPLAY; prints what it saw and exits 1 on
the first verb that did not open its window.
"""
import os
import re
import signal
import subprocess
import sys
import time

CHECK = "Kelvask check"
CAPTION = re.compile(r"Kelvask v\d\.\d\d - by ")


def value(lines, key, name):
    for line in lines:
        fields = line.split("\t")
        if len(fields) == 3 and fields[0].lower() == key.lower() and fields[1] == name:
            return fields[2]
    return None


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def split_command(command):
    """A command line of quoted paths, as the installer writes them."""
    return re.findall(r'"([^"]*)"|(\S+)', command)


def windows():
    """(id, title, geometry) of every viewable top-level window."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                          check=True).stdout
    found = []
    for match in re.finditer(r'^\s+(0x[0-9a-f]+) "(.*)": .* (\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s',
                             tree, re.M):
        window, title = match[1], match[2]
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True,
                              text=True).stdout
        if "IsViewable" in info:
            found.append((window, title, tuple(int(match[i]) for i in range(3, 7))))
    return found


def wait_for_window(wanted, deadline, earlier):
    """A window with a wanted title that was not among the earlier ones (the
    last verb's may have the same title)."""
    while time.monotonic() < deadline:
        for window in windows():
            if window[0] not in earlier and wanted(window[1]):
                return window
        time.sleep(0.2)
    return None


def screenshot(geometry, path):
    """Saves the window's part of the screen; returns its number of colours."""
    width, height, left, top = geometry
    crop = ["-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage"]
    subprocess.run(["import", "-silent", "-window", "root"] + crop + [path], check=True,
                   timeout=60)
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True).stdout.split(maxsplit=4)[4]
    return len({ppm[i:i + 3] for i in range(0, len(ppm), 3)})


def processes(program, argument):
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if arguments[0].lower().endswith("\\" + program) and argument in arguments[1:]:
            yield int(pid)


def main():
    registry_file, classes, folder, file, shots = sys.argv[1:]
    with open(registry_file) as lines:
        registry = lines.read().splitlines()
    name = os.path.basename
    verbs = [
        ("Directory", "Kelvask.CreateListing", folder, "kelvask.exe",
         lambda title: CAPTION.match(title)),
        ("Directory", "Kelvask.CheckListings", folder, "kelvask-check.exe",
         lambda title: title.startswith("All ") and title.endswith(f" - {name(folder)} - {CHECK}")),
        ("*", "Kelvask.ShowDigests", file, "kelvask-check.exe",
         lambda title: title == f"Awaiting digest - {name(file)} - {CHECK}"),
        ("*", "Kelvask.VerifyDigest", file, "kelvask-check.exe",
         lambda title: title == f"Awaiting digest - {name(file)} - {CHECK}"),
    ]
    failed = False
    for cls, verb, target, program, wanted in verbs:
        command = value(registry, f"{classes}\\{cls}\\shell\\{verb}\\command", "")
        argv = [quoted or bare for quoted, bare in split_command(command or "")]
        if len(argv) != 2 or argv[1] != "%1" or not argv[0].lower().endswith("\\" + program):
            print(f"{verb}: command {command!r} is not {program} \"%1\"")
            return 1
        argument = windows_path(target)
        earlier = {window[0] for window in windows()}
        started = subprocess.Popen(["wine", argv[0], argument], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = wait_for_window(wanted, time.monotonic() + 60, earlier)
        # Wine shows the Windows command line once the program has started.
        deadline = time.monotonic() + 10
        pids = list(processes(program, argument))
        while window is not None and not pids and time.monotonic() < deadline:
            time.sleep(0.1)
            pids = list(processes(program, argument))
        if window is None:
            print(f"{verb}: no window of {program} came up; shown: {[w[1] for w in windows()]}")
            failed = True
        else:
            colours = screenshot(window[2], os.path.join(shots, verb + ".png"))
            print(f"{verb}: {program} {argument}: window \"{window[1]}\" "
                  f"{window[2][0]}x{window[2][1]}, {colours} colours, process {pids}")
            # An empty frame has its title bar's few colours and the face's.
            if colours < 8 or not pids:
                failed = True
        for pid in pids:
            os.kill(pid, signal.SIGTERM)
        try:
            started.wait(timeout=30)
        except subprocess.TimeoutExpired:
            started.kill()
            started.wait()
        # Gone before the next verb, whose window would otherwise be told apart
        # from this one by title alone.
        deadline = time.monotonic() + 30
        while any(processes(program, argument)) and time.monotonic() < deadline:
            time.sleep(0.1)
        if failed:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
