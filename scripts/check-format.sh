#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what clang-format
# makes of it with .clang-format; scripts/check-format.sh --fix rewrites them.
# Prints one line when every file is as clang-format writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
mapfile -d '' files < <(git ls-files -z '*.cpp' '*.h' '*.c')
if [[ "${1:-}" == "--fix" ]]; then
    printf '%s\0' "${files[@]}" | xargs -0 clang-format -i
    echo "format: ${#files[@]} files rewritten as clang-format writes them ($((SECONDS - start)) s)"
else
    printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run -Werror
    echo "format: ${#files[@]} files as clang-format writes them ($((SECONDS - start)) s)"
fi
