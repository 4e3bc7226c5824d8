#!/usr/bin/env bash
# Installs what is missing, builds the release program and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh native
cmake --preset release >/dev/null
cmake --build --preset release --target kelvask
exec build/release/app/qt/kelvask
