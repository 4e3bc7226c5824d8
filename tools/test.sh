#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything and runs
# every test: the native suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (the digests on every path this processor can
# take), then the 32-bit Windows program and its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh native win32
bash tools/check-format.sh

cmake --preset debug
cmake --build --preset debug
ctest --preset debug -j2

bash tools/win32-test.sh
