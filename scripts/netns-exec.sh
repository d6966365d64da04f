#!/bin/sh
# Runs a command in a network namespace of its own with only loopback, up:
# the ports a test serves on (RTSP 8086, the RTP pairs) are then its own, so
# such tests can run side by side. Needs root (CAP_SYS_ADMIN); exits non-zero
# where the system does not allow it.
exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
