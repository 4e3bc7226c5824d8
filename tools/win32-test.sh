#!/usr/bin/env bash
# Builds the 32-bit Windows program and its tests (CMake preset win32) and runs
# them under Wine on a private X server:
#   1. kelvask_win32_tests.exe: digest vectors on the i686/MMX build, the
#      KERNEL32 platform layer, the resources and the dialog in-process;
#      kelvask_win32_check_tests.exe: the check window in-process;
#   2. drive_kelvask.exe: starts the real kelvask.exe and drives it from
#      outside by control id; the listings it makes are then checked against
#      digests computed by Python (tests/win32/check_listings.py);
#   3. kelvask-cli.exe checks those listings and scans two of the directories
#      again; listings of names in several scripts cross between the systems
#      both ways, through the native kelvask-cli when build/debug holds one
#      (tools/test.sh builds it first; KELVASK_NATIVE_CLI names another), else
#      through listings and records Python makes as Linux writes them
#      (tests/win32/check_cli.py);
#   4. drive_kelvask_check.exe starts kelvask-check.exe on listings written by
#      kelvask.exe, kelvask-cli.exe and on Linux (by the Qt main window when
#      build/debug holds it, with the window probe), with files changed,
#      removed and added since, and reads what it shows by control id; and on
#      an image, whose digest it pastes or types into the window; the
#      native Qt kelvask-check, when build/debug holds it, checks the listings
#      the Windows programs wrote (tests/win32/check_windows.py);
#   5. screenshots of kelvask-check.exe on a listing (by its path, by its
#      directory, through Open...), on a directory's tree of listings (its
#      rows, grouped under a header row per listing, also read by control id)
#      and on a file verified against a digest,
#      read by their colours: every row in sight with its mark, the digest
#      field without the list (tests/win32/window_shots.py; the pictures are
#      left in build/win32/shots).
# Needs (Debian 12): cmake ninja-build g++-mingw-w64-i686-posix wine wine32:i386
# xvfb xauth googletest python3 imagemagick. Ends with "N passed, N failed";
# exit status 0 only if nothing failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=$source_dir/build/win32

passed=0
failed=0
record() {  # reads "ok - ..." / "not ok - ..." lines, echoes and counts them
    local line
    while IFS= read -r line; do
        case "$line" in
            "ok - "*) passed=$((passed + 1)); echo "$line" ;;
            "not ok - "*) failed=$((failed + 1)); echo "$line" ;;
            *) echo "  $line" ;;
        esac
    done
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
    exit
}

missing=()
for tool in cmake ninja i686-w64-mingw32-g++-posix i686-w64-mingw32-windres wine wineboot \
            wineserver winepath Xvfb python3 import; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -d /usr/src/googletest/googletest ] || missing+=("/usr/src/googletest (package googletest)")
if [ ${#missing[@]} -gt 0 ]; then
    echo "missing: ${missing[*]} (tools/install-deps.sh win32 native)" >&2
    echo "0 passed, 1 failed"
    exit 1
fi

started=$SECONDS
if cmake --preset win32 >/dev/null && cmake --build --preset win32; then
    record <<<"ok - win32 build ($((SECONDS - started)) s)"
else
    record <<<"not ok - win32 build"
    finish
fi
if i686-w64-mingw32-objdump -p "$build_dir/app/win32/kelvask.exe" | grep "DLL Name" |
        grep -viqE 'kernel32|user32|shell32|ole32|advapi32|msvcrt|ntdll'; then
    record <<<"not ok - kelvask.exe imports only system DLLs"
else
    record <<<"ok - kelvask.exe imports only system DLLs"
fi
if i686-w64-mingw32-objdump -p "$build_dir/app/win32/kelvask-check.exe" | grep "DLL Name" |
        grep -viqE 'kernel32|user32|gdi32|comctl32|comdlg32|shell32|advapi32|msvcrt|ntdll'; then
    record <<<"not ok - kelvask-check.exe imports only system DLLs"
else
    record <<<"ok - kelvask-check.exe imports only system DLLs"
fi
# The manifest that makes UTF-8 their code page, so that names in any script
# are read and written as on Linux.
for exe in app/win32/kelvask.exe app/win32/kelvask-check.exe app/cli/kelvask-cli.exe; do
    if grep -q '<activeCodePage[^>]*>UTF-8</activeCodePage>' "$build_dir/$exe"; then
        record <<<"ok - $(basename "$exe") declares UTF-8 as its code page"
    else
        record <<<"not ok - $(basename "$exe") declares UTF-8 as its code page"
    fi
done
# Large-address-aware: room for whole views of larger files; the rest is
# read in bounded views either way.
for exe in app/win32/kelvask.exe app/win32/kelvask-check.exe app/cli/kelvask-cli.exe; do
    if grep -q "large address aware" <<<"$(i686-w64-mingw32-objdump -p "$build_dir/$exe")"; then
        record <<<"ok - $(basename "$exe") is large-address-aware"
    else
        record <<<"not ok - $(basename "$exe") is large-address-aware"
    fi
done

. tools/wine-session.sh
wine_session_begin win32
if ! wine_session_start_x; then
    record <<<"not ok - Xvfb starts"
    finish
fi

# winedbg off: a crashing program ends at once instead of waiting in the
# debugger until the timeout.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Far from UTC, so a header written in UTC instead of local time shows.
export TZ=KLV-14
started=$SECONDS
# One server for the whole session: by default it ends with its last client,
# and a program started while it ends fails at once ("wine client error").
# Its output goes to a file, or it would hold this script's pipe open.
# The prefix's folder first: without it the server cannot stay and ends with
# its last client after all.
mkdir -p "$WINEPREFIX"
wineserver -p >"$work/wineserver.log" 2>&1 </dev/null
wineboot -i >"$work/wineboot.log" 2>&1 </dev/null
echo "  wine prefix ready ($((SECONDS - started)) s)"

# 1. In-process tests; the digest vectors and windowed digests once more with every
# instruction-set kernel off, so the MMX SHA-384/512 engines are run for sure.
run_unit() {  # label, then arguments for $unit_exe.exe (kelvask_win32_tests.exe)
    local label=$1 log=$work/unit-$1.log status unit_passed unit_failed
    local exe=${unit_exe:-kelvask_win32_tests}
    shift
    mkdir -p "$work/unit"
    (cd "$work/unit" && timeout 300 wine "$build_dir/tests/win32/$exe.exe" \
        --gtest_color=no "$@" >"$log" 2>&1 </dev/null)
    status=$?
    unit_passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log")
    unit_failed=$(grep -c '^\[  FAILED  \] [A-Za-z]' "$log")
    passed=$((passed + ${unit_passed:-0}))
    failed=$((failed + unit_failed))
    echo "  $exe.exe ($label): ${unit_passed:-0} passed, $unit_failed failed"
    grep -E '^\[  FAILED  \] [A-Za-z]|Failure$' "$log" | sed 's/^/  /'
    if [ "$status" -ne 0 ] && [ "$unit_failed" -eq 0 ]; then
        record <<<"not ok - $exe.exe ($label) ran to the end (exit $status)"
        tail -n 20 "$log" | sed 's/^/  /'
    fi
}
run_unit all
KELVASK_PORTABLE=1 run_unit portable \
    --gtest_filter='*DigestVectors*:CpuDispatch.*:WindowedDigest.*-WindowedDigest.TotalSizeBeyond4GiB'
# The check window in-process, with drops Explorer's way.
unit_exe=kelvask_win32_check_tests run_unit check

# 2. The real program, driven from outside.
fixtures=$work/fixtures
python3 tests/win32/check_listings.py prepare "$fixtures"
windows_root=$(winepath -w "$fixtures" 2>/dev/null)
start_epoch=$(date +%s.%N)
record < <(cd "$fixtures/start" && timeout 400 wine "$build_dir/tests/win32/drive_kelvask.exe" \
    "$(winepath -w "$build_dir/app/win32/kelvask.exe" 2>/dev/null)" \
    "$(winepath -w "$fixtures/start" 2>/dev/null)" "$windows_root" "$windows_root" \
    </dev/null 2>&1 | tr -d '\r')
end_epoch=$(date +%s.%N)
record < <(python3 tests/win32/check_listings.py check "$fixtures" "$windows_root" "$fixtures" \
    "$start_epoch" "$end_epoch")

# 3. The console program on the listings the dialog program just wrote.
native_cli=${KELVASK_NATIVE_CLI:-$source_dir/build/debug/app/cli/kelvask-cli}
[ -x "$native_cli" ] || native_cli=
record < <(python3 tests/win32/check_cli.py "$build_dir/app/cli/kelvask-cli.exe" "$fixtures" \
    "$windows_root" $native_cli 2>&1)

# 4. The check windows on listings of both systems.
native_build=$source_dir/build/debug
[ -x "$native_build/app/qt/kelvask-check" ] || [ -x "$native_build/app/cli/kelvask-cli" ] ||
    native_build=
record < <(timeout 900 python3 tests/win32/check_windows.py \
    "$(winepath -w "$build_dir/app/win32/kelvask-check.exe" 2>/dev/null)" \
    "$build_dir/tests/win32/drive_kelvask_check.exe" "$build_dir/app/cli/kelvask-cli.exe" \
    "$fixtures" "$windows_root" $native_build 2>&1)

# 5. What the check window shows, as a person would see it.
record < <(timeout 900 python3 tests/win32/window_shots.py \
    "$(winepath -w "$build_dir/app/win32/kelvask-check.exe" 2>/dev/null)" \
    "$build_dir/tests/win32/drive_kelvask_check.exe" "$work" "$(winepath -w "$work" 2>/dev/null)" \
    "$build_dir/shots" 2>&1)

finish
