#!/usr/bin/env bash
# usage: units_verify_test.sh <packaging/systemd folder> <built host>
# Verifies the system and the user unit as systemd reads them, with ExecStart
# pointed at the built host (the installed one is verified by the install test).
set -euo pipefail
source "$(dirname "$0")/package_common.sh"
units=$1 host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for scope in system user; do
    mkdir -p "$work/$scope"
    grep -q '^ExecStart=/usr/bin/nuv-stream-server ' "$units/$scope/nuv-stream-server.service" ||
        fail "$scope unit does not start /usr/bin/nuv-stream-server"
    sed "s|^ExecStart=/usr/bin/nuv-stream-server |ExecStart=$host |" "$units/$scope/nuv-stream-server.service" \
        >"$work/$scope/nuv-stream-server.service"
    # Each of these closes the device nodes of cameras and microphones.
    if grep -nE '^(PrivateDevices|DevicePolicy|DeviceAllow|ProtectClock)=' "$units/$scope/nuv-stream-server.service"; then
        fail "$scope unit limits device access, which shuts out the camera and microphone"
    fi
    verify_unit "$work/$scope/nuv-stream-server.service" "--$scope"
done
