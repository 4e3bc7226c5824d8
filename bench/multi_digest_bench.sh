#!/bin/sh
# Several digests from one read, warm cache, in three cases:
#   file   one file of SIZE_MIB MiB: kelvask-cli digest -a md5,sha1,sha256,sha512
#          against rhash with the same four (which also reads once), and
#          against each of kelvask-cli's engines alone;
#   large  16 files of 64 MiB, -a md5,sha256;
#   small  20,000 files of 200-8,000 bytes, -a md5,sha256;
# the last two as digest against rhash, and as scan -a md5,sha256 against a
# scan -a md5 and a scan -a sha256 one after the other.
#
#   bench/multi_digest_bench.sh [KELVASK_CLI] [CASE...]
#
# KELVASK_CLI defaults to build/release/app/cli/kelvask-cli; CASE to all
# three. KELVASK_MULTI_DIR (default /tmp/kelvask_multi_bench) gets the files,
# made once and kept. ROUNDS (default 9) sets how often every command of a
# case is timed, one run each in turn, so that load from elsewhere falls on
# all of them alike. Prints the median and fastest wall time of each command
# and rhash's (or the two scans') median against each; for the one file, the
# engines' medians summed against the four at once: near the number of
# processors when the engines are shared out well.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-$here/../build/release/app/cli/kelvask-cli}")
[ $# -gt 0 ] && shift
cases=${*:-file large small}
work=${KELVASK_MULTI_DIR:-/tmp/kelvask_multi_bench}
size=${SIZE_MIB:-1024}
rounds=${ROUNDS:-9}
[ -x "$cli" ] || { echo "no kelvask-cli at $cli" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }
command -v rhash >/dev/null || { echo "rhash is missing" >&2; exit 2; }
mkdir -p "$work"

# Times the commands given as hyperfine arguments, alternating, and prints
# the table against the command named $baseline.
measure() {
    hyperfine --style none --runs 1 "$@" > /dev/null  # warm-up, and the files into the cache
    round=0
    while [ "$round" -lt "$rounds" ]; do
        round=$((round + 1))
        hyperfine --style none --runs 1 --export-json "$work/round$round.json" "$@" > /dev/null
    done
    python3 - "$baseline" "$work"/round*.json <<'PY'
import json, statistics, sys
baseline = sys.argv[1]
times = {}
for path in sys.argv[2:]:
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {command: statistics.median(runs) for command, runs in times.items()}
print("| Command | Median [ms] | Fastest [ms] | Runs | %s / command (medians) |" % baseline)
print("|:---|---:|---:|---:|---:|")
for command, runs in times.items():
    print("| `%s` | %.1f | %.1f | %d | %.2f |" % (command, 1000 * median[command],
                                                1000 * min(runs), len(runs),
                                                median[baseline] / median[command]))
alone = ["kelvask-cli digest -a " + name for name in ("md5", "sha1", "sha256", "sha512")]
if all(name in median for name in alone):
    print()
    print("engines alone, summed / the four at once: %.2f" % (
        sum(median[name] for name in alone) / median["kelvask-cli digest -a md5,sha1,sha256,sha512"]))
PY
    rm -f "$work"/round*.json
}

one_file() {
    file=$work/big-$size.bin
    if [ ! -f "$file" ]; then
        head -c $((size << 20)) /dev/urandom > "$file.new"
        mv "$file.new" "$file"
    fi
    # The same digests from both, or the times mean nothing.
    ours=$("$cli" digest -a md5,sha1,sha256,sha512 "$file" | cut -d' ' -f1 | tr '\n' ' ')
    theirs=$(rhash --md5 --sha1 --sha256 --sha512 --printf '%m %h %{sha-256} %{sha-512} ' "$file")
    [ "$ours" = "$theirs" ] || { echo "the digests differ: $ours / $theirs" >&2; exit 1; }
    set -- \
        -n "kelvask-cli digest -a md5,sha1,sha256,sha512" \
        "'$cli' digest -a md5,sha1,sha256,sha512 '$file' > /dev/null" \
        -n "rhash --md5 --sha1 --sha256 --sha512" \
        "rhash --md5 --sha1 --sha256 --sha512 '$file' > /dev/null"
    for algorithm in md5 sha1 sha256 sha512; do
        set -- "$@" -n "kelvask-cli digest -a $algorithm" \
            "'$cli' digest -a $algorithm '$file' > /dev/null"
    done
    echo "### one file of $size MiB"
    baseline="rhash --md5 --sha1 --sha256 --sha512"
    measure "$@"
}

# A directory of files for the two cases of several files: COUNT files of
# MIN to MAX bytes.
make_files() {
    directory=$1 count=$2 smallest=$3 largest=$4
    [ -f "$directory/.made" ] && return
    rm -rf "$directory"
    mkdir -p "$directory"
    python3 - "$directory" "$count" "$smallest" "$largest" <<'PY'
import os, random, sys
directory, count, smallest, largest = sys.argv[1], *map(int, sys.argv[2:])
generator = random.Random(count)
for i in range(count):
    with open(os.path.join(directory, "f%05d" % i), "wb") as out:
        out.write(os.urandom(generator.randint(smallest, largest)))
PY
    touch "$directory/.made"
}

several_files() {
    name=$1 directory=$work/$1
    # The listings of the scans are left in place, and found by the next
    # scan: a record more, of a few bytes, for each.
    set -- \
        -n "kelvask-cli digest -a md5,sha256" \
        "cd '$directory' && '$cli' digest -a md5,sha256 f* > /dev/null" \
        -n "rhash --md5 --sha256" \
        "cd '$directory' && rhash --md5 --sha256 f* > /dev/null" \
        -n "kelvask-cli scan -a md5,sha256" \
        "'$cli' scan -q -a md5,sha256 '$directory'" \
        -n "kelvask-cli scan -a md5; scan -a sha256" \
        "'$cli' scan -q -a md5 '$directory' && '$cli' scan -q -a sha256 '$directory'"
    echo "### $name"
    baseline="rhash --md5 --sha256"
    measure "$@"
}

echo "kelvask-cli: $cli, $(nproc) processors"
uptime
for case in $cases; do
    case $case in
        file) one_file ;;
        large)
            make_files "$work/large" 16 $((64 << 20)) $((64 << 20))
            several_files large
            ;;
        small)
            make_files "$work/small" 20000 200 8000
            several_files small
            ;;
        *) echo "unknown case $case" >&2; exit 2 ;;
    esac
    uptime
done
