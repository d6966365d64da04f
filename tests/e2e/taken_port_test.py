#!/usr/bin/env python3
"""End-to-end check that a taken audio RTP port does not close the server.

In the default profile the audio RTP socket takes the port after the video
one, which the system picks. Another socket may hold that port; the server
must pick again instead of closing with a network error. The script narrows
the namespace's ephemeral port range to 40000-40002 and holds 40001, so a
pick of 40000 finds its neighbour taken and 40002 finds 40003 free; eight
viewers in a row must each be served.

Needs root for a private network namespace (re-runs itself under
`unshare -n`); exits 77 (skipped) otherwise.
"""
import argparse
import socket
import sys
import tempfile

from e2e_host import SKIPPED, Host, ffmpeg, host_env, ready

HELD_PORT = 40001
VIEWERS = 8  # a taken neighbour is met with odds 1 - 2^-9 without the second pick


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="path of nuv-stream-server")
    args = parser.parse_args()
    if not ready():
        return SKIPPED
    with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as ports:
        ports.write("%d %d\n" % (HELD_PORT - 1, HELD_PORT + 1))
    held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    held.bind(("0.0.0.0", HELD_PORT))
    with tempfile.TemporaryDirectory(prefix="nuv-ports-") as work:
        host = Host(args.host, [], host_env(work))
        try:
            host.wait_for("listening: ")
            for viewer in range(VIEWERS):
                code, frames, errors = ffmpeg("rtsp://127.0.0.1:8086/")
                assert code == 0 and frames > 0, "viewer %d: exit %d, %d frames: %s\n%s" % (
                    viewer, code, frames, errors, host.output())
            assert "-> Closed" not in host.output(), host.output()
        finally:
            host.stop()
        with open(host.log_path(), errors="replace") as log:
            text = log.read()
    assert "RTP audio port %d is taken; picking again" % HELD_PORT in text or "Port: %d" % (HELD_PORT + 2) in text
    print("taken port checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
