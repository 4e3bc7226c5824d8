#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (14, with the
# project's .clang-format) makes of it, and names the files. Fix with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "clang-format missing (tools/install-deps.sh native)" >&2
    exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find app digest platform scan tests tools bench -name '*.cpp' -o -name '*.h')
fi
unformatted=()
for file in "${files[@]}"; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "not formatted: ${unformatted[*]}" >&2
    exit 1
fi
echo "format check: ${#files[@]} files formatted"
