#!/usr/bin/env python3
"""What each RTSP client adds to the delay, measured against the test camera
on this machine. Per client and flag set: the time from the client's launch to
its first decoded picture, and the delay from capture to decoded picture,
read from the sync marks (NUV_TEST_SYNC_MARKS=1: a white frame on every whole
second of CLOCK_MONOTONIC, the clock this script reads too). The pictures go
to this script as 64x48 grey frames on a pipe; GStreamer's sink keeps its
clock (sync=true), so its jitter buffer counts as a player's would. A delay
of 1 s or more cannot be told from the marks (one a second) and is shown as
">= 1000".

    bench/client_latency.py [--build build/release] [--runs 5] [--seconds 6]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

URL = "rtsp://127.0.0.1:8086/"
W, H = 64, 48
FRAME = W * H
GREY = ["-an", "-vf", "scale=%d:%d,format=gray" % (W, H), "-f", "rawvideo", "-"]
LOW_DELAY = ["-fflags", "nobuffer", "-flags", "low_delay"]
# No reordering wait for UDP packets (500 ms by default).
NO_REORDER = ["-max_delay", "0"]


def gst(latency, protocols="udp"):
    source = ["rtspsrc", "location=" + URL, "protocols=" + protocols]
    if latency is not None:
        source.append("latency=%d" % latency)
    return (["gst-launch-1.0", "-q"] + source +
            ["!", "rtph264depay", "!", "h264parse", "!", "avdec_h264", "!", "videoscale", "!", "videoconvert", "!",
             "video/x-raw,format=GRAY8,width=%d,height=%d" % (W, H), "!", "fdsink", "fd=1", "sync=true"])


def ffmpeg(transport, flags=()):
    return ["ffmpeg", "-nostdin", "-loglevel", "error"] + list(flags) + ["-rtsp_transport", transport, "-i", URL] + GREY


CLIENTS = {
    "ffmpeg udp": ffmpeg("udp"),
    "ffmpeg udp -fflags nobuffer -flags low_delay": ffmpeg("udp", LOW_DELAY),
    "ffmpeg udp ... -max_delay 0": ffmpeg("udp", LOW_DELAY + NO_REORDER),
    # Frame-threaded decoding holds one frame per extra decoder thread (one per core by default).
    "ffmpeg udp -threads 1": ffmpeg("udp", ["-threads", "1"]),
    "ffmpeg udp -threads 1 -fflags nobuffer -flags low_delay": ffmpeg("udp", ["-threads", "1"] + LOW_DELAY),
    "ffmpeg tcp": ffmpeg("tcp"),
    "ffmpeg tcp -fflags nobuffer -flags low_delay": ffmpeg("tcp", LOW_DELAY),
    "gstreamer udp (latency=2000, default)": gst(None),
    "gstreamer udp latency=200": gst(200),
    "gstreamer udp latency=0": gst(0),
}


def run_client(argv, seconds):
    """(seconds to the first picture, [capture-to-picture delays in ms])."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    first = None
    delays = []
    white_before = False
    try:
        while time.monotonic() - started < seconds:
            frame = proc.stdout.read(FRAME)
            now = time.monotonic()
            if len(frame) < FRAME:
                break
            if first is None:
                first = now - started
            white = sum(frame) / FRAME > 200
            if white and not white_before:
                delays.append((now - int(now)) * 1000.0)
            white_before = white
    finally:
        proc.kill()
        proc.wait()
    return first, delays


def summary(values, unit):
    if not values:
        return "none"
    return "median %.0f %s (min %.0f, max %.0f, n=%d)" % (statistics.median(values), unit, min(values), max(values),
                                                          len(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(nuvbench.ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=6.0)
    parser.add_argument("--only", default="", help="the clients whose name holds this text")
    args = parser.parse_args()
    nuvbench.isolate()
    with tempfile.TemporaryDirectory(prefix="nuv-latency-") as work:
        server = nuvbench.Server("nuvstream", args.build, None, work, extra_env={"NUV_TEST_SYNC_MARKS": "1"})
        sessions = 0
        try:
            for name, argv in CLIENTS.items():
                if args.only not in name:
                    continue
                firsts, delays = [], []
                for _ in range(args.runs):
                    sessions += 1
                    server.wait_accepting(sessions)  # the session before has ended
                    first, marks = run_client(argv, args.seconds)
                    if first is not None:
                        firsts.append(first * 1000.0)
                    delays.extend(marks[1:])  # the first mark may still be in the start-up
                print("%-58s first picture %s; capture to picture %s" % (
                    name, summary(firsts, "ms"), summary(delays, "ms")), flush=True)
        finally:
            server.stop()


if __name__ == "__main__":
    sys.exit(main())
