#!/usr/bin/env python3
"""Screenshots of kelvask-check.exe under Wine, read by their colours.

  window_shots.py KELVASK_CHECK_EXE DRIVER_EXE ROOT WINDOWS_ROOT SHOTS_DIR

KELVASK_CHECK_EXE is the program's Windows path; ROOT a directory for the
fixtures, which WINDOWS_ROOT names for Wine. The window is started on a
listing whose check gives four OK rows and one FAILED (by the listing's
path, by its directory, and through Open... after a file to verify), on a
directory whose tree holds listings at several depths, a tree's listing
among them, and on a file verified against its digest, pasted (right; its
SHA-256 and its BLAKE2b-512, whose length others share) and typed (wrong).
drive_kelvask_check.exe holds each window once its title gives the verdict;
the screen (the private X server) is then taken with ImageMagick's import,
again until it shows what is expected or a minute has passed, and read by
colours and counts alone, so that fonts do not matter:
- a listing: in the list's place, on the list's white, a band of its own for
  each row: with the menus' green tick for an OK row, with the error icon
  and the red state text for the FAILED one;
- a tree: the same, and a band of text with neither mark for each listing's
  header row; the tree's rows themselves (grouped under those headers, F8
  from problem to problem across the groups, the headers kept by "Problems
  only") are read from the window without a screenshot;
- a file to verify: the digest field, white, with the digest in it, no row
  of a list, and the verdict's mark beside the field and in the title bar,
  as the list marks a row's state: the green tick for a match, the error
  icon for a mismatch.
The window's frame is drawn by Wine (no window manager), so that its title
shows. The last screenshot of each case is kept as SHOTS_DIR/NAME.png.
Prints "ok - ..." / "not ok - ..." lines; exits 1 on any failure.
"""
import hashlib
import os
import struct
import subprocess
import sys
import time
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from check_listings import check, expected_records  # noqa: E402
import check_listings  # noqa: E402

HEADER = b"//\r\n// This file was created by kelvask v1.50\r\n// (01/02/2024 03:04:05)\r\n//\r\n"
FILES = {"alpha.jpg": b"alpha", "bravo.jpg": b"bravo", "charlie.jpg": b"charlie",
         "delta.jpg": b"delta", "echo.jpg": b"echo"}
SPOILT = "charlie.jpg"
TREE_HEADER = HEADER[:-4] + b"// tree: names are paths from this listing's directory\r\n//\r\n"
# Wine lists a directory's entries sorted by name: the groups come in this order.
TREE_ROWS = ["kelvask.sha256", "alpha.jpg: OK", "bravo.jpg: OK",
             "one\\two\\kelvask.sha256", "charlie.jpg: OK", "gone.jpg: missing",
             "photos\\kelvask.sha256", "x/delta.jpg: OK", "x/deep/echo.jpg: FAILED"]
X11_DRIVER = r"HKCU\Software\Wine\X11 Driver"


# --- the screen -----------------------------------------------------------

class Shot:
    """A part of the screen, as rows of (r, g, b)."""

    def __init__(self, left, top, width, height):
        ppm = subprocess.run(["import", "-silent", "-window", "root", "-crop",
                              "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                              "-depth", "8", "ppm:-"],
                             capture_output=True, check=True, timeout=60).stdout
        fields = ppm.split(maxsplit=4)
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("unexpected picture from import: %r" % ppm[:20])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = fields[4]

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return self.data[at], self.data[at + 1], self.data[at + 2]

    def clip(self, box):
        left, top, right, bottom = box
        return (max(left, 0), max(top, 0), min(right, self.width), min(bottom, self.height))

    def count(self, box, kind):
        left, top, right, bottom = self.clip(box)
        return sum(kind(self.pixel(x, y)) for y in range(top, bottom) for x in range(left, right))

    def bands(self, box, kind):
        """The runs of pixel rows in box holding a pixel of that kind, as
        (top, bottom); a gap of a row or two inside a glyph joins them."""
        left, top, right, bottom = self.clip(box)
        found = []
        for y in range(top, bottom):
            if any(kind(self.pixel(x, y)) for x in range(left, right)):
                if found and y - found[-1][1] <= 3:
                    found[-1][1] = y + 1
                else:
                    found.append([y, y + 1])
        return [tuple(band) for band in found]

    def save_png(self, path):
        rows = b"".join(b"\0" + self.data[3 * self.width * y:3 * self.width * (y + 1)]
                        for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" +
                      chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0,
                                                 0)) +
                      chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def tick_green(pixel):
    """The menus' check mark as the list draws it, RGB(0, 128, 0)."""
    r, g, b = pixel
    return g >= 96 and r <= 64 and b <= 64


def error_red(pixel):
    """The error icon's red, and the state text of an error, RGB(192, 0, 0)."""
    r, g, b = pixel
    return r >= 150 and g <= 80 and b <= 80


def warning_amber(pixel):
    """The warning icon's yellow, and the state text of a warning, RGB(154, 88, 0)."""
    r, g, b = pixel
    return r >= 140 and 80 < g and b <= 80 and r > g + 40


def white(pixel):
    return pixel == (255, 255, 255)


def dark(pixel):
    return sum(pixel) < 240


def inset(box, by):
    left, top, right, bottom = box
    return left + by, top + by, right - by, bottom - by


def overlaps(band, others):
    return any(band[0] < other[1] and other[0] < band[1] for other in others)


# --- what a screenshot must show ------------------------------------------

def read_listing(shot, place, ok, failed):
    """(passed, figures) for a check's rows in the list's place."""
    list_box = inset(place["list"], 2)
    left, top, right, bottom = list_box
    middle = (left + right) // 2
    ticks = shot.bands((left, top, middle, bottom), tick_green)
    icons = shot.bands((left, top, middle, bottom), error_red)
    states = shot.bands((middle, top, right, bottom), error_red)
    area = (right - left) * (bottom - top)
    white_share = shot.count(list_box, white) / area if area > 0 else 0
    figures = ("%d tick bands, %d error icon bands, %d red state bands, list %.0f%% white"
               % (len(ticks), len(icons), len(states), 100 * white_share))
    passed = (len(ticks) == ok and len(states) == failed and len(icons) == failed and
              all(overlaps(state, icons) and not overlaps(state, ticks) for state in states) and
              white_share >= 0.5)
    return passed, figures


def read_tree(shot, place, ok, failed, headers):
    """(passed, figures) for a tree's rows: as read_listing, and a header
    row, text with neither mark, for each listing."""
    passed, figures = read_listing(shot, place, ok, failed)
    left, top, right, bottom = inset(place["list"], 2)
    middle = (left + right) // 2
    marks = (shot.bands((left, top, middle, bottom), tick_green) +
             shot.bands((left, top, middle, bottom), error_red) +
             shot.bands((left, top, middle, bottom), warning_amber))
    # The names' column, right of the marks, below its own header ("Name").
    texts = shot.bands((left + 24, top, middle, bottom), dark)[1:]
    plain = [band for band in texts if not overlaps(band, marks)]
    figures += ", %d text bands without a mark" % len(plain)
    return passed and len(plain) == headers, figures


def read_digest(shot, place, matched):
    """(passed, figures) for the digest field shown, with the digest in it;
    below it the ticked digests' rows, the matching one alone ticked green
    (none marked when nothing matched); and the verdict's mark beside the
    field and at the left of the title bar, where the program's icon is
    otherwise (a page, white, with a tick of its own)."""
    field = inset(place["field"], 3)
    left, top, right, bottom = field
    area = (right - left) * (bottom - top)
    field_white = shot.count(field, white) / area if area > 0 else 0
    field_text = shot.count(field, dark)
    below = (place["list"][0] + 2, place["field"][3] + 2, place["list"][2] - 2,
             place["list"][3] - 2)
    row_marks = len(shot.bands(below, tick_green)) + len(shot.bands(below, error_red))
    frame, caption_bottom = place["client"]
    title_icon = (frame, frame, frame + caption_bottom - frame, caption_bottom)
    marks = {where: (shot.count(box, tick_green), shot.count(box, error_red), shot.count(box, white))
             for where, box in (("field", place["mark"]), ("title", title_icon))}
    figures = ("digest field %.0f%% white, %d dark pixels of text; %d bands of row marks below; "
               "green, red, white pixels of the mark beside the field %d, %d, %d, "
               "in the title bar's icon %d, %d, %d"
               % (100 * field_white, field_text, row_marks, *marks["field"], *marks["title"]))
    if matched:
        marked = all(green >= 4 and red == 0 and paper == 0
                     for green, red, paper in marks.values())
    else:
        marked = all(red >= 4 and green == 0 for green, red, _ in marks.values())
    rows_right = row_marks == (1 if matched else 0)
    return field_white >= 0.5 and field_text >= 20 and rows_right and marked, figures


def check_tree_rows(result, what):
    """The rows of a tree, grouped under their listings; F8 from the top to
    each problem in turn across the groups and round; the headers kept by
    "Problems only"."""
    check(result.get("all row") == TREE_ROWS, what + ": the rows grouped by listing",
          repr(result.get("all row")))
    details = [detail.split("\\n")[0] for detail in result.get("all detail", [])]
    check(details == ["gone.jpg: missing (SHA-256)", "x/deep/echo.jpg: FAILED (SHA-256)",
                      "gone.jpg: missing (SHA-256)"],
          what + ": F8 goes from problem to problem across the groups, and round",
          repr(details))
    problems = [row for row in TREE_ROWS if not row.endswith(": OK")]
    check(result.get("all problem") == problems,
          what + ": Problems only keeps the problems under their headers",
          repr(result.get("all problem")))


def parse_shot(line):
    """The driver's "shot ..." line: the window's place on the screen, and
    the rest from its top left corner."""
    words = line.split()
    place = {"window": tuple(int(word) for word in words[1:5])}
    at = 5
    while at < len(words):
        name = words[at]
        size = 2 if name == "client" else 4
        place[name] = tuple(int(word) for word in words[at + 1:at + 1 + size])
        at += 1 + size
    return place


def look(place, reader, deadline):
    """Screenshots of the window until the reader passes one, or until the
    deadline: the window paints in its own time."""
    left, top, right, bottom = place["window"]
    while True:
        shot = Shot(left, top, right - left, bottom - top)
        passed, figures = reader(shot, place)
        if passed or time.monotonic() > deadline:
            return shot, passed, figures
        time.sleep(0.2)


# --- the run --------------------------------------------------------------

def prepare(root):
    photos = os.path.join(root, "photos")
    os.makedirs(photos)
    for name, data in FILES.items():
        with open(os.path.join(photos, name), "wb") as out:
            out.write(data)
    with open(os.path.join(photos, "kelvask.sha256"), "wb") as out:
        out.write(HEADER + expected_records(photos, 5, sorted(FILES)))
    with open(os.path.join(photos, SPOILT), "ab") as out:
        out.write(b" changed")
    image = os.urandom(1 << 20)
    with open(os.path.join(root, "download.iso"), "wb") as out:
        out.write(image)
    return hashlib.sha256(image).hexdigest(), hashlib.blake2b(image).hexdigest()


def prepare_tree(root):
    """A tree of listings: one at the top, one two levels down with a file
    gone, a tree's listing whose deepest file was changed since."""
    tree = os.path.join(root, "tree")
    deep = os.path.join(tree, "one", "two")
    photos = os.path.join(tree, "photos")
    for directory, names, header, spoilt in (
            (tree, ["alpha.jpg", "bravo.jpg"], HEADER, None),
            (deep, ["charlie.jpg", "gone.jpg"], HEADER, None),
            (photos, ["x/delta.jpg", "x/deep/echo.jpg"], TREE_HEADER, "x/deep/echo.jpg")):
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(directory, name)), exist_ok=True)
            with open(os.path.join(directory, name), "wb") as out:
                out.write(name.encode())
        with open(os.path.join(directory, "kelvask.sha256"), "wb") as out:
            out.write(header + expected_records(directory, 5, names))
        if spoilt is not None:
            with open(os.path.join(directory, spoilt), "ab") as out:
                out.write(b" changed")
    os.remove(os.path.join(deep, "gone.jpg"))
    return tree


def wine_frame(drawn):
    """Wine draws the windows' frames itself, or leaves them to a window
    manager (none here: no title would show)."""
    command = (["reg", "add", X11_DRIVER, "/v", "Managed", "/d", "N", "/f"] if drawn else
               ["reg", "delete", X11_DRIVER, "/v", "Managed", "/f"])
    subprocess.run(["wine", *command], stdin=subprocess.DEVNULL, capture_output=True,
                   timeout=120)


def main():
    check_exe, driver, root, windows_root, shots_dir = sys.argv[1:6]
    base = os.path.join(root, "shots")
    os.makedirs(base)
    os.makedirs(shots_dir, exist_ok=True)
    sha256, blake2b = prepare(base)
    prepare_tree(base)
    tree = "%s\\shots\\tree" % windows_root
    wrong = sha256[:-1] + ("0" if sha256[-1] != "0" else "1")
    listing = "%s\\shots\\photos\\kelvask.sha256" % windows_root
    image = "%s\\shots\\download.iso" % windows_root
    ok, failed = len(FILES) - 1, 1
    verdict = "1 FAILED"
    cases = {
        # name: (driver case, what, the verdict, reader)
        "listing": ("%s|shot" % listing, "a listing by its path", verdict, "listing"),
        "directory": ("%s\\shots\\photos|shot" % windows_root, "a directory", verdict,
                      "listing"),
        "opened": ("%s|open=%s|shot" % (image, listing),
                   "a listing opened after a file to verify", verdict, "listing"),
        "tree": ("%s|shot" % tree, "a directory's tree", "1 FAILED, 1 missing", "tree"),
        "tree-rows": (tree, "a directory's tree, its rows", "1 FAILED, 1 missing", None),
        "digest-right": ("%s|paste=sha256:%s|shot" % (image, sha256),
                         "a file to verify, its digest pasted", "Digest OK", "match"),
        "digest-wrong": ("%s|type=%s|shot" % (image, wrong),
                         "a file to verify, a wrong digest typed", "Digest FAILED", "mismatch"),
        # 128 digits: SHA-512, SHA3-512 or BLAKE2b-512, the choice offered.
        "digest-blake2b": ("%s|paste=%s|shot" % (image, blake2b),
                           "a file to verify, its BLAKE2b-512 pasted", "Digest OK", "match"),
    }
    readers = {
        "listing": lambda shot, place: read_listing(shot, place, ok, failed),
        "tree": lambda shot, place: read_tree(shot, place, 4, 1, 3),
        "match": lambda shot, place: read_digest(shot, place, True),
        "mismatch": lambda shot, place: read_digest(shot, place, False),
    }
    shown = {
        "listing": "%d OK rows ticked green, %d FAILED in red, each apart" % (ok, failed),
        "tree": "4 OK rows ticked green, 1 FAILED in red, 3 header rows unmarked",
        "match": "the digest field, its digest's row alone ticked green below, the green tick "
                 "beside it and in the title bar",
        "mismatch": "the digest field, no row marked, the error icon beside it and in the title "
                    "bar",
    }

    wine_frame(True)
    results_path = os.path.join(base, "results.txt")
    signal = results_path + ".shot"
    driver_run = subprocess.Popen(
        ["wine", driver, check_exe, "%s\\shots\\results.txt" % windows_root,
         *("%s|%s" % (name, case[0]) for name, case in cases.items())],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = {}
    current = None
    seen = 0
    started = time.monotonic()
    while time.monotonic() - started < 600:
        ended = driver_run.poll() is not None
        text = ""
        if os.path.exists(results_path):
            with open(results_path, encoding="utf-8") as source:
                text = source.read()
        lines = text.split("\n")[:-1]  # whole lines only
        for line in lines[seen:]:
            key, _, value = line.partition(" ")
            if key == "case":
                current = results.setdefault(value, {})
                current["name"] = value
            elif key == "shot" and current is not None:
                place = parse_shot(line)
                reader = readers[cases[current["name"]][3]]
                shot, passed, figures = look(place, reader, time.monotonic() + 60)
                shot.save_png(os.path.join(shots_dir, current["name"] + ".png"))
                current["shot"] = (passed, figures)
                open(signal, "w").close()
            elif current is not None:
                current.setdefault(key, value)
                current.setdefault("all " + key, []).append(value)
        seen = len(lines)
        if ended:
            break
        time.sleep(0.05)
    if driver_run.poll() is None:
        driver_run.kill()
    driver_run.wait()
    wine_frame(False)

    for name, (_, what, expected, _) in cases.items():
        result = results.get(name, {})
        what = "kelvask-check.exe on " + what
        check(result.get("verdict") == expected, "%s: %s in the title" % (what, expected),
              repr(result))
        if cases[name][3] is None:
            check_tree_rows(result, what)
            continue
        passed, figures = result.get("shot", (False, "no screenshot"))
        check(passed, "%s: the screenshot shows %s (%s)" % (what, shown[cases[name][3]], figures),
              os.path.join(shots_dir, name + ".png"))
        print("  %s: %s" % (name, figures))
    return 1 if check_listings.failures else 0


if __name__ == "__main__":
    sys.exit(main())
