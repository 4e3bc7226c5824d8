#!/usr/bin/env bash
# Digest throughput of the 32-bit Windows program's engines under Wine, on
# every instruction-set level this processor has: builds the win32 preset's
# bench/win32_throughput.exe and prints its markdown table.
#   bench/win32-throughput.sh [REPETITIONS]
# Needs what tools/win32-test.sh needs (tools/install-deps.sh win32).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target win32_throughput >/dev/null

. tools/wine-session.sh
wine_session_begin wine
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wineboot -i >/dev/null 2>&1 </dev/null
echo "win32_throughput.exe under $(wine --version), 1 MiB in cache, MB/s, best of ${1:-15} samples:"
echo
wine build/win32/bench/win32_throughput.exe "${1:-15}" </dev/null | tr -d '\r'
