#!/usr/bin/python3
"""Draws one run of bench/scan_bench.sh as one PNG chart.

    bench/scan_chart.py RESULTS.json [-o docs/scan-bench.png] [--by median|min]

One bar per command of each table: its speed against the table's yardstick,
the peer its goal is measured against (the fastest of those the goal names,
else the fastest peer), as the yardstick's time over the command's. Above 1
the command is faster. A red mark over a bar is its goal. Tables: the small
files, the large-file set, the check, and one file per algorithm; peak RSS
and the machine go in the footnote.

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
                "python3 zlib": "#b185db"}
SCANRUN_COLOURS = ["#2a9d8f", "#7cc6bb", "#1b6b61"]
WORKER_COLOURS = {1: "#a9cbef", 2: "#5b95d6"}
DEFAULT_COLOUR = "#1d4e89"
GOAL_COLOUR = "#d62828"
CAP = 6.5  # taller bars are cut there, their value written on them


def family(command, default_k):
    """The legend entry a command belongs to."""
    name = command["name"]
    if command["kind"] == "ours":
        jobs = re.search(r"-j (\d+)$", name)
        return ("kelvask-cli -j %s" % jobs.group(1) if jobs
                else "kelvask-cli (default K = %d)" % default_k)
    if command["kind"] == "scanrun":
        return name
    for prefix, entry in (("rhash", "rhash"), ("openssl", "openssl dgst"),
                          ("python3", "python3 zlib")):
        if name.startswith(prefix):
            return entry
    return "coreutils"


def colour(entry, scanruns):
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


def yardstick(table, goals, key):
    """The command every bar of the table is measured against, or None."""
    named = [g["peers"] for g in goals if g.get("table") == table["id"]]
    peers = [c for c in table["commands"]
             if (c["name"] in named[0] if named else c["kind"] == "peer")]
    return min(peers, key=lambda c: c[key]) if peers else None


def legend_entries(data, key):
    """The legend's entries, in the order the bars bring them."""
    entries = []
    for table in data["tables"]:
        if yardstick(table, data.get("goals", []), key):
            for command in table["commands"]:
                entry = family(command, data["machine"]["default_k"])
                if entry not in entries:
                    entries.append(entry)
    return entries


def highest(data, key):
    """The tallest bar or goal of the whole chart, CAP at most."""
    values = [g["at_least"] for g in data.get("goals", []) if "at_least" in g]
    for table in data["tables"]:
        reference = yardstick(table, data.get("goals", []), key)
        if reference:
            values += [reference[key] / c[key] for c in table["commands"]]
    return min(max(values + [1.0]), CAP)


def draw_panel(axis, tables, data, key, entries, top):
    """One group of bars per table, side by side."""
    goals = data.get("goals", [])
    default_k = data["machine"]["default_k"]
    scanruns = [c["name"] for t in data["tables"] for c in t["commands"] if c["kind"] == "scanrun"]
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
        for command in table["commands"]:
            entry = family(command, default_k)
            entries.setdefault(entry, colour(entry, scanruns))
            value = reference[key] / command[key]
            axis.bar(position, min(value, CAP), width, color=entries[entry],
                     edgecolor="white", linewidth=0.5)
            marks = [g["at_least"] for g in goals
                     if g.get("table") == table["id"] and g["command"] == command["name"]]
            for mark in marks:
                axis.hlines(mark, position - width / 2 - 0.05, position + width / 2 + 0.05,
                            colors=GOAL_COLOUR, linewidth=2.2)
            if value > CAP:  # cut: the value written inside the bar's top
                axis.text(position, CAP - 0.05, "%.2f \u2191" % value, rotation=90,
                          fontsize=8, ha="center", va="top", color="white")
            elif command["kind"] != "peer":
                axis.text(position, max([value] + marks) + 0.05, "%.2f" % value, rotation=90,
                          fontsize=8, ha="center", va="bottom")
            position += 1
        ticks.append((start + position - 1) / 2)
        labels.append(table["algorithm"] + "\nvs %s" % short(reference["name"]))
        position += 0.8  # the gap between groups
    axis.axhline(1.0, color="#444444", linewidth=0.8, linestyle=":")
    axis.set_xticks(ticks, labels, fontsize=8.5)
    axis.tick_params(axis="x", length=0)
    axis.set_xlim(-0.8, position - 0.8)
    axis.set_ylim(0, top + 0.4)
    axis.grid(axis="y", color="#dddddd", linewidth=0.6)
    axis.set_axisbelow(True)
    for side in ("top", "right"):
        axis.spines[side].set_visible(False)


def footnote(data, key):
    machine, versions = data["machine"], data["versions"]
    lines = ["%s of %d rounds, %s, %s; %s, %d processors, %s; %s, tree %s." % (
        "medians" if key == "median_ms" else "fastest runs", data["rounds"], data["date"],
        "disk " + re.split(r"[:(]", machine["disk"])[0].strip(), machine["cpu"],
        machine["processors"], machine["kernel"], versions["kelvask-cli"], data["tree"])]
    peers = "Peers: %s, %s, coreutils %s; each reads all files in one process." % (
        versions["rhash"], versions["openssl"], versions["coreutils"])
    sizes = {}  # label -> [default K's, then any -j K's]
    for entry in data["rss"]:
        label, _, jobs = entry["label"].partition(", -j ")
        text = "%.1f MiB" % (entry["peak_kib"] / 1024)
        sizes.setdefault(label, []).append("-j %s: %s" % (jobs, text) if jobs else text)
    rss = "; ".join("%s %s%s" % (label, texts[0], " (%s)" % ", ".join(texts[1:])
                                 if texts[1:] else "") for label, texts in sizes.items())
    lines.append(peers + (" Peak RSS of kelvask-cli scan (goal: at most 32 MiB): %s." % rss
                          if rss else ""))
    return "\n".join(textwrap.fill(line, 135) for line in lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", help="the JSON file scan_bench.sh wrote")
    parser.add_argument("-o", "--output", default=os.path.join(ROOT, "docs", "scan-bench.png"))
    parser.add_argument("--by", choices=("median", "min"), default="median",
                        help="compare medians (default) or fastest runs")
    arguments = parser.parse_args()
    with open(arguments.results) as source:
        data = json.load(source)
    key = arguments.by + "_ms"
    by_set = {}
    for table in data["tables"]:
        by_set.setdefault(table["set"], []).append(table)
    sets = data.get("sets", {})
    top = [(name, title) for name, title in (
        ("small", sets.get("small", "small files")),
        ("set", sets.get("set", "large files")),
        ("check", "check of the\nsmall files' listing"))
        if name in by_set]
    bottom = ("one", sets.get("one", "one file")) if "one" in by_set else None
    if not top and not bottom:
        sys.exit("no tables in %s" % arguments.results)

    plt.rcParams.update({"font.size": 9, "font.family": "DejaVu Sans"})
    figure = plt.figure(figsize=(11, 7.8 if bottom and top else 4.6), dpi=150)
    rows = (1 if top else 0) + (1 if bottom else 0)
    widths = [sum(len(t["commands"]) + 1 for t in by_set[name]) for name, _ in top] or [1]
    legend_rows = -(-(len(legend_entries(data, key)) + 1) // 5)
    grid = figure.add_gridspec(rows, max(len(top), 1), width_ratios=widths, hspace=0.42,
                               wspace=0.12, left=0.075, right=0.95, top=0.91 - 0.022 * legend_rows, bottom=0.15)
    entries = {}
    axes = []
    top_value = highest(data, key)
    for column, (name, title) in enumerate(top):
        axis = figure.add_subplot(grid[0, column], sharey=axes[0] if axes else None)
        draw_panel(axis, by_set[name], data, key, entries, top_value)
        axis.set_title(title, fontsize=9, loc="left")
        if column:
            axis.tick_params(axis="y", labelleft=False)
        axes.append(axis)
    if bottom:
        axis = figure.add_subplot(grid[rows - 1, :])
        draw_panel(axis, by_set["one"], data, key, entries, top_value)
        axis.set_title(bottom[1] + ", every algorithm", fontsize=9, loc="left")
        axes.append(axis)
    for axis in (axes[0], axes[-1]):
        axis.set_ylabel("speed against the peer\n(peer's time / command's)", fontsize=8)

    figure.suptitle("kelvask-cli scan and check against peer programs, cached files",
                    fontsize=11, fontweight="bold", x=0.075, ha="left", y=0.985)
    handles = [Patch(color=c, label=e) for e, c in entries.items()]
    handles.append(Line2D([], [], color=GOAL_COLOUR, linewidth=2.2, label="goal"))
    figure.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.07, 0.955), ncol=5,
                  fontsize=8, frameon=False, handlelength=1.4, columnspacing=1.2)
    figure.text(0.075, 0.015, footnote(data, key), fontsize=7.5, color="#333333", va="bottom")
    figure.savefig(arguments.output)
    print(arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
