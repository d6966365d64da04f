#!/usr/bin/env python3
"""Sequential sessions against one Open of nuvstream: each does the
handshake, plays for a second, then ends with TEARDOWN or a dropped
connection, alternating. Checks: zero failed sessions, zero Closed, RSS
growth after the first 50 sessions under 2 MB. Full run: --sessions 1000;
CI short form: --sessions 30 (the RSS check needs more than 50).

Exit status 0 when every check holds; the figures are printed either way."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

WARM_SESSIONS = 50


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "bench"))
    parser.add_argument("--work-dir", default="/tmp/nuv-bench/sessions")
    parser.add_argument("--sessions", type=int, default=1000)
    parser.add_argument("--play-seconds", type=float, default=1.0)
    nuvbench.add_clip_option(parser)
    return parser.parse_args()


def one_session(index, play_seconds):
    """Returns None on success, else what went wrong."""
    try:
        client = nuvbench.RtspClient()
    except OSError as error:
        return "connect: %s" % error
    try:
        client.handshake()
        client.play()
        packets = client.count_video(play_seconds)
        if packets < 10:
            return "only %d video packets in %.1f s" % (packets, play_seconds)
        if index % 2 == 0:
            client.teardown()
        return None
    except (nuvbench.RtspError, OSError) as error:
        return str(error)
    finally:
        client.close()


def main():
    nuvbench.isolate()
    args = parse_args()
    server = nuvbench.Server("nuvstream", args.build_dir, nuvbench.clip_from(args), args.work_dir)
    failures, rss_after_warm, started = [], None, time.monotonic()
    server.wait_accepting(1)
    for index in range(args.sessions):
        problem = one_session(index, args.play_seconds)
        if problem is None and not server.wait_accepting(index + 2):
            problem = "server did not listen again"
        if problem:
            failures.append((index, problem))
            print("session %d failed: %s" % (index, problem), flush=True)
            if not server.alive():
                break
        if index + 1 == WARM_SESSIONS:
            rss_after_warm = server.rss_kb()
        if (index + 1) % 100 == 0:
            print("%d sessions, RSS %.1f MB" % (index + 1, server.rss_kb() / 1024), flush=True)
    alive = server.alive()
    rss_end = server.rss_kb() if alive else 0
    peak = server.peak_rss_kb() if alive else 0
    closed = nuvbench.closed_lines(server.output())
    server.stop()
    checks = []
    if failures:
        checks.append("%d failed sessions" % len(failures))
    if closed or not alive:
        checks.append("server reached Closed or died: %s" % (closed[0] if closed else "exit"))
    print("%d sessions in %.0f s, %d failed, %d Closed" % (args.sessions, time.monotonic() - started,
                                                          len(failures), len(closed)))
    if rss_after_warm is not None and alive:
        growth = (rss_end - rss_after_warm) / 1024
        print("RSS after %d sessions %.1f MB, at the end %.1f MB (growth %.2f MB), peak %.1f MB"
              % (WARM_SESSIONS, rss_after_warm / 1024, rss_end / 1024, growth, peak / 1024))
        if growth >= 2.0:
            checks.append("RSS grew %.2f MB" % growth)
    print("PASS" if not checks else "FAIL: " + "; ".join(checks))
    return 0 if not checks else 1


if __name__ == "__main__":
    sys.exit(main())
