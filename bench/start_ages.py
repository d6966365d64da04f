#!/usr/bin/env python3
"""How old the first packets of each session are when they arrive: one
server run (test devices), --sessions sessions in a row alternating UDP and
TCP with the pauses of --gaps between them (cycled). Each packet's capture
time is read through its track's first sender report; the age is its
arrival minus that. Prints, per session and track, the first packet's age
and the oldest of the first five. With --pause each session is paused that
long after --seconds and played again for --seconds, and the same is
printed for the resumed part (read through the first report after the
resume)."""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402
import nuvrtsp  # noqa: E402


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "release"))
    parser.add_argument("--profile", choices=["exact", "standard"], default="standard")
    parser.add_argument("--sessions", type=int, default=10)
    parser.add_argument("--gaps", default="0,1,2", help="seconds between sessions, cycled")
    parser.add_argument("--seconds", type=float, default=1.5, help="length of each session")
    parser.add_argument("--pause", type=float, default=0.0,
                        help="seconds each session is paused in its middle (0: not paused)")
    args = parser.parse_args()
    env = dict(os.environ, NUV_TEST_DEVICES="1")
    server = subprocess.Popen([os.path.join(args.build_dir, "Host", "nuv-stream-server"), "--source", "test",
                               "--rtsp-profile", args.profile], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    gaps = [float(gap) for gap in args.gaps.split(",")]
    oldest = {}

    def show(session, transport, label, ages):
        parts = []
        for media in sorted(ages):
            if ages[media] is None:
                parts.append("%s: none" % media)
                continue
            parts.append("%s first %+.1f ms, oldest of 5 %+.1f ms" % (media, ages[media][0], ages[media][1]))
            oldest.setdefault((label, media), []).append(ages[media][1])
        print("%s profile, session %d (%s)%s: %s" % (args.profile, session + 1, transport, label, "; ".join(parts)))

    try:
        time.sleep(2)
        for session in range(args.sessions):
            if session > 0:
                time.sleep(gaps[(session - 1) % len(gaps)])
            transport = "udp" if session % 2 == 0 else "tcp"
            if args.pause > 0:
                client, before, after = nuvrtsp.record_resumed_session(transport, args.seconds, args.pause)
                show(session, transport, "", nuvrtsp.first_ages(client, before))
                show(session, transport, " after the resume", nuvrtsp.first_ages(client, after))
            else:
                show(session, transport, "", nuvrtsp.start_ages(transport, args.seconds))
    finally:
        server.terminate()
        server.wait()
    for (label, media), values in sorted(oldest.items()):
        print("%s%s: oldest of the first 5 packets per session: min %+.1f ms, max %+.1f ms" %
              (media, label, min(values), max(values)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
