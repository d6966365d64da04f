#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the library's sources, using
# the compile commands of a configured build (default build/debug). Fails on
# any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
mapfile -t files < <(find Facade StreamServer StreamCommon Logging Platform -name '*.cpp' | sort)
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "${files[@]/#/$PWD/}"
