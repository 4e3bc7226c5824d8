#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything and runs
# every test: the native suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (the digests on every path this processor can
# take); the core's threads, the scan, the check and the command line under
# ThreadSanitizer; the 32-bit Windows program and its tests under Wine; then
# the packages: the .deb with lintian, AppStream and desktop-entry checks, and
# the Windows zip and installer (installed, used and taken away under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh native win32 package
bash tools/check-format.sh

cmake --preset debug
cmake --build --preset debug
ctest --preset debug -j2

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan -j2

bash tools/win32-test.sh
bash tools/package-check.sh
