#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what clang-format
# makes of it with .clang-format; scripts/check-format.sh --fix rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "--fix" ]]; then
    git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format -i
else
    git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror
fi
