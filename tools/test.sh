#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native
# suite under AddressSanitizer and UndefinedBehaviorSanitizer (accelerated and
# forced-portable digest paths), then the 32-bit Windows program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh native win32

cmake --preset debug
cmake --build --preset debug
ctest --preset debug -j2
KELVASK_PORTABLE=1 ctest --preset debug -j2 -R 'Digest|Differential|Accel|BlockFrame|Sha512'

if [ -f tools/win32-test.sh ]; then
    bash tools/win32-test.sh
fi
