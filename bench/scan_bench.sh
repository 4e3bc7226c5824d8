#!/bin/sh
# Whole-process scan throughput: scanrun (Release) against sha256sum, md5sum
# and rhash over the same directories, warm cache, in one run.
#
#   bench/scan_bench.sh [[LABEL=]SCANRUN ...]
#
# SCANRUN defaults to build/bench/tools/scanrun; several builds can be timed
# side by side. KELVASK_SCAN_DIR (default /tmp/kelvask_scan_bench) gets
# small/, 20,000 random files of 1-4 KiB, and large/, one 1 GiB file; both are
# made once and kept. RUNS sets the timed runs per command (default 5).
# Prints hyperfine's markdown tables and the system calls per file of one pass
# of the first scanrun.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- "scanrun=$here/../build/bench/tools/scanrun"
work=${KELVASK_SCAN_DIR:-/tmp/kelvask_scan_bench}
small=$work/small
large=$work/large
out=$work/out
runs=${RUNS:-5}

# "label=path" pairs, one a line.
scanruns=$work/scanruns
mkdir -p "$work"
: > "$scanruns"
for arg in "$@"; do
    case $arg in
        *=*) label=${arg%%=*} path=${arg#*=} ;;
        *) label=scanrun path=$arg ;;
    esac
    [ -x "$path" ] || { echo "no scanrun at $path" >&2; exit 2; }
    echo "$label=$(realpath "$path")" >> "$scanruns"
done
scanrun=$(head -n 1 "$scanruns" | cut -d= -f2-)
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }

if [ ! -f "$small/.complete" ]; then
    rm -rf "$small"
    mkdir -p "$small"
    python3 - "$small" <<'PY'
import os, random, sys
random.seed(20000)
for i in range(20000):
    with open(os.path.join(sys.argv[1], "f%05d.bin" % i), "wb") as f:
        f.write(random.randbytes(random.randint(1024, 4096)))
PY
    touch "$small/.complete"
fi
if [ ! -f "$large/.complete" ]; then
    rm -rf "$large"
    mkdir -p "$large"
    head -c $((1 << 30)) /dev/urandom > "$large/big.bin"
    touch "$large/.complete"
fi

have_rhash=$(command -v rhash || true)

# Every command sees the same files: earlier listings are removed first and
# the peers write outside the directory. Progress lines go to /dev/null.
bench() {  # title dir index algorithm-tool rhash-option
    title=$1 dir=$2 index=$3 tool=$4 ropt=$5
    echo
    echo "#### $title"
    echo
    set -- \
        --warmup 1 --runs "$runs" --style none \
        --prepare "rm -f '$dir'/kelvask.*" \
        --export-markdown "$work/table.md"
    while IFS= read -r line; do
        set -- "$@" -n "${line%%=*} $index" "'${line#*=}' '$dir' $index > /dev/null"
    done < "$scanruns"
    set -- "$@" -n "$tool" "cd '$dir' && $tool * > '$out'"
    if [ -n "$have_rhash" ]; then
        set -- "$@" -n "rhash $ropt" "cd '$dir' && rhash $ropt * > '$out'"
    fi
    hyperfine "$@" > /dev/null
    cat "$work/table.md"
}

cat "$scanruns"
bench "20,000 files of 1-4 KiB, SHA-256" "$small" 5 sha256sum --sha256
bench "20,000 files of 1-4 KiB, MD5" "$small" 1 md5sum --md5
bench "one 1 GiB file, SHA-256" "$large" 5 sha256sum --sha256
bench "one 1 GiB file, MD5" "$large" 1 md5sum --md5

if command -v strace >/dev/null; then
    rm -f "$small"/kelvask.*
    strace -f -c -o "$work/strace.txt" "$scanrun" "$small" 1 > /dev/null
    echo
    echo "#### System calls of one scanrun pass over the 20,000 files (strace -c)"
    echo
    echo '```'
    awk 'NR > 2 && $NF != "total" && NF >= 5 { calls = ($4 ~ /^[0-9]+$/) ? $4 : $5;
             if (calls >= 20000) printf "%-16s %7d  %.2f per file\n", $NF, calls, calls / 20000 }' \
        "$work/strace.txt"
    echo '```'
fi
rm -f "$small"/kelvask.* "$large"/kelvask.*
