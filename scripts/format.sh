#!/usr/bin/env bash
# Formats the C and C++ sources git tracks with the tree's .clang-format, in place.
# --check changes nothing and fails, naming each file, when one is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "format.sh: not a git checkout, so no list of sources: nothing done" >&2
    exit 0
fi
mode=(-i)
if [ "${1:-}" = --check ]; then
    mode=(--dry-run --Werror)
fi
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 -r -n 50 -P "$(nproc)" clang-format --style=file "${mode[@]}"
