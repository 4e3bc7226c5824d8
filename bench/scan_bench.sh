#!/bin/sh
# Whole-process scan timings: kelvask-cli, the shipped program, against the
# peer programs on the same files, cached and cold, commands alternating
# within one run. One run measures every goal of the multi-worker scan.
#
#   bench/scan_bench.sh [[LABEL=]SCANRUN ...]
#
# KELVASK_CLI (default build/bench/app/cli/kelvask-cli) is timed as
# `kelvask-cli scan -q`, the first command of every table and the one each
# ratio refers to; scanrun builds join the tables only when given (several,
# say main and a branch, can be timed side by side).
#
# Cached tables: SMALL_FILES (default 20,000) files of 200-8,000 bytes,
# SHA-256, MD5 and SHA-512; PHOTO_FILES (5,000) files of PHOTO_MB (1-5) MB,
# SHA-256; SET_FILES (16) files of SET_MIB (64) MiB, MD5, SHA-1, SHA-256,
# SHA-512 and RIPEMD-160; one file of ONE_MIB (256) MiB, every algorithm;
# kelvask-cli check of the small files' SHA-256 listing against sha256sum -c
# and rhash -c on its export. The small-file, photo and SET tables also time
# `-j K` for each K of SCALE_JOBS (default "1 2"). Then the peak RSS (GNU
# time) of a scan of MANY_FILES (200,000) files of 200-2,000 bytes and of the
# SET files, at the default K and at -j 16.
#
# Cold tables (root only: the page cache is dropped before every single run):
# the small files (SHA-256, MD5), the photos (SHA-256) and the SET files (MD5,
# SHA-256), kelvask-cli at the default K and -j 1 against rhash, the coreutils
# or OpenSSL program that reads the files one after another as rhash does,
# and sha256deep/md5deep (hashdeep, several files at once) where installed.
# Beside them, the disk's best read of the same files: the fastest of `cat`
# over the file list and `xargs -P 16` and `-P 64` cats of its slices, from a
# dropped cache too, the reference "ours / best read" is quoted against.
# Every command of a cold table runs under GNU time for its peak RSS.
#
# KELVASK_SCAN_DIR (default /tmp/kelvask_core_bench) holds the file sets,
# made once and kept (one directory per size, so the size knobs never mix).
# ROUNDS (default 11): each round times every command of a table once
# (hyperfine, one run each), ours spread among the others and the order
# rotated from round to round, so that load from elsewhere falls on all of
# them alike; in a cached table a first round only warms the cache.
# COLD_ROUNDS (default 5) is the same for the cold tables, which need no
# warm-up. The tables give medians and minimums over the rounds. COLD=0 or
# CACHED=0 leaves those tables out (the peak RSS, system calls and BIG go
# with the cached ones). RESULTS (default
# KELVASK_SCAN_DIR/scan-bench-DATE.json) gets every table's medians and
# minimums, the best reads, the peak RSS and the goals; bench/scan_chart.py
# draws it, and bench/window_bench.py --results adds the window's.
# BIG=1 adds a 40 GiB sparse file: digests checked, peak memory reported.
# TABLES (default all) runs only the cached tables named, any of: small
# photos set one check rss syscalls tree (the cold tables follow COLD).
# The tree tables: TREE_DIRS (20,000) directories of TREE_PER_DIR (10) files
# of 200-8,000 bytes, two levels deep; `scan --tree` and `scan -r` against
# `rhash -r`, hashdeep and sha256deep/md5deep `-r`, SHA-256 and MD5, and
# `check -r` of the tree listing against `rhash -c`, `sha256sum -c` and
# hashdeep's audit of the same files.
# Also prints the system calls per file of one MD5 pass over the small files.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=${KELVASK_SCAN_DIR:-/tmp/kelvask_core_bench}
rounds=${ROUNDS:-11}
small_count=${SMALL_FILES:-20000}
many_count=${MANY_FILES:-200000}
set_count=${SET_FILES:-16}
set_mib=${SET_MIB:-64}
one_mib=${ONE_MIB:-256}
scale_jobs=${SCALE_JOBS:-1 2}
photo_count=${PHOTO_FILES:-5000}
photo_mb=${PHOTO_MB:-1-5}
cold_rounds=${COLD_ROUNDS:-5}
cold=${COLD:-1}
cached=${CACHED:-1}
tables=${TABLES:-all}
tree_dirs=${TREE_DIRS:-20000}
tree_per_dir=${TREE_PER_DIR:-10}
case $photo_mb in
    *[!0-9-]* | -* | *- | *-*-*) echo "PHOTO_MB is LOW-HIGH or one size, in MB: $photo_mb" >&2; exit 2 ;;
esac
photo_low=${photo_mb%-*} photo_high=${photo_mb#*-}
mkdir -p "$work"
work=$(realpath "$work")
results=${RESULTS:-$work/scan-bench-$(date -u +%Y%m%dT%H%M%SZ).json}
mkdir -p "$(dirname "$results")"
results=$(realpath "$results")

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
cli=${KELVASK_CLI:-$here/../build/bench/app/cli/kelvask-cli}
[ -x "$cli" ] || { echo "no kelvask-cli at $cli" >&2; exit 2; }
cli=$(realpath "$cli")
for tool in hyperfine rhash openssl python3 strace sha256sum md5sum; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is missing" >&2; exit 2; }
# Cold means every run starts with nothing of the files in the page cache,
# which only root can ask of the kernel.
cold_why=
if [ "$cold" = 0 ]; then
    cold_why="COLD=0"
elif [ "$(id -u)" != 0 ] || ! [ -w /proc/sys/vm/drop_caches ]; then
    cold=0 cold_why="dropping the page cache (/proc/sys/vm/drop_caches) needs root"
fi
cd "$work"

# want TABLE: whether TABLES asks for that cached table.
want() {
    case " $tables " in
        *" all "* | *" $1 "*) return 0 ;;
    esac
    return 1
}

# 20000 -> 20,000
commas() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }
suffix_of() { echo crc32 md5 ripemd128 ripemd160 sha160 sha256 sha384 sha512 | cut -d' ' -f$(($1 + 1)); }
name_of() { echo CRC-32 MD5 RIPEMD-128 RIPEMD-160 SHA-1 SHA-256 SHA-384 SHA-512 | cut -d' ' -f$(($1 + 1)); }

# random_files DIR COUNT LOW HIGH: COUNT files of LOW to HIGH random bytes.
# The marker of a finished set lies beside the directory: inside, the scan
# would digest it and the peers would not.
random_files() {
    [ -f "$1.complete" ] && return
    rm -rf "$1"
    mkdir -p "$1"
    python3 - "$@" <<'PY'
import os, random, sys
directory, count, low, high = sys.argv[1], *map(int, sys.argv[2:])
generator = random.Random(count)
for i in range(count):
    with open(os.path.join(directory, "f%06d.bin" % i), "wb") as f:
        f.write(generator.randbytes(generator.randint(low, high)))
PY
    touch "$1.complete"
}

# tree_files DIR DIRS PER_DIR LOW HIGH: DIRS directories of PER_DIR files of
# LOW to HIGH random bytes, in groups of 200 under a first level.
tree_files() {
    [ -f "$1.complete" ] && return
    rm -rf "$1"
    mkdir -p "$1"
    python3 - "$@" <<'PY'
import os, random, sys
top, dirs, per, low, high = sys.argv[1], *map(int, sys.argv[2:])
generator = random.Random(dirs * per)
for d in range(dirs):
    directory = os.path.join(top, "g%03d" % (d // 200), "d%05d" % d)
    os.makedirs(directory)
    for i in range(per):
        with open(os.path.join(directory, "f%02d.bin" % i), "wb") as f:
            f.write(generator.randbytes(generator.randint(low, high)))
PY
    touch "$1.complete"
}

# large_files DIR COUNT MIB
large_files() {
    [ -f "$1.complete" ] && return
    rm -rf "$1"
    mkdir -p "$1"
    i=0
    while [ "$i" -lt "$2" ]; do
        head -c $(($3 << 20)) /dev/urandom > "$1/$(printf 'f%02d.bin' "$i")"
        i=$((i + 1))
    done
    touch "$1.complete"
}

# photo_files DIR COUNT LOW HIGH: COUNT files of LOW to HIGH MB (10^6 bytes),
# as a camera's folder holds them. Random bytes throughout, so that nothing
# on the way to the disk can store them in less room than they take.
photo_files() {
    [ -f "$1.complete" ] && return
    rm -rf "$1"
    mkdir -p "$1"
    python3 - "$@" <<'PY'
import os, random, sys
directory, count, low, high = sys.argv[1], *map(int, sys.argv[2:])
generator = random.Random(count)
for i in range(count):
    left = generator.randint(low * 10**6, high * 10**6)
    with open(os.path.join(directory, "IMG_%05d.JPG" % i), "wb") as f:
        while left:
            left -= f.write(os.urandom(min(left, 1 << 20)))
PY
    touch "$1.complete"
}

# bytes_of NAMES: the size of the files listed, for the chart's MB/s.
bytes_of() { xargs -a "$1" stat -c %s | awk '{ s += $1 } END { printf "%d", s }'; }

small=small-$small_count
many=many-$many_count
photos=photos-${photo_count}x${photo_mb}MB
set=set-${set_count}x${set_mib}M
one=one-${one_mib}M
treeset=tree-${tree_dirs}x${tree_per_dir}
random_files "$small" "$small_count" 200 8000
photo_files "$photos" "$photo_count" "$photo_low" "$photo_high"
large_files "$set" "$set_count" "$set_mib"
if [ "$cached" != 0 ]; then
    ! want rss || random_files "$many" "$many_count" 200 2000
    ! want one || large_files "$one" 1 "$one_mib"
    ! want tree || tree_files "$treeset" "$tree_dirs" "$tree_per_dir" 200 8000
fi
# The peers get the names ready-made, so no shell glob is timed with them.
ls "$small"/f*.bin > "$small.names"
ls "$photos"/IMG_*.JPG > "$photos.names"
ls "$set"/f*.bin > "$set.names"
big=$one/f00.bin

small_title="$(commas "$small_count") files of 200-8,000 bytes"
photo_size="$photo_low-$photo_high MB"
[ "$photo_low" != "$photo_high" ] || photo_size="$photo_low MB"
photos_title="$(commas "$photo_count") files of $photo_size"
set_title="$set_count files of $set_mib MiB"
one_title="one $one_mib MiB file"
tree_title="a tree of $(commas $((tree_dirs * tree_per_dir))) files of 200-8,000 bytes in $(commas "$tree_dirs") directories"

# What the scan itself decides from: the block device under the directory
# (or, for a partition, its disk) says whether it is rotational; there the
# inputs not already cached are read one at a time.
disk() {
    device=$(stat -c '%Hd:%Ld' "$1")
    for place in queue/rotational ../queue/rotational; do
        file=/sys/dev/block/$device/$place
        if [ -r "$file" ]; then
            case $(cat "$file") in
                1) echo "rotational: inputs not in the page cache are read one at a time" ;;
                *) echo "not rotational" ;;
            esac
            echo "($file)"
            return
        fi
    done
    echo "no block device of its own ($device): taken as not rotational"
}
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
processors=$(nproc)
cores=$(lscpu 2>/dev/null | awk -F: '/^Core\(s\) per socket/ { c = $2 } /^Socket\(s\)/ { s = $2 }
    END { if (c && s) printf "%d", c * s }')
default_k=$((processors < 16 ? processors : 16))
memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
kernel=$(uname -srm)
filesystem="$(df --output=source "$work" | tail -n 1) ($(findmnt -no FSTYPE -T "$work" 2>/dev/null ||
    stat -f -c %T "$work"))"
rotational=$(disk "$work" | tr '\n' ' ' | sed 's/ $//')
# The source tree the program was built in (presets build inside it).
tree=$(git -C "$(dirname "$cli")" describe --always --dirty 2>/dev/null || echo unknown)
version_cli=$("$cli" --version | head -n 1)
version_rhash=$(rhash --version | head -n 1)
version_openssl=$(openssl version | cut -d' ' -f1-2)
version_coreutils=$(sha256sum --version | head -n 1 | sed 's/.*) //')
version_hyperfine=$(hyperfine --version | head -n 1)
# hashdeep's programs are the one peer that reads several files at once.
deep=
if command -v sha256deep >/dev/null && command -v md5deep >/dev/null; then
    deep=yes
    version_hashdeep="hashdeep $(sha256deep -v | head -n 1)"
else
    version_hashdeep="hashdeep not installed (apt-get install hashdeep)"
fi
load=$(cut -d' ' -f1-3 /proc/loadavg)

echo "- machine: $cpu; $processors processors${cores:+ ($cores cores)}, $memory; $kernel"
echo "- work directory: $work on $filesystem, $rotational"
echo "- kelvask-cli: $cli ($version_cli, tree $tree), default K here: $default_k"
while IFS= read -r line; do echo "- ${line%%=*}: ${line#*=}"; done < "$scanruns"
echo "- peers: $version_rhash, $version_openssl, coreutils $version_coreutils, $version_hashdeep;" \
    "$version_hyperfine"
echo "- rounds: $rounds cached, $cold_rounds cold; load average at the start: $load"
[ "$cached" = 0 ] || [ "$rounds" -ge 9 ] ||
    echo "- fewer than 9 cached rounds: a trial of the script, not a measurement"
if [ "$cold" = 0 ]; then
    echo "- cold tables skipped: $cold_why"
else
    [ "$cold_rounds" -ge 5 ] ||
        echo "- fewer than 5 cold rounds: a trial of the script, not a measurement"
fi
echo "- results: $results"

python3 - "$results" "date=$(date -u +%Y-%m-%dT%H:%M:%SZ)" "tree=$tree" "rounds=$rounds" \
    "cold_rounds=$([ "$cold" = 0 ] || echo "$cold_rounds")" "cold_skipped=$cold_why" \
    "machine.cpu=$cpu" "machine.processors=$processors" "machine.cores=$cores" \
    "machine.memory=$memory" "machine.kernel=$kernel" "machine.default_k=$default_k" \
    "machine.work=$work" "machine.filesystem=$filesystem" "machine.disk=$rotational" \
    "machine.load=$load" "versions.kelvask-cli=$version_cli" "versions.rhash=$version_rhash" \
    "versions.openssl=$version_openssl" "versions.coreutils=$version_coreutils" \
    "versions.hyperfine=$version_hyperfine" "versions.hashdeep=$version_hashdeep" \
    "sets.small=$small_title" "sets.photos=$photos_title" "sets.set=$set_title" \
    "sets.one=$one_title" "sets.check=$small_title" "sets.tree=$tree_title" \
    "sets.many=$(commas "$many_count") files of 200-2,000 bytes" \
    "bytes.small=$(bytes_of "$small.names")" "bytes.photos=$(bytes_of "$photos.names")" \
    "bytes.set=$(bytes_of "$set.names")" "bytes.one=$((one_mib << 20))" <<'PY'
import json, sys
data = {}
for argument in sys.argv[2:]:
    key, value = argument.split("=", 1)
    *groups, key = key.split(".")
    place = data
    for group in groups:
        place = place.setdefault(group, {})
    numeric = (key in ("rounds", "cold_rounds", "processors", "cores", "default_k") or
               groups == ["bytes"]) and value
    place[key] = int(value) if numeric else value
data.update(tables=[], rss=[])
json.dump(data, open(sys.argv[1], "w"), indent=1)
PY

commands=$work/commands
# add KIND LABEL COMMAND: one command of the next table; KIND is ours,
# scanrun or peer. Paths are quoted for hyperfine's own word splitting.
add() { printf '%s|%s|%s\n' "$1" "$2" "$3" >> "$commands"; }
peer() { add peer "$1" "$2"; }

# scan_commands DIR INDEX [K...]: a new table's own rows: kelvask-cli scan at
# its default K, then with -j K for each K given, then every scanrun.
scan_commands() {
    dir=$1 index=$2
    shift 2
    suffix=$(suffix_of "$index")
    : > "$commands"
    add ours "kelvask-cli scan" "'$cli' scan -q -a $suffix $dir"
    for k in "$@"; do
        add ours "kelvask-cli scan -j $k" "'$cli' scan -q -j $k -a $suffix $dir"
    done
    while IFS= read -r line; do
        add scanrun "${line%%=*}" "'${line#*=}' $dir $index"
    done < "$scanruns"
}

# run_order ROUND: the line numbers of the commands gathered, in the order
# of that round: ours spread evenly among the others, then rotated by the
# round, so that runs of ours and of the others alternate and no command
# always follows the same one.
run_order() {
    awk -F'|' -v round="$1" '{ kind[NR] = $1 } END {
        n = NR; k = 0; m = 0
        for (i = 1; i <= n; i++)
            if (kind[i] == "ours") ours[++k] = i; else rest[++m] = i
        o = 1; r = 1
        for (p = 0; p < n; p++)
            base[p] = (o <= k && p == int((o - 1) * n / k)) ? ours[o++] : rest[r++]
        for (p = 0; p < n; p++) print base[(p + round) % n]
    }' "$commands"
}

# clear_listings DIR: a command removing every listing a scan of DIR may have
# left (below it too, for the tree tables, whose scans leave them there).
clear_listings() {
    if [ -n "$1" ] && [ "${recursive:-0}" = 1 ]; then
        echo "find $1 -name kelvask.\\* -delete"
    else
        echo "rm -f $(listings_of "$1")"
    fi
}

# listings_of DIR: every listing a scan of DIR may have left.
listings_of() {
    [ -n "$1" ] || return 0
    for s in crc32 md5 ripemd128 ripemd160 sha160 sha256 sha384 sha512; do
        printf '%s ' "$1/kelvask.$s"
    done
}

# measure SET ALGORITHM TITLE [CLEAN_DIR [RUN_DIR]]: times the commands
# gathered, prints the table and adds it to the results. CLEAN_DIR's listings
# are removed before every run; the commands run in RUN_DIR (default: the
# work directory). With mode=cold every run starts from a dropped page cache
# and under GNU time; the table's best read is the fastest of its reads.
measure() {
    set_name=$1 algorithm=$2 title=$3 clean=${4:-} rundir=${5:-$work}
    started=$(date +%s)
    rm -f "$work"/round-*.json "$work"/peak-*.txt
    if [ "$mode" = cold ]; then
        round=1 last=$cold_rounds  # nothing to warm
    else
        round=0 last=$rounds  # round 0 warms the cache, not counted
    fi
    while [ "$round" -le "$last" ]; do
        set --
        for i in $(run_order "$round"); do
            line=$(sed -n "${i}p" "$commands")
            rest=${line#*|}
            command=${rest#*|}
            [ "$mode" != cold ] || command="/usr/bin/time -a -o '$work/peak-$i.txt' -f %M $command"
            set -- "$@" -n "${rest%%|*}" "$command"
        done
        if [ "$mode" = cold ]; then
            # Before every run: the listings gone, nothing dirty left to
            # write back during the run, and no page of any file (nor of the
            # programs) in the cache.
            set -- --prepare "sh -c '$(clear_listings "$clean"); sync; echo 3 > /proc/sys/vm/drop_caches'" "$@"
        elif [ -n "$clean" ]; then
            # Before every run: the listings gone, and every file read once,
            # so that each command finds them all in the page cache (a
            # machine that reclaims cold pages, as DAMON does here, would
            # otherwise leave some on disk, and the turn of inputs read from
            # a rotational disk one at a time would be timed instead).
            set -- --prepare "sh -c '$(clear_listings "$clean"); find $clean -type f -exec cat {} + > /dev/null'" "$@"
        fi
        (cd "$rundir" && hyperfine -N --runs 1 --style none \
            --export-json "$work/round-$round.json" "$@") > "$work/hyperfine.log" 2>&1 ||
            { cat "$work/hyperfine.log" >&2; exit 1; }
        round=$((round + 1))
    done
    rm -f "$work/round-0.json"
    [ -z "$clean" ] || sh -c "$(clear_listings "$clean")"
    echo
    echo "#### $title"
    echo
    python3 - "$work" "$results" "$set_name" "$algorithm" "$title" $(($(date +%s) - started)) \
        "$mode" <<'PY'
import glob, json, os, statistics, sys
work, results, set_name, algorithm, title, seconds, mode = sys.argv[1:]
times = {}
for path in glob.glob(work + "/round-*.json"):
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
rows = [line.split("|", 2) for line in open(work + "/commands").read().splitlines()]
cold = mode == "cold"
first = rows[0][1]
median0, min0 = statistics.median(times[first]), min(times[first])
print("| Command | Median [ms] | Min [ms] | Median / `%s` | Min / `%s` |%s" % (
    first, first, " Peak RSS [MiB] |" if cold else ""))
print("|:---|---:|---:|---:|---:|" + ("---:|" if cold else ""))
table = {"id": "%s/%s%s" % (set_name, algorithm, "/cold" if cold else ""), "set": set_name,
         "algorithm": algorithm, "cache": mode, "title": title, "seconds": int(seconds),
         "commands": []}
for line, (kind, name, command) in enumerate(rows, 1):
    median, fastest = statistics.median(times[name]), min(times[name])
    row = {"name": name, "kind": kind, "command": command, "median_ms": round(median * 1000, 2),
           "min_ms": round(fastest * 1000, 2), "runs": len(times[name])}
    peaks = ""
    if cold:  # GNU time's %M, one line a run
        kib = [int(word) for word in open("%s/peak-%d.txt" % (work, line)).read().split()
               if word.isdigit()]
        row["peak_kib"] = max(kib)
        peaks = " %.1f |" % (max(kib) / 1024)
    print("| `%s` | %.1f | %.1f | %.2f | %.2f |%s" % (name, median * 1000, fastest * 1000,
                                                  median / median0, fastest / min0, peaks))
    table["commands"].append(row)
reads = [c for c in table["commands"] if c["kind"] == "read"]
if reads:
    best = min(reads, key=lambda c: c["median_ms"])
    table["best_read"] = {"name": best["name"], "median_ms": best["median_ms"],
                          "min_ms": min(c["min_ms"] for c in reads)}
    print("\nBest read: `%s`, median %.1f ms (fastest of any read %.1f ms); `%s` / best read: "
          "%.2f by medians, %.2f by minimums." % (
              best["name"], best["median_ms"], table["best_read"]["min_ms"], first,
              median0 * 1000 / best["median_ms"], min0 * 1000 / table["best_read"]["min_ms"]))
data = json.load(open(results))
data["tables"] = [t for t in data["tables"] if t["id"] != table["id"]] + [table]
json.dump(data, open(results, "w"), indent=1)
PY
    rm -f "$work"/peak-*.txt
}

crc_python="import sys,zlib,functools;f=open(sys.argv[1],'rb');print('%08X'%functools.reduce(\
lambda c,b:zlib.crc32(b,c),iter(lambda:f.read(1<<20),b''),0))"

# peak_rss LABEL DIR ARGUMENT...: one scan of DIR under GNU time.
peak_rss() {
    label=$1 dir=$2
    shift 2
    rm -f "$dir"/kelvask.*
    /usr/bin/time -f '%M %e' -o "$work/time.txt" "$cli" scan -q "$@" "$dir" ||
        { echo "kelvask-cli scan $* $dir failed" >&2; cat "$work/time.txt" >&2; exit 1; }
    rm -f "$dir"/kelvask.*
    read -r kib seconds < "$work/time.txt"
    echo "- $label: peak RSS $kib KiB ($(echo "$kib" | awk '{ printf "%.1f", $1 / 1024 }') MiB), $seconds s"
    python3 - "$results" "$label" "$kib" "$seconds" <<'PY'
import json, sys
results, label, kib, seconds = sys.argv[1:]
data = json.load(open(results))
data["rss"].append({"label": label, "peak_kib": int(kib), "seconds": float(seconds)})
json.dump(data, open(results, "w"), indent=1)
PY
}

# The tree tables: a recursive scan (one tree listing, and a listing in every
# directory) and a recursive check against the peers that walk trees, every
# command given the tree's top as users give it.
tree_tables() {
    recursive=1
    for index in 5 1; do
        suffix=$(suffix_of "$index")
        : > "$commands"
        add ours "kelvask-cli scan --tree" "'$cli' scan -q --tree -a $suffix $treeset"
        add ours "kelvask-cli scan -r" "'$cli' scan -q -r -a $suffix $treeset"
        peer "rhash -r --$suffix" "rhash -r --$suffix $treeset"
        peer "hashdeep -c $suffix -r" "hashdeep -c $suffix -r $treeset"
        [ -z "$deep" ] || peer "${suffix}deep -r" "${suffix}deep -r $treeset"
        measure tree "$(name_of "$index")" "$tree_title, $(name_of "$index")" "$treeset"
    done

    # Checking, from the tree's parent: each peer reads the manifest its own
    # recursive run wrote there (ours the tree listing alone, not the
    # directories' listings the scans above left).
    find "$treeset" -name 'kelvask.*' -delete
    "$cli" scan -q --tree -a sha256 "$treeset"
    rhash -r --sha256 "$treeset" > "$treeset.sha256sum"
    hashdeep -c sha256 -r "$treeset" > "$treeset.hashdeep"
    : > "$commands"
    add ours "kelvask-cli check -r" "'$cli' check -q -r $treeset"
    peer "sha256sum -c" "sha256sum -c --quiet $treeset.sha256sum"
    peer "rhash --sha256 -c" "rhash --sha256 --skip-ok -c $treeset.sha256sum"
    peer "hashdeep -a -r" "hashdeep -a -k $treeset.hashdeep -r $treeset"
    measure tree-check SHA-256 "check, $tree_title, SHA-256" ""
    recursive=0
    find "$treeset" -name 'kelvask.*' -delete

    echo
    echo "#### Peak RSS (GNU time), kelvask-cli scan -q --tree -a sha256, $tree_title"
    echo
    peak_rss "$tree_title, --tree" "$treeset" --tree -a sha256
}

# The cached tables, the peak RSS of large scans and the system calls per file.
cached_tables() {
    if want small; then
        # shellcheck disable=SC2086 # SCALE_JOBS is a list
        scan_commands "$small" 5 $scale_jobs
        peer "rhash --sha256" "xargs -a $small.names rhash --sha256"
        peer "sha256sum" "xargs -a $small.names sha256sum"
        measure small SHA-256 "$small_title, SHA-256" "$small"

        # shellcheck disable=SC2086
        scan_commands "$small" 1 $scale_jobs
        peer "rhash --md5" "xargs -a $small.names rhash --md5"
        peer "md5sum" "xargs -a $small.names md5sum"
        measure small MD5 "$small_title, MD5" "$small"

        # shellcheck disable=SC2086
        scan_commands "$small" 7 $scale_jobs
        peer "rhash --sha512" "xargs -a $small.names rhash --sha512"
        peer "sha512sum" "xargs -a $small.names sha512sum"
        measure small SHA-512 "$small_title, SHA-512" "$small"
    fi

    if want photos; then
        # shellcheck disable=SC2086
        scan_commands "$photos" 5 $scale_jobs
        peer "rhash --sha256" "xargs -a $photos.names rhash --sha256"
        peer "openssl dgst -sha256" "xargs -a $photos.names openssl dgst -sha256"
        measure photos SHA-256 "$photos_title, SHA-256" "$photos"
    fi

    if want set; then
        # Each peer takes all the files in one process (openssl dgst too: a process
        # per file would only add its start-up). coreutils has no RIPEMD-160.
        for index in 1 4 5 7 3; do
            suffix=$(suffix_of "$index")
            tool=$(echo "$suffix" | sed 's/sha160/sha1/')
            # shellcheck disable=SC2086
            scan_commands "$set" "$index" $scale_jobs
            peer "rhash --$tool" "xargs -a $set.names rhash --$tool"
            peer "openssl dgst -$tool" "xargs -a $set.names openssl dgst -$tool"
            [ "$tool" = ripemd160 ] || peer "${tool}sum" "xargs -a $set.names ${tool}sum"
            measure set "$(name_of "$index")" "$set_title, $(name_of "$index")" "$set"
        done
    fi

    if want one; then
        for index in 0 1 2 3 4 5 6 7; do
            suffix=$(suffix_of "$index")
            tool=$(echo "$suffix" | sed 's/sha160/sha1/')
            title="$one_title, $(name_of "$index")"
            scan_commands "$one" "$index"
            case $suffix in
                crc32)
                    peer "rhash --crc32" "rhash --crc32 $big"
                    peer "python3 zlib.crc32" "python3 -c \"$crc_python\" $big" ;;
                ripemd128) title="$title (no peer program offers it)" ;;
                ripemd160)
                    peer "openssl dgst -ripemd160" "openssl dgst -ripemd160 $big"
                    peer "rhash --ripemd160" "rhash --ripemd160 $big" ;;
                *)
                    peer "openssl dgst -$tool" "openssl dgst -$tool $big"
                    peer "rhash --$tool" "rhash --$tool $big"
                    peer "${tool}sum" "${tool}sum $big" ;;
            esac
            measure one "$(name_of "$index")" "$title" "$one"
        done
    fi

    if want check; then
        # Checking: every command runs inside the directory, so all name the files
        # alike. rhash is told the algorithm: left to guess from a digest's length it
        # computes every algorithm of that length.
        rm -f "$small"/kelvask.*
        "$cli" scan -q -a sha256 "$small"
        "$cli" export --format sha256sum "$small/kelvask.sha256" > "$small.sha256sum"
        : > "$commands"
        add ours "kelvask-cli check" "'$cli' check -q kelvask.sha256"
        add ours "kelvask-cli check -j 1" "'$cli' check -q -j 1 kelvask.sha256"
        peer "sha256sum -c" "sha256sum -c --quiet ../$small.sha256sum"
        peer "rhash --sha256 -c" "rhash --sha256 --skip-ok -c ../$small.sha256sum"
        measure check SHA-256 "check, $small_title, SHA-256" "" "$work/$small"
        rm -f "$small"/kelvask.*
    fi

    if want rss; then
        echo
        echo "#### Peak RSS (GNU time), kelvask-cli scan -q -a sha256"
        echo
        peak_rss "$(commas "$many_count") files of 200-2,000 bytes" "$many" -a sha256
        peak_rss "$(commas "$many_count") files of 200-2,000 bytes, -j 16" "$many" -a sha256 -j 16
        peak_rss "$set_title" "$set" -a sha256
        peak_rss "$set_title, -j 16" "$set" -a sha256 -j 16
    fi

    if want tree; then
        tree_tables
    fi
}

# reads NAMES COUNT: the ways of reading the files a cold table's best read
# is the fastest of: one reader in listing order, and 16 and 64 readers each
# taking its slice of the list (as many requests in flight as a disk may
# want; fewer files than readers make one reader a file).
reads() {
    add read "cat" "xargs -a $1 cat"
    for readers in 16 64; do
        per=$((($2 + readers - 1) / readers))
        add read "xargs -P $readers cat" "xargs -a $1 -P $readers -n $per cat"
        [ "$per" -gt 1 ] || break
    done
}

# cold_table DIR INDEX PEER...: kelvask-cli at its default K and -j 1, each
# PEER ("rhash", "sum" for the coreutils program, "openssl", "deep" for
# hashdeep's), and the reads, every run from a dropped page cache.
cold_table() {
    dir=$1 index=$2
    shift 2
    scan_commands "$dir" "$index" 1
    tool=$(suffix_of "$index")
    for program in "$@"; do
        case $program in
            rhash) peer "rhash --$tool" "xargs -a $dir.names rhash --$tool" ;;
            sum) peer "${tool}sum" "xargs -a $dir.names ${tool}sum" ;;
            openssl) peer "openssl dgst -$tool" "xargs -a $dir.names openssl dgst -$tool" ;;
            deep) [ -z "$deep" ] || peer "${tool}deep" "xargs -a $dir.names ${tool}deep" ;;
        esac
    done
    reads "$dir.names" "$(wc -l < "$dir.names")"
}

# The cold tables. For SHA-256 on large files OpenSSL, with the SHA
# extensions, is the faster of the programs that read one file after another.
cold_tables() {
    mode=cold
    cold_table "$small" 5 rhash sum deep
    measure small SHA-256 "$small_title, SHA-256, cold" "$small"
    cold_table "$small" 1 rhash sum deep
    measure small MD5 "$small_title, MD5, cold" "$small"
    cold_table "$photos" 5 rhash openssl deep
    measure photos SHA-256 "$photos_title, SHA-256, cold" "$photos"
    cold_table "$set" 1 rhash sum deep
    measure set MD5 "$set_title, MD5, cold" "$set"
    cold_table "$set" 5 rhash openssl deep
    measure set SHA-256 "$set_title, SHA-256, cold" "$set"
    mode=cached
}

mode=cached
[ "$cached" = 0 ] || cached_tables
[ "$cold" = 0 ] || cold_tables

# Each goal: the command, the peers it is measured against (all of the
# table's when none are named) and the factor by which it is to be faster;
# cold, also at most how much slower than the disk's best read it may be.
python3 - "$results" <<'PY'
import json, statistics, sys
results = sys.argv[1]
data = json.load(open(results))
tables = {t["id"]: t for t in data["tables"]}
goals = [("small/MD5", "kelvask-cli scan", ["rhash --md5", "md5sum"], 3.5),
         ("small/SHA-256", "kelvask-cli scan", ["rhash --sha256", "sha256sum"], 2.6),
         ("small/SHA-512", "kelvask-cli scan", ["rhash --sha512", "sha512sum"], 3.0),
         ("small/SHA-256", "kelvask-cli scan -j 1", ["rhash --sha256"], 1.7),
         ("small/MD5", "kelvask-cli scan -j 1", ["rhash --md5"], 2.5),
         ("set/MD5", "kelvask-cli scan", None, 9.0),
         ("set/SHA-1", "kelvask-cli scan", None, 4.7),
         ("set/SHA-256", "kelvask-cli scan", None, 3.0),
         ("set/SHA-512", "kelvask-cli scan", None, 7.6),
         ("set/RIPEMD-160", "kelvask-cli scan", None, 10.0)]
goals += [("one/" + a, "kelvask-cli scan", None, 1.1)
          for a in ("CRC-32", "MD5", "RIPEMD-128", "RIPEMD-160", "SHA-1", "SHA-256", "SHA-384",
                    "SHA-512")]
goals.append(("check/SHA-256", "kelvask-cli check", ["sha256sum -c"], 1.6))
for a, tool in (("SHA-256", "sha256"), ("MD5", "md5")):
    for ours in ("kelvask-cli scan --tree", "kelvask-cli scan -r"):
        goals.append(("tree/" + a, ours, ["rhash -r --" + tool, "hashdeep -c %s -r" % tool], 2.0))
goals.append(("tree-check/SHA-256", "kelvask-cli check -r",
              ["rhash --sha256 -c", "hashdeep -a -r"], 2.0))
cold = [("small/SHA-256/cold", "rhash --sha256", 2.0), ("photos/SHA-256/cold", "rhash --sha256", 2.0),
        ("set/MD5/cold", "rhash --md5", 3.0), ("set/SHA-256/cold", "rhash --sha256", 3.0)]
goals += [(table, "kelvask-cli scan", [peer], target) for table, peer, target in cold]
within_best_read = 1.35
print("\n#### Goals\n")
print("Peer's time / ours, by medians and by minimums (each against the fastest of the "
      "peers named); against the disk's best read, ours / the read's time.\n")
print("| Table | Command | Against | By medians | By minimums | Goal | Met |")
print("|:---|:---|:---|---:|---:|---:|:---|")
# Goals another benchmark added (the window's) stay; this run's are made anew.
data["goals"] = [g for g in data.get("goals", []) if "window" in g]


def verdict(value, by_min, good):
    return "yes" if good(value) else "by minimums only" if good(by_min) else "no"


for table_id, name, peers, target in goals:
    table = tables.get(table_id)
    rows = {c["name"]: c for c in table["commands"]} if table else {}
    if name not in rows:
        continue
    chosen = [c for c in table["commands"]
              if (c["name"] in peers if peers else c["kind"] == "peer")]
    if not chosen:
        print("| %s | `%s` | (no peer) | | | %.1fx | |" % (table["title"], name, target))
        continue
    by_median = min(c["median_ms"] for c in chosen) / rows[name]["median_ms"]
    by_min = min(c["min_ms"] for c in chosen) / rows[name]["min_ms"]
    met = verdict(by_median, by_min, lambda ratio: ratio >= target)
    print("| %s | `%s` | %s | %.2f | %.2f | %.1fx | %s |" % (
        table["title"], name, ", ".join("`%s`" % c["name"] for c in chosen), by_median, by_min,
        target, met))
    data["goals"].append({"table": table_id, "command": name,
                          "peers": [c["name"] for c in chosen], "at_least": target,
                          "by_median": round(by_median, 3), "by_min": round(by_min, 3),
                          "met": met})
for table_id, _, _ in cold:
    table = tables.get(table_id)
    if not table or "best_read" not in table:
        continue
    best = table["best_read"]
    ours = {c["name"]: c for c in table["commands"]}["kelvask-cli scan"]
    by_median = ours["median_ms"] / best["median_ms"]
    by_min = ours["min_ms"] / best["min_ms"]
    met = verdict(by_median, by_min, lambda ratio: ratio <= within_best_read)
    print("| %s | `kelvask-cli scan` | best read (`%s`) | %.2f | %.2f | <= %.2fx | %s |" % (
        table["title"], best["name"], by_median, by_min, within_best_read, met))
    data["goals"].append({"table": table_id, "command": "kelvask-cli scan",
                          "best_read": best["name"], "at_most": within_best_read,
                          "by_median": round(by_median, 3), "by_min": round(by_min, 3),
                          "met": met})
# The peak of every scan of ours: the large scans' (cached), then each cold
# table's, over all its runs of ours.
peaks = [(rss["label"], rss["peak_kib"]) for rss in data["rss"]
         if "-j" not in rss["label"]]  # the widest -j is shown, not a goal
peaks += [("every run of ours, " + t["title"],
           max(c["peak_kib"] for c in t["commands"] if c["kind"] == "ours"))
          for t in data["tables"] if t.get("cache") == "cold"]
for label, kib in peaks:
    met = "yes" if kib <= 32 * 1024 else "no"
    print("| peak RSS, %s | `kelvask-cli scan` | | %.1f MiB | | <= 32 MiB | %s |" % (
        label, kib / 1024, met))
    data["goals"].append({"rss": label, "peak_kib": kib, "at_most_kib": 32 * 1024, "met": met})

coldest = [t for t in data["tables"] if t.get("cache") == "cold"]
if coldest:
    print("\n#### Cold: against rhash and the disk's best read\n")
    print("Medians [ms]. Every run from a dropped page cache; the best read is the fastest "
          "way of reading the same files (its name in brackets).\n")
    print("| Table | ours | ours -j 1 | rhash | fastest other peer | best read | rhash / ours "
          "| ours / best read | ours cached | cold / cached |")
    print("|:---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for t in coldest:
        rows = {c["name"]: c for c in t["commands"]}
        ours = rows["kelvask-cli scan"]["median_ms"]
        rhash = [c["median_ms"] for c in t["commands"] if c["name"].startswith("rhash")]
        others = [c for c in t["commands"] if c["kind"] == "peer"
                  and not c["name"].startswith("rhash")]
        other = min(others, key=lambda c: c["median_ms"]) if others else None
        best = t.get("best_read")
        warm = tables.get(t["id"][:-len("/cold")])
        warm = {c["name"]: c for c in warm["commands"]}.get("kelvask-cli scan") if warm else None
        print("| %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            t["title"], ours,
            "%.1f" % rows["kelvask-cli scan -j 1"]["median_ms"]
            if "kelvask-cli scan -j 1" in rows else "",
            "%.1f" % rhash[0] if rhash else "",
            "%.1f (`%s`)" % (other["median_ms"], other["name"]) if other else "",
            "%.1f (`%s`)" % (best["median_ms"], best["name"]) if best else "",
            "%.2f" % (rhash[0] / ours) if rhash else "",
            "%.2f" % (ours / best["median_ms"]) if best else "",
            "%.1f" % warm["median_ms"] if warm else "",
            "%.1f" % (ours / warm["median_ms"]) if warm else ""))

print("\n#### Scaling: kelvask-cli scan by number of workers\n")
print("Medians [ms]; speed-up against -j 1 in brackets.\n")
scaled = [t for t in data["tables"] if t.get("cache") != "cold" and
          any(c["name"].startswith("kelvask-cli scan -j") for c in t["commands"])]
if scaled:
    ks = sorted({int(c["name"].rsplit(" ", 1)[1]) for t in scaled for c in t["commands"]
                 if c["name"].startswith("kelvask-cli scan -j")})
    print("| Table | " + " | ".join("K = %d" % k for k in ks) +
          " | default (K = %d) | fastest peer |" % data["machine"]["default_k"])
    print("|:---|" + "---:|" * (len(ks) + 2))
    for t in scaled:
        rows = {c["name"]: c for c in t["commands"]}
        one = rows.get("kelvask-cli scan -j 1")
        def cell(row):
            if row is None:
                return ""
            text = "%.1f" % row["median_ms"]
            return text + (" (%.2f)" % (one["median_ms"] / row["median_ms"]) if one else "")
        peers = [c["median_ms"] for c in t["commands"] if c["kind"] == "peer"]
        print("| %s | %s | %s | %s |" % (
            t["title"], " | ".join(cell(rows.get("kelvask-cli scan -j %d" % k)) for k in ks),
            cell(rows["kelvask-cli scan"]), "%.1f" % min(peers) if peers else ""))
json.dump(data, open(results, "w"), indent=1)
PY

# syscalls LABEL COMMAND...: calls made at least once a file, per file.
syscalls() {
    label=$1
    shift
    rm -f "$small"/kelvask.*
    strace -f -c -o "$work/strace.txt" "$@" > /dev/null
    echo
    echo "$label:"
    echo '```'
    awk -v files="$small_count" 'NR > 2 && $NF != "total" && NF >= 5 {
             calls = ($4 ~ /^[0-9]+$/) ? $4 : $5;
             if (calls >= files) { printf "%-12s %6.2f\n", $NF, calls / files; sum += calls } }
         END { printf "%-12s %6.2f\n", "all", sum / files }' "$work/strace.txt"
    echo '```'
}
if [ "$cached" != 0 ] && want syscalls; then
    echo
    echo "#### System calls per file, one MD5 pass over the $(commas "$small_count") files (strace -c)"
    syscalls "kelvask-cli scan (default K)" "$cli" scan -q -a md5 "$small"
    syscalls "kelvask-cli scan -j 1" "$cli" scan -q -j 1 -a md5 "$small"
    while IFS= read -r line; do
        syscalls "${line%%=*}" "${line#*=}" "$small" 1
    done < "$scanruns"
    rm -f "$small"/kelvask.*
fi

if [ "${BIG:-0}" = 1 ]; then
    # Zeros throughout; the digests of 40 GiB of zeros from Python's zlib and
    # hashlib.
    sparse=$work/sparse
    mkdir -p "$sparse"
    truncate -s 40G "$sparse/zeros.bin"
    echo
    echo "#### A 40 GiB sparse file (more than this machine's memory)"
    echo
    { echo "kelvask-cli scan=$cli"; cat "$scanruns"; } > "$work/drivers"
    while IFS= read -r line; do
        for case in "0 E38A6876" \
            "5 2109856CB6642099B7AE3EE3BDF2B1BD7F64AF573B04958E8CDD278A786252CC"; do
            index=${case% *} expected=${case#* }
            rm -f "$sparse"/kelvask.*
            if [ "${line%%=*}" = "kelvask-cli scan" ]; then
                set -- "${line#*=}" scan -q -a "$(suffix_of "$index")" "$sparse"
            else
                set -- "${line#*=}" "$sparse" "$index"
            fi
            /usr/bin/time -f "%e s, peak RSS %M KiB" -o "$work/time.txt" "$@" > /dev/null
            got=$(tail -n 1 "$sparse"/kelvask.* | tr -d '\r')
            verdict=wrong
            [ "$got" = "$expected" ] && verdict=correct
            echo "- ${line%%=*}, $(name_of "$index"): $(cat "$work/time.txt"), digest $verdict"
        done
    done < "$work/drivers"
    rm -rf "$sparse"
fi

echo
echo "results: $results"
echo "chart: bench/scan_chart.py $results"
