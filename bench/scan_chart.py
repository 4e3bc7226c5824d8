#!/usr/bin/python3
"""Draws one run of bench/scan_bench.sh as one PNG chart and prints its goals.

    bench/scan_chart.py RESULTS.json [MORE.json ...] [-o docs/scan-bench.png]
                        [--by median|min]

Several results files make one chart: a table from a later file joins when
the earlier ones lack it (a cold-only run beside a cached-only one, say).

Top row, one panel per file set (small files, photos, large files): each
algorithm's commands from the page cache and, beside them on a shaded
ground, from a dropped cache, in MB/s of the set's bytes, so that cached and
cold read on one scale. Over a cold group a dashed line is the disk's best
read of the same files and a dotted one that read's time times 1.35, the
slowest the scan may be. The number over a bar of ours is its speed against
the table's yardstick, the peer its goal is measured against (the fastest of
those the goal names, else the fastest peer), as the yardstick's time over
the command's; a red mark is the goal. Bottom row, as speeds against the
yardstick: one file per algorithm, and the check. Peak RSS and the machine
go in the footnote.

Needs matplotlib (Debian's python3-matplotlib, `tools/install-deps.sh bench`),
hence /usr/bin/python3 rather than whatever python3 comes first.
"""
import argparse
import json
import os
import re
import sys
import textwrap

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
except ImportError:
    sys.exit("matplotlib is missing: tools/install-deps.sh bench installs Debian's "
             "python3-matplotlib (for /usr/bin/python3)")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEER_COLOURS = {"rhash": "#e76f51", "openssl dgst": "#8ab17d", "coreutils": "#a0a0a0",
                "hashdeep": "#e9c46a", "python3 zlib": "#b185db"}
SCANRUN_COLOURS = ["#2a9d8f", "#7cc6bb", "#1b6b61"]
WORKER_COLOURS = {1: "#a9cbef", 2: "#5b95d6"}
WALK_COLOURS = {"kelvask-cli --tree": "#1d4e89", "kelvask-cli -r": "#7b9fcf"}
DEFAULT_COLOUR = "#1d4e89"
GOAL_COLOUR = "#d62828"
COLD_GROUND = "#e8eef5"
READ_COLOUR = "#222222"
CAP = 6.5  # taller bars of the ratio panels are cut there, their value written on them
SETS = ("small", "photos", "set")  # the throughput panels, left to right
WHOLE = 99.0  # % of a set's bytes resident for its cached runs to count as cached


def evicted(table):
    """A cached table some of whose runs started with part of the files
    reclaimed from the page cache."""
    return table["cache"] != "cold" and table.get("resident_pct", {}).get("min", 100) < WHOLE


def family(command, default_k):
    """The legend entry a command belongs to."""
    name = command["name"]
    if command["kind"] == "ours":
        jobs = re.search(r"-j (\d+)$", name)
        walk = re.search(r" (--tree|-r)$", name)
        return ("kelvask-cli -j %s" % jobs.group(1) if jobs
                else "kelvask-cli %s" % walk.group(1) if walk
                else "kelvask-cli (default K = %d)" % default_k)
    if command["kind"] == "scanrun":
        return name
    for prefix, entry in (("rhash", "rhash"), ("openssl", "openssl dgst"),
                          ("python3", "python3 zlib")):
        if name.startswith(prefix):
            return entry
    if name.split()[0].endswith("deep"):
        return "hashdeep"
    return "coreutils"


def colour(entry, scanruns):
    if entry in WALK_COLOURS:
        return WALK_COLOURS[entry]
    if entry.startswith("kelvask-cli -j "):
        return WORKER_COLOURS.get(int(entry.split()[-1]), "#7fb0e6")
    if entry.startswith("kelvask-cli"):
        return DEFAULT_COLOUR
    if entry in PEER_COLOURS:
        return PEER_COLOURS[entry]
    return SCANRUN_COLOURS[scanruns.index(entry) % len(SCANRUN_COLOURS)]


def short(name):
    """A peer's name without its options, to fit under a group."""
    for prefix in ("rhash", "openssl", "python3"):
        if name.startswith(prefix):
            return prefix
    return name


def peer_goals(table, goals):
    return [g for g in goals if g.get("table") == table["id"] and "peers" in g]


def yardstick(table, goals, key):
    """The command every bar of the table is measured against, or None."""
    named = [g["peers"] for g in peer_goals(table, goals)]
    peers = [c for c in table["commands"]
             if (c["name"] in named[0] if named else c["kind"] == "peer")]
    return min(peers, key=lambda c: c[key]) if peers else None


def bars(table):
    """The commands drawn as bars: the reads are drawn as lines."""
    return [c for c in table["commands"] if c["kind"] != "read"]


def ratio_label(axis, position, height, value):
    axis.text(position, height, "%.2f" % value, rotation=90, fontsize=7.5, ha="center",
              va="bottom")


def draw_throughput(axis, tables, data, key, entries, scanruns):
    """One group per table, each algorithm's cached table then its cold one,
    in MB/s of the set's bytes; the cold groups on a shaded ground with the
    best read over them."""
    goals = data.get("goals", [])
    size = data["bytes"][tables[0]["set"]]
    default_k = data["machine"]["default_k"]
    width, position, ticks, labels, tallest = 0.8, 0.0, [], [], 0.0
    order = []
    for table in tables:  # the cold table right after its cached one
        if table["cache"] != "cold":
            order.append(table)
    for table in tables:
        if table["cache"] == "cold":
            warm = [i for i, t in enumerate(order) if t["algorithm"] == table["algorithm"]]
            order.insert(warm[0] + 1 if warm else len(order), table)
    marks = []  # drawn once the axis' height is known
    for table in order:
        reference = yardstick(table, goals, key)
        start = position
        cold = table["cache"] == "cold"
        for command in bars(table):
            entry = family(command, default_k)
            entries.setdefault(entry, colour(entry, scanruns))
            rate = size / command[key] / 1000  # MB/s
            tallest = max(tallest, rate)
            axis.bar(position, rate, width, color=entries[entry], edgecolor="white",
                     linewidth=0.5, zorder=2)
            targets = [size / reference[key] / 1000 * goal["at_least"]
                       for goal in peer_goals(table, goals)
                       if goal["command"] == command["name"] and reference]
            for target in targets:
                tallest = max(tallest, target)
                axis.hlines(target, position - width / 2 - 0.05, position + width / 2 + 0.05,
                            colors=GOAL_COLOUR, linewidth=2.2, zorder=4)
            if command["kind"] != "peer" and reference:
                marks.append((position, rate, targets, reference[key] / command[key]))
            position += 1
        end = position - 1
        if cold:
            axis.axvspan(start - 0.6, end + 0.6, color=COLD_GROUND, zorder=0, linewidth=0)
            best = table.get("best_read")
            if best:
                read = size / best[key] / 1000
                slowest = read / 1.35
                tallest = max(tallest, read)
                axis.hlines(read, start - 0.5, end + 0.5, colors=READ_COLOUR, linewidth=1.4,
                            linestyles="--", zorder=3)
                axis.hlines(slowest, start - 0.5, end + 0.5, colors=READ_COLOUR, linewidth=1.0,
                            linestyles=":", zorder=3)
        ticks.append((start + end) / 2)
        labels.append("%s\n%s%s" % (table["algorithm"], "cold" if cold else
                                    "cached*" if evicted(table) else "cached",
                                    "\nvs %s" % short(reference["name"]) if reference else ""))
        position += 1.2  # the gap between groups
    top = tallest * 1.22
    for place, rate, targets, value in marks:
        # Over the bar, unless a goal just above it would cross the number.
        close = [t for t in targets if rate <= t < rate + top * 0.12]
        ratio_label(axis, place, max([rate] + close) + top * 0.01, value)
    axis.set_xticks(ticks, labels, fontsize=8)
    axis.tick_params(axis="x", length=0)
    axis.set_xlim(-0.9, position - 1.3)
    axis.set_ylim(0, top)
    axis.grid(axis="y", color="#dddddd", linewidth=0.6)
    axis.set_axisbelow(True)
    for side in ("top", "right"):
        axis.spines[side].set_visible(False)


def highest(tables, goals, key):
    """The tallest bar or goal of the ratio panels, CAP at most."""
    values = [1.0]
    for table in tables:
        reference = yardstick(table, goals, key)
        if reference:
            values += [reference[key] / c[key] for c in bars(table)]
            values += [g["at_least"] for g in peer_goals(table, goals)]
    return min(max(values), CAP)


def draw_ratios(axis, tables, data, key, entries, scanruns, top):
    """One group of bars per table, as speeds against the table's yardstick."""
    goals = data.get("goals", [])
    default_k = data["machine"]["default_k"]
    width, position, ticks, labels = 0.8, 0.0, [], []
    for table in tables:
        reference = yardstick(table, goals, key)
        start = position
        if reference is None:  # nothing to compare with: an empty slot, named
            position += 2
            ticks.append(start + 0.5)
            labels.append(table["algorithm"] + "\nno peer")
            position += 0.8
            continue
        for command in bars(table):
            entry = family(command, default_k)
            entries.setdefault(entry, colour(entry, scanruns))
            value = reference[key] / command[key]
            axis.bar(position, min(value, CAP), width, color=entries[entry],
                     edgecolor="white", linewidth=0.5)
            marks = [g["at_least"] for g in peer_goals(table, goals)
                     if g["command"] == command["name"]]
            for mark in marks:
                axis.hlines(mark, position - width / 2 - 0.05, position + width / 2 + 0.05,
                            colors=GOAL_COLOUR, linewidth=2.2)
            if value > CAP:  # cut: the value written inside the bar's top
                axis.text(position, CAP - 0.05, "%.2f \u2191" % value, rotation=90,
                          fontsize=7.5, ha="center", va="top", color="white")
            elif command["kind"] != "peer":
                ratio_label(axis, position, max([value] + marks) + 0.05, value)
            position += 1
        ticks.append((start + position - 1) / 2)
        labels.append(table["algorithm"] + "\nvs %s" % short(reference["name"]))
        position += 0.8  # the gap between groups
    axis.axhline(1.0, color="#444444", linewidth=0.8, linestyle=":")
    axis.set_xticks(ticks, labels, fontsize=8)
    axis.tick_params(axis="x", length=0)
    axis.set_xlim(-0.8, position - 0.8)
    axis.set_ylim(0, top + 0.6)
    axis.grid(axis="y", color="#dddddd", linewidth=0.6)
    axis.set_axisbelow(True)
    for side in ("top", "right"):
        axis.spines[side].set_visible(False)


def footnote(data, key):
    machine, versions = data["machine"], data["versions"]
    counts = []
    if any(t.get("cache") != "cold" for t in data["tables"]):
        counts.append("%d rounds cached" % data["rounds"])
    if any(t.get("cache") == "cold" for t in data["tables"]):
        counts.append("%d cold" % data["cold_rounds"])
    rounds = ", ".join(counts)
    runs = data.get("runs", [(data["date"], data["tree"])])
    lines = ["%s of %s, %s, %s; %s, %d processors, %s; %s." % (
        "medians" if key == "median_ms" else "fastest runs", rounds,
        "; ".join("%s (tree %s)" % run for run in runs),
        "disk " + re.split(r"[:(]", machine["disk"])[0].strip(), machine["cpu"],
        machine["processors"], machine["kernel"], versions["kelvask-cli"])]
    peers = "Peers: %s, %s, coreutils %s%s; each reads all files in one process." % (
        versions["rhash"], versions["openssl"], versions["coreutils"],
        ", " + versions["hashdeep"] if versions.get("hashdeep", "").startswith("hashdeep 4")
        else "")
    if data.get("cold_rounds"):
        peers += (" Cold: the page cache dropped before every run; best read: the fastest of "
                  "cat over the file list and xargs -P 16 / -P 64 cats of its slices.")
    sizes = {}  # label -> [default K's, then any -j K's]
    for entry in data["rss"]:
        label, _, jobs = entry["label"].partition(", -j ")
        text = "%.1f MiB" % (entry["peak_kib"] / 1024)
        sizes.setdefault(label, []).append("-j %s: %s" % (jobs, text) if jobs else text)
    cold = [c["peak_kib"] for t in data["tables"] if t.get("cache") == "cold"
            for c in t["commands"] if c["kind"] == "ours"]
    if cold:
        sizes["cold runs"] = ["%.1f MiB at most" % (max(cold) / 1024)]
    rss = "; ".join("%s %s%s" % (label, texts[0], " (%s)" % ", ".join(texts[1:])
                                 if texts[1:] else "") for label, texts in sizes.items())
    lines.append(peers + (" Peak RSS of kelvask-cli scan (goal: at most 32 MiB): %s." % rss
                          if rss else ""))
    partly = ["%s %s, %.0f-%.0f %%" % (data["sets"].get(t["set"], t["set"]), t["algorithm"],
                                       t["resident_pct"]["min"], t["resident_pct"]["max"])
              for t in data["tables"] if evicted(t)]
    if partly:
        lines.append("* Of the files' bytes, only part was in the page cache as the cached runs "
                     "started, though all had just been read (pages reclaimed in the "
                     "background): " + "; ".join(partly) + ".")
    return "\n".join(textwrap.fill(line, 150) for line in lines)


def print_goals(data):
    tables = {t["id"]: t for t in data["tables"]}
    for goal in data.get("goals", []):
        if "rss" in goal:
            what = "peak RSS, %s: %.1f MiB, at most %.0f MiB" % (
                goal["rss"], goal.get("peak_kib", 0) / 1024, goal["at_most_kib"] / 1024)
        elif "window" in goal:
            what = "window, %s: %.2f of kelvask-cli scan's time, at most %.2f" % (
                goal["window"], goal["by_median"], goal["at_most"])
        else:
            title = tables[goal["table"]]["title"] if goal["table"] in tables else goal["table"]
            if "best_read" in goal:
                what = "%s, %s: %.2f of the best read's time (%s), at most %.2f" % (
                    title, goal["command"], goal["by_median"], goal["best_read"],
                    goal["at_most"])
            else:
                what = "%s, %s: %.2fx %s, at least %.1fx" % (
                    title, goal["command"], goal["by_median"], " / ".join(goal["peers"]),
                    goal["at_least"])
        print("%-16s %s" % ({"yes": "met", "no": "not met"}.get(goal["met"], goal["met"]), what))


def merged(paths):
    """The first results file, with the tables, peak RSS and goals of the
    others that it lacks; the footnote names every run."""
    with open(paths[0]) as source:
        data = json.load(source)
    data["runs"] = [(data["date"], data["tree"])]
    for path in paths[1:]:
        with open(path) as source:
            more = json.load(source)
        known = {t["id"] for t in data["tables"]}
        added = [t for t in more["tables"] if t["id"] not in known]
        data["tables"] += added
        ids = {t["id"] for t in added}
        data["goals"] = data.get("goals", []) + [g for g in more.get("goals", [])
                                                 if g.get("table") in ids]
        labels = {r["label"] for r in data["rss"]}
        data["rss"] += [r for r in more.get("rss", []) if r["label"] not in labels]
        for key in ("rounds", "cold_rounds"):
            if not data.get(key) and more.get(key):
                data[key] = more[key]
        for group in ("sets", "bytes"):
            for name, value in more.get(group, {}).items():
                data.setdefault(group, {}).setdefault(name, value)
        data["runs"].append((more["date"], more["tree"]))
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+", help="the JSON files scan_bench.sh wrote")
    parser.add_argument("-o", "--output", default=os.path.join(ROOT, "docs", "scan-bench.png"))
    parser.add_argument("--by", choices=("median", "min"), default="median",
                        help="compare medians (default) or fastest runs")
    arguments = parser.parse_args()
    data = merged(arguments.results)
    key = arguments.by + "_ms"
    for table in data["tables"]:
        table.setdefault("cache", "cached")  # results from before the cold tables
    by_set = {}
    for table in data["tables"]:
        by_set.setdefault(table["set"], []).append(table)
    sets = data.get("sets", {})
    top = [(name, sets.get(name, name)) for name in SETS
           if name in by_set and data.get("bytes", {}).get(name)]
    bottom = [(name, title) for name, title in (
        ("one", sets.get("one", "one file") + ", every algorithm"),
        ("check", "check of the\nsmall files' listing"),
        ("tree", sets.get("tree", "a tree")),
        ("tree-check", "check -r of the tree")) if name in by_set]
    if not top and not bottom:
        sys.exit("no tables in %s" % arguments.results)
    scanruns = [c["name"] for t in data["tables"] for c in t["commands"]
                if c["kind"] == "scanrun"]

    plt.rcParams.update({"font.size": 9, "font.family": "DejaVu Sans"})
    rows = (1 if top else 0) + (1 if bottom else 0)
    height = 9.2 if rows == 2 else 5
    figure = plt.figure(figsize=(13, height), dpi=150)
    # Room under the title for the legend's rows (8 pt type), whatever the
    # figure's height, so that no panel title runs into it.
    cold = any(t["cache"] == "cold" for t in data["tables"])
    families = {family(c, data["machine"]["default_k"]) for t in data["tables"] for c in bars(t)}
    legend_rows = -(-(len(families) + 1 + (3 if cold else 0)) // 5)  # 5 entries a row
    note = footnote(data, key)
    grid = figure.add_gridspec(rows, 1, hspace=0.55, left=0.07, right=0.98,
                               top=0.955 - (legend_rows * 13 + 30) / (72 * height),
                               bottom=((note.count("\n") + 1) * 11 + 50) / (72 * height))
    entries = {}
    if top:
        widths = [sum(len(bars(t)) + 1.2 for t in by_set[name]) for name, _ in top]
        cells = grid[0].subgridspec(1, len(top), width_ratios=widths, wspace=0.14)
        for column, (name, title) in enumerate(top):
            axis = figure.add_subplot(cells[0, column])
            draw_throughput(axis, by_set[name], data, key, entries, scanruns)
            axis.set_title(title, fontsize=9, loc="left")
            if column == 0:
                axis.set_ylabel("MB/s of the files' bytes\n(10^6 bytes a second)", fontsize=8)
    if bottom:
        widths = [sum(len(bars(t)) + 0.8 for t in by_set[name]) for name, _ in bottom]
        cells = grid[rows - 1].subgridspec(1, len(bottom), width_ratios=widths, wspace=0.08)
        tables = [t for name, _ in bottom for t in by_set[name]]
        ceiling = highest(tables, data.get("goals", []), key)
        first = None
        for column, (name, title) in enumerate(bottom):
            axis = figure.add_subplot(cells[0, column], sharey=first)
            draw_ratios(axis, by_set[name], data, key, entries, scanruns, ceiling)
            axis.set_title(title, fontsize=9, loc="left")
            if first is None:
                first = axis
                axis.set_ylabel("speed against the peer\n(peer's time / command's)", fontsize=8)
            else:
                axis.tick_params(axis="y", labelleft=False)

    figure.suptitle("kelvask-cli scan and check against peer programs, files %s" % (
        "cached and cold" if cold else "cached"), fontsize=11, fontweight="bold", x=0.07,
        ha="left", y=0.985)
    handles = [Patch(color=c, label=e) for e, c in entries.items()]
    handles.append(Line2D([], [], color=GOAL_COLOUR, linewidth=2.2, label="goal"))
    if cold:
        handles += [Patch(color=COLD_GROUND, label="cold: page cache dropped before each run"),
                    Line2D([], [], color=READ_COLOUR, linewidth=1.4, linestyle="--",
                           label="disk's best read of the same files"),
                    Line2D([], [], color=READ_COLOUR, linewidth=1.0, linestyle=":",
                           label="best read's time x 1.35")]
    figure.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.065, 0.955), ncol=5,
                  fontsize=8, frameon=False, handlelength=1.6, columnspacing=1.4)
    figure.text(0.07, 0.012, note, fontsize=7.5, color="#333333", va="bottom")
    figure.savefig(arguments.output)
    print(arguments.output)
    print_goals(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
