#!/bin/sh
# One large file through kelvask-cli digest against the peer programs, for
# BLAKE3, BLAKE2b-512 and SHA3-256, warm cache.
#
#   bench/modern_digest_bench.sh [KELVASK_CLI]
#
# KELVASK_CLI defaults to build/release/app/cli/kelvask-cli. KELVASK_MODERN_DIR
# (default /tmp/kelvask_modern_bench) gets one random file of SIZE_MIB MiB
# (default 1024), made once and kept. ROUNDS (default 9) sets how often every
# command is timed, one run each in turn. Prints each command's fastest wall
# time and, for each of ours, the fastest peer's against it (above 1: ours
# is faster).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-$here/../build/release/app/cli/kelvask-cli}")
work=${KELVASK_MODERN_DIR:-/tmp/kelvask_modern_bench}
size=${SIZE_MIB:-1024}
rounds=${ROUNDS:-9}
[ -x "$cli" ] || { echo "no kelvask-cli at $cli" >&2; exit 2; }
for program in hyperfine b3sum b2sum rhash openssl taskset; do
    command -v $program >/dev/null || { echo "$program is missing" >&2; exit 2; }
done

file=$work/big-$size.bin
if [ ! -f "$file" ]; then
    mkdir -p "$work"
    head -c $((size << 20)) /dev/urandom > "$file.new"
    mv "$file.new" "$file"
fi

# The same digests from all, or the times mean nothing.
same() {
    [ "$2" = "$3" ] || { echo "$1: the digests differ: $2 / $3" >&2; exit 1; }
}
ours() { "$cli" digest -a "$1" "$file" | cut -d' ' -f1; }
same blake3 "$(ours blake3)" "$(b3sum --no-names "$file")"
same blake2b "$(ours blake2b)" "$(b2sum "$file" | cut -d' ' -f1)"
same blake2b "$(ours blake2b)" "$(openssl dgst -blake2b512 -r "$file" | cut -d' ' -f1)"
same sha3-256 "$(ours sha3-256)" "$(openssl dgst -sha3-256 -r "$file" | cut -d' ' -f1)"
same sha3-256 "$(ours sha3-256)" "$(rhash --sha3-256 --printf '%{sha3-256}' "$file")"

# name|command; a row of ours starts a group, the peers after it are its rivals.
# BLAKE3 on one processor (its threads are the processors the process may
# run on) against b3sum on one thread: the engines' rate per core.
commands="ours blake3|'$cli' digest -a blake3 '$file'
b3sum|b3sum '$file'
ours blake3, one processor|taskset -c 0 '$cli' digest -a blake3 '$file'
b3sum --num-threads 1|b3sum --num-threads 1 '$file'
ours blake2b|'$cli' digest -a blake2b '$file'
b2sum|b2sum '$file'
rhash --blake2b|rhash --blake2b '$file'
openssl dgst -blake2b512|openssl dgst -blake2b512 '$file'
ours sha3-256|'$cli' digest -a sha3-256 '$file'
openssl dgst -sha3-256|openssl dgst -sha3-256 '$file'
rhash --sha3-256|rhash --sha3-256 '$file'"

set -- --style none
while IFS='|' read -r name command; do
    set -- "$@" -n "$name" "$command > /dev/null"
done <<LIST
$commands
LIST
echo "kelvask-cli: $cli, $size MiB, $(nproc) processors"
uptime
hyperfine --runs 1 "$@" > /dev/null  # warm-up, and the file into the cache
round=0
while [ "$round" -lt "$rounds" ]; do
    round=$((round + 1))
    hyperfine --runs 1 --export-json "$work/round$round.json" "$@" > /dev/null
done
python3 - "$work"/round*.json <<'PY'
import json, sys
best = {}
for path in sys.argv[1:]:
    for result in json.load(open(path))["results"]:
        best[result["command"]] = min(best.get(result["command"], 1e9), result["times"][0])
groups = []
for name, seconds in best.items():
    if name.startswith("ours "):
        groups.append((name, []))
    else:
        groups[-1][1].append(name)
for name, seconds in best.items():
    print(f"{name:28} {seconds:8.3f} s")
for ours, peers in groups:
    rival = min(peers, key=best.get)
    print(f"{ours}: {best[rival] / best[ours]:.2f}x the fastest peer ({rival})")
PY
uptime
