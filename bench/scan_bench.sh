#!/bin/sh
# Whole-process scan timings: scanrun (Release) against the peer programs on
# the same files, warm cache, commands alternating within one run.
#
#   bench/scan_bench.sh [[LABEL=]SCANRUN ...]
#
# SCANRUN defaults to build/bench/tools/scanrun; several builds (say main and
# a branch) can be timed side by side, the first being the one compared.
# The shipped program, `kelvask-cli scan -q` (KELVASK_CLI, default
# build/bench/app/cli/kelvask-cli), joins every table when it is there.
# KELVASK_SCAN_DIR (default /tmp/kelvask_scan_bench) gets small/, 20,000
# random files of 200-8,000 bytes, and large/, one 256 MiB random file; both
# are made once and kept. ROUNDS (default 11) is the number of rounds: each
# round times every command of a table once (hyperfine, one run each), in an
# order rotated from round to round, so that load from elsewhere falls on all
# of them alike; the tables give medians and minimums over the rounds. BIG=1
# adds a 40 GiB sparse file: digests checked, peak memory reported.
# Also prints the system calls per file of one pass of each scanrun.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- "scanrun=$here/../build/bench/tools/scanrun"
work=${KELVASK_SCAN_DIR:-/tmp/kelvask_scan_bench}
rounds=${ROUNDS:-11}
small=$work/small
large=$work/large
mkdir -p "$work"

# "label=path" pairs, one a line.
scanruns=$work/scanruns
: > "$scanruns"
for arg in "$@"; do
    case $arg in
        *=*) label=${arg%%=*} path=${arg#*=} ;;
        *) label=scanrun path=$arg ;;
    esac
    [ -x "$path" ] || { echo "no scanrun at $path" >&2; exit 2; }
    echo "$label=$(realpath "$path")" >> "$scanruns"
done
cli=$(realpath "${KELVASK_CLI:-$here/../build/bench/app/cli/kelvask-cli}" 2>/dev/null || true)
cd "$work"
for tool in hyperfine rhash openssl python3 strace; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

if [ ! -f "$small/.complete" ]; then
    rm -rf "$small"
    mkdir -p "$small"
    python3 - "$small" <<'PY'
import os, random, sys
random.seed(20000)
for i in range(20000):
    with open(os.path.join(sys.argv[1], "f%05d.bin" % i), "wb") as f:
        f.write(random.randbytes(random.randint(200, 8000)))
PY
    touch "$small/.complete"
fi
if [ ! -f "$large/.complete" ]; then
    rm -rf "$large"
    mkdir -p "$large"
    head -c $((256 << 20)) /dev/urandom > "$large/big.bin"
    touch "$large/.complete"
fi
# The peers get the names ready-made, so no shell glob is timed with them.
(cd "$work" && ls small/f*.bin) > "$work/small.names"

# table TITLE DIR INDEX PEER... : one table; a peer is "label|command".
table() {
    title=$1 dir=$2 index=$3
    shift 3
    commands=$work/commands
    : > "$commands"
    while IFS= read -r line; do
        printf '%s|%s %s %s\n' "${line%%=*}" "${line#*=}" "$dir" "$index" >> "$commands"
    done < "$scanruns"
    # The shipped command-line program, which runs the same scan.
    if [ -x "$cli" ]; then
        suffix=$(echo crc32 md5 ripemd128 ripemd160 sha160 sha256 sha384 sha512 |
            cut -d' ' -f$((index + 1)))
        printf 'kelvask-cli scan|%s scan -q -a %s %s\n' "$cli" "$suffix" "$dir" >> "$commands"
    fi
    for peer in "$@"; do echo "$peer" >> "$commands"; done
    rm -f "$work"/round-*.json
    round=0
    while [ "$round" -le "$rounds" ]; do  # round 0 warms the cache, not counted
        set --
        count=$(wc -l < "$commands")
        i=0
        while [ "$i" -lt "$count" ]; do
            line=$(sed -n "$(( (i + round) % count + 1 ))p" "$commands")
            set -- "$@" -n "${line%%|*}" "${line#*|}"
            i=$((i + 1))
        done
        hyperfine -N --runs 1 --style none --prepare "rm -f $dir/kelvask.crc32 $dir/kelvask.md5 \
$dir/kelvask.ripemd128 $dir/kelvask.ripemd160 $dir/kelvask.sha160 $dir/kelvask.sha256 \
$dir/kelvask.sha384 $dir/kelvask.sha512" --export-json "$work/round-$round.json" "$@" \
            > /dev/null 2>&1
        round=$((round + 1))
    done
    rm -f "$work/round-0.json" "$dir"/kelvask.*
    echo
    echo "#### $title"
    echo
    python3 - "$work" <<'PY'
import glob, json, statistics, sys
times = {}
for path in glob.glob(sys.argv[1] + "/round-*.json"):
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
order = [line.split("|")[0] for line in open(sys.argv[1] + "/commands").read().splitlines()]
first = statistics.median(times[order[0]])
print("| Command | Median [ms] | Min [ms] | Median / %s |" % order[0])
print("|:---|---:|---:|---:|")
for name in order:
    median = statistics.median(times[name])
    print("| `%s` | %.1f | %.1f | %.2f |" % (name, median * 1000, min(times[name]) * 1000,
                                           median / first))
PY
}

cat "$scanruns"
echo "rounds: $rounds"

table "20,000 files of 200-8,000 bytes, SHA-256" small 5 \
    "rhash --sha256|xargs -a small.names rhash --sha256" \
    "sha256sum|xargs -a small.names sha256sum"
table "20,000 files of 200-8,000 bytes, MD5" small 1 \
    "rhash --md5|xargs -a small.names rhash --md5" \
    "md5sum|xargs -a small.names md5sum"

crc_python="import sys,zlib,functools;f=open(sys.argv[1],'rb');print('%08X'%functools.reduce(\
lambda c,b:zlib.crc32(b,c),iter(lambda:f.read(1<<20),b''),0))"
big=large/big.bin
table "one 256 MiB file, CRC-32" large 0 \
    "rhash --crc32|rhash --crc32 $big" "python3 zlib.crc32|python3 -c \"$crc_python\" $big"
table "one 256 MiB file, MD5" large 1 \
    "openssl dgst -md5|openssl dgst -md5 $big" "rhash --md5|rhash --md5 $big" "md5sum|md5sum $big"
table "one 256 MiB file, RIPEMD-128 (no peer program offers it)" large 2
table "one 256 MiB file, RIPEMD-160" large 3 \
    "openssl dgst -ripemd160|openssl dgst -ripemd160 $big" \
    "rhash --ripemd160|rhash --ripemd160 $big"
table "one 256 MiB file, SHA-1" large 4 \
    "openssl dgst -sha1|openssl dgst -sha1 $big" "rhash --sha1|rhash --sha1 $big" \
    "sha1sum|sha1sum $big"
table "one 256 MiB file, SHA-256" large 5 \
    "openssl dgst -sha256|openssl dgst -sha256 $big" "rhash --sha256|rhash --sha256 $big" \
    "sha256sum|sha256sum $big"
table "one 256 MiB file, SHA-384" large 6 \
    "openssl dgst -sha384|openssl dgst -sha384 $big" "rhash --sha384|rhash --sha384 $big" \
    "sha384sum|sha384sum $big"
table "one 256 MiB file, SHA-512" large 7 \
    "openssl dgst -sha512|openssl dgst -sha512 $big" "rhash --sha512|rhash --sha512 $big" \
    "sha512sum|sha512sum $big"

echo
echo "#### System calls per file, one MD5 pass over the 20,000 files (strace -c)"
while IFS= read -r line; do
    rm -f "$small"/kelvask.*
    strace -f -c -o "$work/strace.txt" "${line#*=}" "$small" 1 > /dev/null
    echo
    echo "${line%%=*}:"
    echo '```'
    awk 'NR > 2 && $NF != "total" && NF >= 5 { calls = ($4 ~ /^[0-9]+$/) ? $4 : $5;
             if (calls >= 20000) { printf "%-12s %6.2f\n", $NF, calls / 20000; sum += calls } }
         END { printf "%-12s %6.2f\n", "all", sum / 20000 }' "$work/strace.txt"
    echo '```'
done < "$scanruns"
rm -f "$small"/kelvask.*

if [ "${BIG:-0}" = 1 ]; then
    # Zeros throughout; the digests of 40 GiB of zeros from Python's zlib and
    # hashlib.
    sparse=$work/sparse
    mkdir -p "$sparse"
    truncate -s 40G "$sparse/zeros.bin"
    echo
    echo "#### A 40 GiB sparse file (more than this machine's memory)"
    echo
    while IFS= read -r line; do
        for case in "0 E38A6876" \
            "5 2109856CB6642099B7AE3EE3BDF2B1BD7F64AF573B04958E8CDD278A786252CC"; do
            index=${case% *} expected=${case#* }
            rm -f "$sparse"/kelvask.*
            /usr/bin/time -f "%e s, peak RSS %M KiB" -o "$work/time.txt" \
                "${line#*=}" "$sparse" "$index" > /dev/null
            got=$(tail -n 1 "$sparse"/kelvask.* | tr -d '\r')
            verdict=wrong
            [ "$got" = "$expected" ] && verdict=correct
            echo "- ${line%%=*}, algorithm $index: $(cat "$work/time.txt"), digest $verdict"
        done
    done < "$scanruns"
    rm -rf "$sparse"
fi
