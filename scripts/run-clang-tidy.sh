#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the library's sources, using
# the compile commands of a configured build (default build/debug). Fails on
# any finding, which it prints; its progress lines (each file's command and
# "N warnings generated.", counts of warnings in headers it does not check)
# are left out, and a clean run prints one line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
start=$SECONDS
mapfile -t files < <(find Facade StreamServer StreamCommon Logging Platform -name '*.cpp' | sort)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "${files[@]/#/$PWD/}" >"$log" 2>&1 || status=$?
# With colour, a finding's last line may end in a reset that starts the next line.
progress=$'^(\e\\[[0-9;]*m)*([0-9]+ warnings? generated\\.|clang-tidy(-[0-9]+)? .* -quiet /)'
grep -vE "$progress" "$log" || true
if ((status != 0)); then
    echo "clang-tidy: findings in ${#files[@]} files checked (exit $status, $((SECONDS - start)) s)"
    exit "$status"
fi
echo "clang-tidy: ${#files[@]} files, no findings ($((SECONDS - start)) s)"
