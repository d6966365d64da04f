#!/usr/bin/env python3
"""nuvstream side by side with GStreamer's RTSP server (bench/gst_peer), both
encoding the same looped raw NV12 1280x720 clip with the same x264 and AAC
settings. Each round runs each server in turn:
  1. fresh sessions: PLAY answer -> first video RTP packet and -> first IDR;
  2. 30 s of streaming to one ffmpeg client: server CPU seconds per streamed
     second (user + sys from /proc) and peak RSS (VmHWM);
  3. capture -> send latency: nuvstream's metrics lines (ms, the first window
     after the session's start left out) against the peer's
     latency tracer (appsrc -> UDP sink) in a separate traced run, so the
     tracer's own cost stays out of the CPU figure; the tracer's element
     latency of x264enc is its encoder's own time per frame on these frames;
     nuvstream's is its encoder thread's CPU time per frame in the same run.
Prints the medians over the rounds and the ratio nuvstream / GStreamer."""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

TRACE = re.compile(r"\blatency, src-element-id=\S+ src-element=\(string\)cam, .*?sink-element=\(string\)"
                   r"multiudpsink0, .*?time=\(guint64\)(\d+)")
ENCODER = re.compile(r"element-latency, element-id=\S+ element=\(string\)enc, src=\(string\)src, "
                     r"time=\(guint64\)(\d+)")


def startup_times(server, sessions):
    first, idr = [], []
    for index in range(sessions):
        if server.kind == "nuvstream":
            server.wait_accepting(index + 1)
        else:
            time.sleep(0.3)  # lets the previous session's media shut down
        to_first, to_idr = nuvbench.session_startup()
        first.append(to_first)
        idr.append(to_idr)
    if server.kind == "nuvstream":
        server.wait_accepting(sessions + 1)
    else:
        time.sleep(0.3)
    return first, idr


def stream(server, seconds):
    """Streams to one ffmpeg client; returns (CPU s per streamed s, frames,
    CPU s per streamed s of each thread id)."""
    client = nuvbench.ffmpeg_client(seconds)
    cpu0, wall0, threads0 = server.cpu_seconds(), time.monotonic(), nuvbench.thread_times(server.proc.pid)
    # Sampled while the session lasts: its threads end with the client's
    # TEARDOWN, and their times with them.
    threads1, wall1 = dict(threads0), wall0
    while client.poll() is None and time.monotonic() - wall0 < seconds + 60:
        threads1.update(nuvbench.thread_times(server.proc.pid))
        wall1 = time.monotonic()
        time.sleep(0.5)
    out, _ = client.communicate(timeout=60)
    cpu1, wall = server.cpu_seconds(), time.monotonic() - wall0
    threads = {tid: (cpu - threads0.get(tid, (name, 0.0))[1]) / (wall1 - wall0)
               for tid, (name, cpu) in threads1.items()}
    return (cpu1 - cpu0) / wall, int(nuvbench.last_progress(out, "frame") or 0), threads


def run_nuvstream(args, clip, round_dir):
    server = nuvbench.Server("nuvstream", args.build_dir, clip, round_dir)
    try:
        first, idr = startup_times(server, args.sessions)
        since = nuvbench.log_size(server.log_path())
        cpu, frames, threads = stream(server, args.seconds)
        windows = nuvbench.metrics_windows(server.log_path(), since)
        names = nuvbench.names_from_log(server.log_path())
        peak = server.peak_rss_kb()
    finally:
        server.stop()
    # The first window after a session starts also holds the encoder's
    # start-up; the steady windows are the ones compared.
    latencies = [w[2] for w in windows[1:]]
    # x264 runs on the encoder thread alone, so its CPU per frame is the
    # encoder's own time per frame (30 frames per second).
    encoder = sum(share for tid, share in threads.items() if names.get(tid) == "H.264 encoder")
    return {"cpu": cpu, "frames": frames, "first": nuvbench.median(first), "idr": nuvbench.median(idr),
            "lat": nuvbench.median(latencies), "lat90": nuvbench.percentile(latencies, 0.9),
            "enc": encoder * 1000 / nuvbench.FPS, "rss": peak / 1024, "drops": sum(w[3] + w[4] for w in windows[1:]),
            "startdrops": sum(w[3] + w[4] for w in windows[:1])}


def run_peer(args, clip, round_dir):
    plain = {"GST_TRACERS": "", "GST_DEBUG": ""}
    server = nuvbench.Server("gstreamer", args.build_dir, clip, round_dir, plain)
    try:
        first, idr = startup_times(server, args.sessions)
        cpu, frames, _ = stream(server, args.seconds)
        peak = server.peak_rss_kb()
    finally:
        server.stop()
    traced = nuvbench.Server("gstreamer", args.build_dir, clip, os.path.join(round_dir, "traced"))
    try:
        stream(traced, args.trace_seconds)
    finally:
        traced.stop()
    text = traced.output()
    latencies = [int(t) / 1e6 for t in TRACE.findall(text)]
    encoder = [int(t) / 1e6 for t in ENCODER.findall(text)]
    return {"cpu": cpu, "frames": frames, "first": nuvbench.median(first), "idr": nuvbench.median(idr),
            "lat": nuvbench.median(latencies), "lat90": nuvbench.percentile(latencies, 0.9),
            "enc": nuvbench.median(encoder), "rss": peak / 1024, "drops": 0, "startdrops": 0}


ROWS = [
    ("cpu", "server CPU s per streamed s", "%.3f", "ratio <= 0.9"),
    ("first", "PLAY answer -> first video packet, ms", "%.1f", "<= 40 ms"),
    ("idr", "PLAY answer -> first IDR packet, ms", "%.1f", "<= 40 ms"),
    ("lat", "capture -> send latency median, ms", "%.2f", "not above the peer; <= encoder + 0.5"),
    ("lat90", "capture -> send latency p90, ms", "%.2f", ""),
    ("enc", "encoder's own time per frame, ms", "%.2f", "ours: encoder thread CPU; peer: tracer"),
    ("drops", "frames dropped in the steady windows", "%d", ""),
    ("startdrops", "frames dropped in the first window", "%d", ""),
    ("rss", "peak RSS, MB", "%.1f", "ratio <= 0.5"),
    ("frames", "frames decoded by the client", "%d", ""),
]


def report(results):
    print("\n%-40s %12s %12s %8s  goal" % ("median over %d rounds" % len(results["nuvstream"]), "nuvstream",
                                           "GStreamer", "ratio"))
    for key, title, form, goal in ROWS:
        ours = nuvbench.median([r[key] for r in results["nuvstream"]])
        peer = nuvbench.median([r[key] for r in results["gstreamer"]])
        ratio = ours / peer if peer and peer == peer and ours == ours else float("nan")
        cells = [(form % v) if v == v else "-" for v in (ours, peer)]
        print("%-40s %12s %12s %8s  %s" % (title, cells[0], cells[1], "%.2f" % ratio if ratio == ratio else "-",
                                           goal))


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "bench"))
    parser.add_argument("--work-dir", default="/tmp/nuv-bench/compare")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--trace-seconds", type=int, default=15)
    parser.add_argument("--sessions", type=int, default=10)
    nuvbench.add_clip_option(parser)
    args = parser.parse_args()
    clip = nuvbench.clip_from(args)
    results = {"nuvstream": [], "gstreamer": []}
    for round_index in range(args.rounds):
        for kind, run in (("nuvstream", run_nuvstream), ("gstreamer", run_peer)):
            result = run(args, clip, os.path.join(args.work_dir, "round%d" % round_index, kind))
            results[kind].append(result)
            print("round %d %-9s " % (round_index + 1, kind) +
                  " ".join("%s=%s" % (k, ("%.2f" % v) if isinstance(v, float) else v) for k, v in result.items()),
                  flush=True)
    report(results)


if __name__ == "__main__":
    sys.exit(main())
