#!/usr/bin/env python3
"""End-to-end check that every session of one server run starts fresh and in sync.

One server run on the test devices with sync marks; viewers one after
another, alternating RTP over UDP and over the RTSP connection, with pauses
of 0, 1 and 2 s between them. Each session's packets are read the way an
RTCP client reads them (bench/session_marks.py): through its tracks' first
sender reports, the first packets must have been captured no earlier than
one frame interval before the PLAY was sent and must not be old on
arrival; the first video access unit is SPS, PPS, then an IDR slice; and
every beep onset lies within 15 ms of its white frame. Two of the sessions
(one over UDP, one over TCP) are paused in their middle and played again:
the part after the resume must pass the same checks against the resuming
PLAY, read through the first sender reports after it.

Needs root for a private network namespace (re-runs itself under
`unshare -n`) and ffmpeg to decode; exits 77 (skipped) otherwise.
"""
import argparse
import os
import sys
import tempfile
import time

from e2e_host import SKIPPED, Host, host_env, ready

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import nuvrtsp  # noqa: E402
import session_marks  # noqa: E402

GAPS_S = (0, 1, 2)
SESSION_S = 2.2  # holds two whole seconds, so two marks at least
# One video frame interval; the first audio unit also carries the encoder's
# 21 ms of priming ahead of the first sample.
EARLY_SLACK_MS = 35.0
SYNC_LIMIT_MS = 15.0
RESUMED_SESSIONS = (3, 4)  # of the six, numbered from 1
PAUSE_S = 1.5


def check_session(number, transport, reading, max_age_ms, part=""):
    where = "session %d (%s)%s" % (number, transport, part)
    for media in ("video", "audio"):
        assert media in reading["ages"], "%s: no %s packets or no sender report" % (where, media)
        early = reading["early"][media]
        assert early <= EARLY_SLACK_MS, "%s: first %s packet captured %.1f ms before the PLAY" % (where, media, early)
        oldest = max(reading["ages"][media])
        assert oldest <= max_age_ms, "%s: a first %s packet was %.1f ms old on arrival" % (where, media, oldest)
    nals = reading["first_nals"]
    assert nals[:2] == [7, 8] and 5 in nals, "%s: first video access unit holds NAL units %s" % (where, nals)
    offsets = reading["offsets"]
    assert offsets, "%s: no sync mark paired" % where
    worst = max(offsets, key=abs)
    assert abs(worst) <= SYNC_LIMIT_MS, "%s: audio onset - white frame %+.1f ms (%s)" % (
        where, worst, " ".join("%+.1f" % offset for offset in offsets))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="path of nuv-stream-server")
    parser.add_argument("--profile", choices=["exact", "standard"], default="exact")
    parser.add_argument("--sessions", type=int, default=6)
    parser.add_argument("--max-age-ms", type=float, default=250.0,
                        help="oldest a first packet may be on arrival (sanitizer builds are slower)")
    args = parser.parse_args()
    if not ready():
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="nuv-fresh-") as work:
        host = Host(args.host, ["--rtsp-profile", args.profile], host_env(work, NUV_TEST_SYNC_MARKS="1"))
        try:
            host.wait_for("listening: ")
            for session in range(args.sessions):
                if session > 0:
                    time.sleep(GAPS_S[(session - 1) % len(GAPS_S)])
                transport = "udp" if session % 2 == 0 else "tcp"
                if session + 1 in RESUMED_SESSIONS:
                    client, tracks, resumed = nuvrtsp.record_resumed_session(transport, SESSION_S, PAUSE_S)
                    parts = [("", tracks, client.first_play_sent_unix),
                             (" after the resume", resumed, client.play_sent_unix)]
                else:
                    client, tracks = nuvrtsp.record_session(transport, SESSION_S)
                    parts = [("", tracks, client.play_sent_unix)]
                for part, part_tracks, play_sent in parts:
                    client.play_sent_unix = play_sent
                    reading = session_marks.read_session(client, part_tracks)
                    print("%s profile, session %d (%s)%s: first packets' ages %s ms, sync %s ms" % (
                        args.profile, session + 1, transport, part,
                        {media: round(max(ages), 1) for media, ages in reading["ages"].items()},
                        " ".join("%+.1f" % offset for offset in reading["offsets"])))
                    check_session(session + 1, transport, reading, args.max_age_ms, part)
            assert "-> Closed" not in host.output(), host.output()
        finally:
            exit_code = host.stop()
        # A sanitizer's finding ends the host with a failure status.
        assert exit_code == 0, "host exit %d\n%s" % (exit_code, host.output())
    print("fresh session checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
