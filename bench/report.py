#!/usr/bin/env python3
"""Runs kelvask_bench (or reads its JSON output) and prints markdown tables:
our throughput per algorithm next to the fastest of all peer libraries, per
data set; ours with the paths forced down to each lower instruction-set level;
and the CRC-32 kernel sweep by input size.

    bench/report.py [--bench PATH] [--json FILE] [--repetitions N] [--min-time S] [--portable]

MB/s is 10^6 bytes per second of CPU time. With repetitions (interleaved at
random), the best run counts: load from elsewhere on the machine only ever
slows a run down. Algorithms come in the order the benchmark registers them,
which is the algorithm table's.
"""

import argparse
import json
import os
import subprocess
import sys

DEFAULT_BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                             "build", "bench", "bench", "kelvask_bench")
OURS = "kelvask"
SWEEP = "CRC-32 sweep"


def run_bench(path, repetitions, portable, min_time):
    env = dict(os.environ)
    if portable:
        env["KELVASK_PORTABLE"] = "1"
    args = [path, "--benchmark_format=json", "--benchmark_min_time=%g" % min_time]
    if repetitions > 1:
        args += ["--benchmark_repetitions=%d" % repetitions,
                 "--benchmark_enable_random_interleaving=true"]
    result = subprocess.run(args, env=env, check=True, stdout=subprocess.PIPE)
    return json.loads(result.stdout)


def results_by_name(report):
    """name -> (best MB/s over the repetitions, label), in the order of the
    run; medians if the run kept aggregates only."""
    runs = [r for r in report["benchmarks"] if "bytes_per_second" in r]
    kind = "iteration"
    if not any(r.get("run_type", "iteration") == "iteration" for r in runs):
        kind = "aggregate"
    out = {}
    for r in sorted(runs, key=lambda r: r.get("family_index", 0)):
        if r.get("run_type", "iteration") != kind:
            continue
        if kind == "aggregate" and r.get("aggregate_name") != "median":
            continue
        name = r.get("run_name", r["name"])
        rate = r["bytes_per_second"] / 1e6
        label = r.get("label", "")
        if name not in out or rate > out[name][0]:
            out[name] = (rate, label)
    return out


def split_name(name):
    # ALGORITHM/IMPLEMENTATION/DATASET; the algorithm name itself has no slash.
    parts = name.split("/")
    return parts[0], parts[1], "/".join(parts[2:])


def by_dataset(results):
    """dataset -> algorithm -> implementation -> (rate, label), in run order."""
    out = {}
    for name, (rate, label) in results.items():
        algorithm, impl, dataset = split_name(name)
        if algorithm == SWEEP:
            continue
        out.setdefault(dataset, {}).setdefault(algorithm, {})[impl] = (rate, label)
    return out


def note(label):
    return " (%s)" % label if label else ""


def throughput_tables(results):
    lines = []
    for dataset, algorithms in by_dataset(results).items():
        lines += ["", "#### %s" % dataset, "",
                  "| Algorithm | ours MB/s | best peer | peer MB/s | ours/peer | other peers |",
                  "|---|---:|---|---:|---:|---|"]
        for algorithm, impls in algorithms.items():
            if OURS not in impls:
                continue
            ours, label = impls[OURS]
            peers = {k: v for k, v in impls.items() if not k.startswith(OURS)}
            ranked = sorted(peers, key=lambda k: -peers[k][0])
            if ranked:
                best = ranked[0]
                peer_rate, peer_label = peers[best]
                cells = (best + note(peer_label), "%.0f" % peer_rate, "%.2f" % (ours / peer_rate))
            else:
                cells = ("-", "-", "-")
            others = ", ".join("%s %.0f%s" % (k, peers[k][0], note(peers[k][1]))
                               for k in ranked[1:])
            lines.append("| %s | %.0f%s | %s | %s | %s | %s |" %
                         ((algorithm, ours, note(label)) + cells + (others or "-",)))
    return lines


def level_tables(results):
    """Ours on the paths each lower instruction-set level takes, next to the
    full dispatch, where the run measured them."""
    lines = []
    for dataset, algorithms in by_dataset(results).items():
        levels = []
        for impls in algorithms.values():
            for impl in impls:
                if impl.startswith(OURS + "@") and impl not in levels:
                    levels.append(impl)
        if not levels:
            continue
        names = [l.split("@", 1)[1] for l in levels]
        lines += ["", "#### %s, ours by instruction-set level (MB/s)" % dataset, "",
                  "| Algorithm | dispatched | " + " | ".join(names) + " |",
                  "|---|---:|" + "---:|" * len(names)]
        for algorithm, impls in algorithms.items():
            if OURS not in impls:
                continue
            cells = ["%.0f" % impls[l][0] if l in impls else "-" for l in levels]
            lines.append("| %s | %.0f | %s |" % (algorithm, impls[OURS][0], " | ".join(cells)))
    return lines


def sweep_table(results):
    sweep = {}
    for name, (rate, _) in results.items():
        if not name.startswith(SWEEP + "/"):
            continue
        _, path, size = name.split("/")
        sweep.setdefault(int(size), {})[path] = rate
    if not sweep:
        return []
    paths = [p for p in ("table", "pclmul", "vpclmul512") if any(p in v for v in sweep.values())]
    lines = ["", "#### CRC-32 paths by input size (MB/s)", "",
             "| bytes | " + " | ".join(paths) + " |",
             "|---:|" + "---:|" * len(paths)]
    for size in sorted(sweep):
        cells = ["%.0f" % sweep[size][p] if p in sweep[size] else "-" for p in paths]
        lines.append("| %d | %s |" % (size, " | ".join(cells)))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=DEFAULT_BENCH, help="kelvask_bench executable")
    parser.add_argument("--json", help="read this JSON output instead of running")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.2,
                        help="seconds per repetition of each benchmark")
    parser.add_argument("--portable", action="store_true",
                        help="run with KELVASK_PORTABLE=1 (portable paths only)")
    parser.add_argument("--save", help="also write the JSON output here")
    args = parser.parse_args()

    if args.json:
        with open(args.json) as f:
            report = json.load(f)
    else:
        report = run_bench(args.bench, args.repetitions, args.portable, args.min_time)
    if args.save:
        with open(args.save, "w") as f:
            json.dump(report, f, indent=1)

    context = report.get("context", {})
    print("Run %s, %s CPUs at %s MHz, portable paths forced: %s; paths: %s" %
          (context.get("date", "?"), context.get("num_cpus", "?"),
           context.get("mhz_per_cpu", "?"),
           "yes" if context.get("kelvask_portable") == "1" else "no",
           context.get("kelvask_paths", "?")))
    results = results_by_name(report)
    for line in throughput_tables(results) + level_tables(results) + sweep_table(results):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
