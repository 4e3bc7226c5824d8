#!/bin/sh
# kelvask-cli check against coreutils' and rhash's check modes over the same
# 20,000 files, warm cache, in one run.
#
#   bench/cli_bench.sh [KELVASK_CLI]
#
# KELVASK_CLI defaults to build/release/app/cli/kelvask-cli. KELVASK_CLI_DIR
# (default /tmp/kelvask_cli_bench) gets files/, 20,000 random files of
# 1-4 KiB, and large/, one 256 MiB file, made once and kept, and the checksum
# files of every tool beside them.
# ROUNDS (default 8) sets how often every command is timed twice in turn.
# Every command runs inside the directory, so all name the files alike, and
# prints its verdict lines to /dev/null. Prints a table per algorithm: median
# and fastest wall time of each command, and its median against sha256sum's
# or md5sum's.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-$here/../build/release/app/cli/kelvask-cli}")
work=${KELVASK_CLI_DIR:-/tmp/kelvask_cli_bench}
files=$work/files
rounds=${ROUNDS:-8}
[ -x "$cli" ] || { echo "no kelvask-cli at $cli" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }
have_rhash=$(command -v rhash || true)

if [ ! -f "$work/.complete" ]; then
    rm -rf "$files"
    mkdir -p "$files"
    python3 - "$files" <<'PY'
import os, random, sys
random.seed(20000)
for i in range(20000):
    with open(os.path.join(sys.argv[1], "f%05d.bin" % i), "wb") as f:
        f.write(random.randbytes(random.randint(1024, 4096)))
PY
    mkdir -p "$work/large"
    head -c $((256 << 20)) /dev/urandom > "$work/large/big.bin"
    touch "$work/.complete"
fi

# Listings and checksum files of every tool for the same files; the peers'
# lie outside the directory so no tool sees another's.
# Each listing is written while the other is out of the directory: neither
# is then a record of the other, and kelvask-cli checks the files the peers do.
for directory in "$files" "$work/large"; do
    rm -f "$directory"/kelvask.*
    "$cli" scan -q -a sha256 "$directory"
    mv "$directory/kelvask.sha256" "$work/kelvask.sha256.aside"
    "$cli" scan -q -a md5 "$directory"
    mv "$work/kelvask.sha256.aside" "$directory/kelvask.sha256"
    (cd "$directory" && sha256sum *.bin > "../SHA256SUMS.$(basename "$directory")" &&
        md5sum *.bin > "../MD5SUMS.$(basename "$directory")")
done

# hyperfine times all runs of one command before the next; here it is called
# ROUNDS times with two runs of each, so load from elsewhere falls on every
# command alike. Medians and fastest runs are taken over all rounds.
# rhash is told the algorithm: left to guess from a digest's length it
# computes every algorithm of that length.
bench() {  # title directory suffix coreutils-tool sums-file
    title=$1 directory=$2 suffix=$3 tool=$4 sums=$5
    echo
    echo "#### $title"
    echo
    set -- --style none \
        -n "kelvask-cli check" "cd '$directory' && '$cli' check kelvask.$suffix > /dev/null" \
        -n "$tool -c" "cd '$directory' && $tool -c '$work/$sums' > /dev/null"
    if [ -n "$have_rhash" ]; then
        set -- "$@" -n "rhash --$suffix -c" \
            "cd '$directory' && rhash --$suffix -c '$work/$sums' > /dev/null"
    fi
    hyperfine --runs 1 "$@" > /dev/null  # warm-up
    round=0
    while [ "$round" -lt "$rounds" ]; do
        round=$((round + 1))
        hyperfine --runs 2 --export-json "$work/round$round.json" "$@" > /dev/null
    done
    python3 - "$tool -c" "$work"/round*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[2:]:
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
yardstick = statistics.median(times[sys.argv[1]])
print("| Command | Median [ms] | Fastest [ms] | Runs | %s / command (medians) |" % sys.argv[1])
print("|:---|---:|---:|---:|---:|")
for command, runs in times.items():
    median = statistics.median(runs)
    print("| `%s` | %.1f | %.1f | %d | %.2f |" % (command, 1000 * median, 1000 * min(runs),
                                                len(runs), yardstick / median))
PY
    rm -f "$work"/round*.json
}

echo "kelvask-cli: $cli"
uptime
bench "check, 20,000 files of 1-4 KiB, SHA-256" "$files" sha256 sha256sum SHA256SUMS.files
bench "check, 20,000 files of 1-4 KiB, MD5" "$files" md5 md5sum MD5SUMS.files
bench "check, one 256 MiB file, SHA-256" "$work/large" sha256 sha256sum SHA256SUMS.large
bench "check, one 256 MiB file, MD5" "$work/large" md5 md5sum MD5SUMS.large
