#!/usr/bin/env bash
# Checks that every C and C++ file git tracks is formatted as .clang-format
# says; with --fix, formats them in place instead. Fast enough for CI
# (a few seconds): it reads files only, nothing is built.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
mode=(--dry-run -Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' | xargs -0 -r -P "$(nproc)" -n 50 "$CLANG_FORMAT" --style=file "${mode[@]}"
