#!/bin/sh
# Several digests of one file from one read: kelvask-cli digest with four
# algorithms against rhash with the same four (which also reads once), and
# against each of kelvask-cli's engines alone, warm cache.
#
#   bench/multi_digest_bench.sh [KELVASK_CLI]
#
# KELVASK_CLI defaults to build/release/app/cli/kelvask-cli. KELVASK_MULTI_DIR
# (default /tmp/kelvask_multi_bench) gets one random file of SIZE_MIB MiB
# (default 1024), made once and kept. ROUNDS (default 5) sets how often every
# command is timed twice in turn. Prints the median and fastest wall time of
# each command, rhash's median against each, and the engines' medians summed
# against the four at once: near the number of processors when the engines
# are shared out well.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-$here/../build/release/app/cli/kelvask-cli}")
work=${KELVASK_MULTI_DIR:-/tmp/kelvask_multi_bench}
size=${SIZE_MIB:-1024}
rounds=${ROUNDS:-5}
[ -x "$cli" ] || { echo "no kelvask-cli at $cli" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }
command -v rhash >/dev/null || { echo "rhash is missing" >&2; exit 2; }

file=$work/big-$size.bin
if [ ! -f "$file" ]; then
    mkdir -p "$work"
    head -c $((size << 20)) /dev/urandom > "$file.new"
    mv "$file.new" "$file"
fi

# The same digests from both, or the times mean nothing.
ours=$("$cli" digest -a md5,sha1,sha256,sha512 "$file" | cut -d' ' -f1 | tr '\n' ' ')
theirs=$(rhash --md5 --sha1 --sha256 --sha512 --printf '%m %h %{sha-256} %{sha-512} ' "$file")
[ "$ours" = "$theirs" ] || { echo "the digests differ: $ours / $theirs" >&2; exit 1; }

set -- --style none \
    -n "kelvask-cli digest -a md5,sha1,sha256,sha512" \
    "'$cli' digest -a md5,sha1,sha256,sha512 '$file' > /dev/null" \
    -n "rhash --md5 --sha1 --sha256 --sha512" \
    "rhash --md5 --sha1 --sha256 --sha512 '$file' > /dev/null"
for algorithm in md5 sha1 sha256 sha512; do
    set -- "$@" -n "kelvask-cli digest -a $algorithm" "'$cli' digest -a $algorithm '$file' > /dev/null"
done
echo "kelvask-cli: $cli, $size MiB, $(nproc) processors"
uptime
hyperfine --runs 1 "$@" > /dev/null  # warm-up, and the file into the cache
round=0
while [ "$round" -lt "$rounds" ]; do
    round=$((round + 1))
    hyperfine --runs 2 --export-json "$work/round$round.json" "$@" > /dev/null
done
python3 - "$work"/round*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {command: statistics.median(runs) for command, runs in times.items()}
rhash = median["rhash --md5 --sha1 --sha256 --sha512"]
print("| Command | Median [ms] | Fastest [ms] | Runs | rhash / command (medians) |")
print("|:---|---:|---:|---:|---:|")
for command, runs in times.items():
    print("| `%s` | %.1f | %.1f | %d | %.2f |" % (command, 1000 * median[command],
                                                1000 * min(runs), len(runs),
                                                rhash / median[command]))
alone = sum(median["kelvask-cli digest -a " + name] for name in ("md5", "sha1", "sha256", "sha512"))
together = median["kelvask-cli digest -a md5,sha1,sha256,sha512"]
print()
print("engines alone, summed / the four at once: %.2f" % (alone / together))
PY
rm -f "$work"/round*.json
