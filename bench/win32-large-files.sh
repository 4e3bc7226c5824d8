#!/usr/bin/env bash
# The 32-bit Windows program on large files under Wine:
#   1. kelvask-cli.exe scans a directory holding one file, for each of the
#      eight algorithms, for files of 700 MB, 1.5 GiB, 3 GiB and 5 GiB (sparse,
#      with data scattered over them, at view edges too) and 2.5 GiB of random
#      bytes; every listing is checked against the peer libraries (zlib,
#      OpenSSL, Crypto++) run natively by bench/file_oracle; wall time and
#      peak resident memory (/usr/bin/time) per scan;
#   2. kelvask.exe, the window, on the 5 GiB file (CRC-32, Start pressed with
#      xdotool): its listing and its peak resident memory;
#   3. bench/views_bench.exe: the same 512 MiB file read whole and in bounded
#      views, alternating, every algorithm (ROUNDS rounds, default 7).
#   bench/win32-large-files.sh [ROUNDS]
# Files go to a new directory under ${TMPDIR:-/tmp} (2.5 GiB of disk for the
# random file), removed at the end. Needs tools/install-deps.sh win32 bench.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target kelvask kelvask-cli views_bench >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target file_oracle >/dev/null
win32=$PWD/build/win32
oracle=$PWD/build/bench/bench/file_oracle

. tools/wine-session.sh
wine_session_begin large
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wineboot -i >/dev/null 2>&1 </dev/null

# One directory per file, so that each scan's peak memory is that file's.
python3 - "$work" <<'EOF'
import os, random, sys
work = sys.argv[1]
GiB = 1 << 30
sparse = {"f700MB": 700 * 10**6, "f1.5GiB": 3 * GiB // 2, "f3GiB": 3 * GiB, "f5GiB": 5 * GiB}
for name, size in sparse.items():
    os.mkdir(os.path.join(work, name))
    with open(os.path.join(work, name, name), "wb") as out:
        out.truncate(size)
        rng = random.Random(size)
        # Across every 64 MiB view edge, and at both ends.
        for edge in range(0, size, 64 << 20):
            at = max(0, edge - 100)
            out.seek(at)
            out.write(rng.randbytes(min(200, size - at)))
        out.seek(size - 3)
        out.write(b"end")
os.mkdir(os.path.join(work, "random2.5GiB"))
rng = random.Random(25)
with open(os.path.join(work, "random2.5GiB", "random2.5GiB"), "wb") as out:
    for _ in range(5 * GiB // 2 // (64 << 20)):
        out.write(rng.randbytes(64 << 20))
EOF
files=(f700MB f1.5GiB f3GiB f5GiB random2.5GiB)
suffixes=(crc32 md5 ripemd128 ripemd160 sha160 sha256 sha384 sha512)

echo "kelvask-cli.exe under $(wine --version), one file per directory: MB/s of the whole scan"
echo "(Wine's start included), listings against the peers, peak resident memory."
echo
printf '| File |'
printf ' %s |' "${suffixes[@]}"
printf ' listings | peak RSS MiB |\n|---|'
printf -- '---:|%.0s' "${suffixes[@]}"
printf -- '---|---:|\n'
mismatches=0
for file in "${files[@]}"; do
    dir=$work/$file
    size=$(stat -c %s "$dir/$file")
    printf '| %s |' "$file"
    peak=0
    matched=0
    for suffix in "${suffixes[@]}"; do
        rm -f "$dir"/kelvask.*  # the file alone: no record for earlier listings
        /usr/bin/time -f '%e %M' -o "$work/time" wine "$win32/app/cli/kelvask-cli.exe" scan -q \
            -a "$suffix" "$(winepath -w "$dir" 2>/dev/null)" </dev/null >/dev/null 2>&1 || true
        read -r seconds kilobytes <"$work/time"
        [ "$kilobytes" -gt "$peak" ] && peak=$kilobytes
        awk -v bytes="$size" -v seconds="$seconds" 'BEGIN { printf " %.0f |", bytes / seconds / 1e6 }'
        expected=$("$oracle" "$suffix" "$dir/$file")
        actual=$(tail -c +78 "$dir/kelvask.$suffix" | tr -d '\r')
        if [ "$expected" = "$actual" ]; then
            matched=$((matched + 1))
        else
            mismatches=$((mismatches + 1))
            echo "MISMATCH $file $suffix: expected $expected, got $actual" >&2
        fi
    done
    printf ' %d/8 | %d |\n' "$matched" $((peak / 1024))
done

echo
if command -v xdotool >/dev/null && command -v Xvfb >/dev/null && wine_session_start_x; then
    dir=$work/f5GiB
    rm -f "$dir"/kelvask.*  # the file alone, as for the scans above
    (cd "$dir" && /usr/bin/time -f '%e %M' -o "$work/gui-time" \
        wine "$win32/app/win32/kelvask.exe" </dev/null >/dev/null 2>&1) &
    gui=$!
    window=$(timeout 60 xdotool search --sync --name '^Kelvask v' | head -n1)
    sleep 1
    # The directory edit has the focus: Select, the combo box, Start.
    xdotool windowfocus --sync "$window"
    xdotool key --delay 100 Tab Tab Tab space
    expected=$("$oracle" crc32 "$dir/f5GiB")
    for _ in $(seq 600); do
        [ "$(tail -c +78 "$dir/kelvask.crc32" 2>/dev/null | tr -d '\r')" = "$expected" ] && break
        sleep 0.5
    done
    sleep 1  # the listing is written before the last log lines
    xdotool key Escape
    wait "$gui" || true
    read -r seconds kilobytes <"$work/gui-time"
    if [ "$(tail -c +78 "$dir/kelvask.crc32" | tr -d '\r')" = "$expected" ]; then
        echo "kelvask.exe, f5GiB, CRC-32: listing right, peak resident memory $((kilobytes / 1024)) MiB"
    else
        mismatches=$((mismatches + 1))
        echo "kelvask.exe, f5GiB, CRC-32: listing WRONG or missing" >&2
    fi
else
    echo "(no xdotool, or no X server came up: kelvask.exe not measured)"
fi

echo
echo "views_bench.exe on random2.5GiB's first 512 MiB, which maps whole here:"
head -c $((512 << 20)) "$work/random2.5GiB/random2.5GiB" >"$work/fits"
rm -rf "$work/random2.5GiB"
echo
wine "$win32/bench/views_bench.exe" "$(winepath -w "$work/fits" 2>/dev/null)" "$rounds" \
    </dev/null | tr -d '\r'
[ "$mismatches" -eq 0 ]
