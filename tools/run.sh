#!/usr/bin/env bash
# Installs what the window needs (no test library), builds the release
# program alone and opens its window. The tests stay off: tools/test.sh runs
# them, or configure with -DKELVASK_BUILD_TESTS=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release --target kelvask
exec build/release/app/qt/kelvask
