#!/usr/bin/env python3
"""nuvstream side by side with GStreamer's RTSP server (bench/gst_peer), doing
the same work: the same looped raw NV12 clip handed out by a source paced on
CLOCK_MONOTONIC (nuvstream's test camera and the peer's feeder both wrap the
mapped frame), the same tone (1000 Hz, amplitude 8000, 16-bit stereo 48 kHz
in 20 ms chunks), the same x264 and AAC settings, both servers pinned to the
same CPUs. For each size and round, each server in turn:
  1. fresh sessions: PLAY request sent -> first video RTP packet and -> first IDR;
  2. one session streamed to this script's own RTP client: whole-process CPU
     per streamed second (/proc stat), per-thread CPU (schedstat), the CPU
     inside x264 and the AAC encoder (the LD_PRELOAD shim
     bench/encoder_time, the same calls in both servers), wake-ups per second
     (voluntary context switches of all threads), and capture -> send
     latency of every frame: the kernel's receive time of a frame's last
     packet minus the frame's place on the source's CLOCK_MONOTONIC grid;
  3. peak RSS (VmHWM) at the end, less the clip's mapped pages.
Prints every round with four significant digits, then per size the medians,
the spread (lowest-highest round) and the ratio nuvstream / GStreamer against
the goals, and each server's per-thread CPU split."""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

KINDS = ("nuvstream", "gstreamer")
OURS_ORIGIN = re.compile(r"First frame due at (\d+) \(100 ns on CLOCK_MONOTONIC\)")
PEER_ORIGIN = re.compile(r"feeder first frame at (\d+) ns")
# The threads the encoders run on: nuvstream's named from its log; the peer's
# streaming threads of the video source and of the audio queue (numbered per
# session), which also run the payloaders and UDP sinks.
ENCODER_THREADS = {"nuvstream": re.compile(r"^(H\.264 encoder|AAC encoder)$"),
                   "gstreamer": re.compile(r"^(cam|queue\d+):src$")}


def startup_times(server, sessions):
    """PLAY -> first video packet and -> first IDR (ms) of fresh sessions,
    from the sending of PLAY: the peer answers PLAY only once its pipeline
    plays, so from the answer its start-up would not count."""
    first, idr = [], []
    for index in range(sessions):
        if server.kind == "nuvstream":
            server.wait_accepting(index + 1)
        else:
            time.sleep(0.3)  # lets the previous session's media shut down
        to_first, to_idr = nuvbench.session_startup(from_request=True)
        first.append(to_first)
        idr.append(to_idr)
    if server.kind == "nuvstream":
        server.wait_accepting(sessions + 1)
    else:
        time.sleep(0.3)
    return first, idr


def encoder_seconds(path):
    """(x264 CPU s, AAC CPU s) so far, from the shim's file."""
    try:
        with open(path) as totals:
            fields = totals.read().split()
        return int(fields[1]) / 1e9, int(fields[4]) / 1e9
    except (OSError, IndexError, ValueError):
        return float("nan"), float("nan")


def grid_origin_ns(server):
    """CLOCK_MONOTONIC time of the first frame of the newest source run."""
    if server.kind == "nuvstream":
        path = server.log_path()
        with open(path, errors="replace") as log:
            found = OURS_ORIGIN.findall(log.read())
        return int(found[-1]) * 100 if found else None
    found = PEER_ORIGIN.findall(server.output())
    return int(found[-1]) if found else None


def snapshot(server, shim_file):
    return {"cpu": server.cpu_seconds(), "wall": time.monotonic(), "threads": nuvbench.thread_stats(server.proc.pid),
            "enc": encoder_seconds(shim_file)}


def stream(server, args, shim_file):
    """One session to this script's client; the figures of its steady part."""
    client = nuvbench.RtspClient()
    try:
        client.handshake()
        client.play()
        client.receive(args.warmup)  # the start-up is measured on its own
        before = snapshot(server, shim_file)
        packets, audio = client.receive(args.seconds)
        after = snapshot(server, shim_file)
        try:
            client.teardown()
        except (nuvbench.RtspError, OSError):
            pass
    finally:
        client.close()
    wall = after["wall"] - before["wall"]
    threads = {}
    for tid, (name, cpu, wakes) in after["threads"].items():
        _, cpu0, wakes0 = before["threads"].get(tid, (name, 0, 0))
        threads[tid] = (name, (cpu - cpu0) / 1e9 / wall, (wakes - wakes0) / wall)
    x264 = (after["enc"][0] - before["enc"][0]) / wall
    aac = (after["enc"][1] - before["enc"][1]) / wall
    cpu = (after["cpu"] - before["cpu"]) / wall
    origin = grid_origin_ns(server)
    latencies = nuvbench.capture_latencies_us(packets, origin) if origin else []
    frames = len({timestamp for timestamp, _ in packets})
    return {"cpu": cpu, "x264": x264, "aac": aac, "outside": cpu - x264 - aac,
            "wakeups": sum(t[2] for t in threads.values()), "lat": nuvbench.median(latencies),
            "lat90": nuvbench.percentile(latencies, 0.9), "fps": frames / args.seconds,
            "audio": audio / args.seconds}, threads


def run(kind, args, clip, size, work_dir):
    shim_file = os.path.join(work_dir, "encoder-time.txt")
    os.makedirs(work_dir, exist_ok=True)
    if os.path.exists(shim_file):
        os.unlink(shim_file)
    env = {"NUV_ENCODER_TIME_FILE": shim_file}
    shim = os.path.join(args.build_dir, "bench", "encoder_time", "nuv_encoder_time.so")
    server = nuvbench.Server(kind, args.build_dir, clip, work_dir, env, size=size, cpus=args.cpus,
                             preload=shim if os.path.exists(shim) else None, peer_chunk_ms=args.peer_audio_chunk_ms)
    try:
        first, idr = startup_times(server, args.sessions)
        result, threads = stream(server, args, shim_file)
        names = nuvbench.names_from_log(server.log_path()) if kind == "nuvstream" else {}
        # The clip's mapped pages count in VmHWM for both; they are the
        # "camera's" memory, so they are left out (they stay mapped once touched).
        clip_kb = server.mapped_rss_kb(os.path.realpath(clip) if clip else None)
        result.update({"first": nuvbench.median(first), "idr": nuvbench.median(idr),
                       "rss": (server.peak_rss_kb() - clip_kb) / 1024, "cliprss": clip_kb / 1024})
    finally:
        server.stop()
    split = {}
    for tid, (name, cpu, wakes) in threads.items():
        label = names.get(tid, name)
        share = split.setdefault(label, [0.0, 0.0])
        share[0] += cpu
        share[1] += wakes
    return result, split


# key, title, goal ratio (ours / peer at most), whether lower is better
ROWS = [
    ("outside", "CPU outside x264 and AAC, s/s", 0.5),
    ("cpu", "whole-process CPU, s/s", 0.92),
    ("x264", "CPU inside x264, s/s", None),
    ("aac", "CPU inside the AAC encoder, s/s", None),
    ("lat", "capture -> send latency median, us", 0.8),
    ("lat90", "capture -> send latency p90, us", 0.8),
    ("idr", "PLAY sent -> first IDR packet, ms", 0.25),
    ("first", "PLAY sent -> first video packet, ms", None),
    ("rss", "peak RSS without the clip's pages, MB", 0.5),
    ("cliprss", "clip pages mapped at the end, MB", None),
    ("wakeups", "wake-ups per second", 1.0),
    ("fps", "video frames received per second", None),
    ("audio", "audio packets received per second", None),
]


def g4(value):
    return "-" if value != value else "%.4g" % value


def spread(values):
    values = [v for v in values if v == v]
    return "%s-%s" % (g4(min(values)), g4(max(values))) if values else "-"


def report(results, sizes, kinds, markdown):
    for size in sizes:
        rounds = {kind: results[(size, kind)] for kind in kinds}
        print("\n%dx%d, medians of %d rounds [lowest-highest]" % (size[0], size[1], len(rounds[kinds[0]])))
        if markdown:
            print("\n| Figure | %s | %s | ratio | goal | holds |\n|---|---|---|---|---|---|" % (kinds[0], kinds[-1]))
        else:
            print("%-38s %24s %24s %7s %7s %s" % ("figure", kinds[0], kinds[-1], "ratio", "goal", "holds"))
        for key, title, goal in ROWS:
            cells, medians = [], []
            for kind in kinds:
                values = [r[key] for r in rounds[kind]]
                medians.append(nuvbench.median(values))
                cells.append("%s [%s]" % (g4(medians[-1]), spread(values)))
            ratio = medians[0] / medians[-1] if len(kinds) == 2 and medians[-1] else float("nan")
            holds = "-" if goal is None or ratio != ratio else ("yes" if ratio <= goal else "no")
            row = (title, cells[0], cells[-1], g4(ratio), "<= %gx" % goal if goal else "", holds)
            print(("| %s | %s | %s | %s | %s | %s |" if markdown else "%-38s %24s %24s %7s %7s %s") % row)


def report_threads(splits, sizes, kinds):
    for size in sizes:
        for kind in kinds:
            split = splits[(size, kind)]
            total = sum(cpu for cpu, _ in split.values())
            encoders = sum(cpu for name, (cpu, _) in split.items() if ENCODER_THREADS[kind].match(name))
            print("\n%s %dx%d, last round, CPU s/s and wake-ups/s per thread (total %.4g; encoder threads %.4g, "
                  "everything else %.4g)" % (kind, size[0], size[1], total, encoders, total - encoders))
            for name, (cpu, wakes) in sorted(split.items(), key=lambda item: -item[1][0]):
                if cpu > 0.0005 or wakes > 1:
                    print("  %-24s %9.4g %9.4g" % (name, cpu, wakes))


def parse_sizes(text):
    sizes = []
    for item in text.split(","):
        width, _, height = item.partition("x")
        sizes.append((int(width), int(height)))
    return sizes


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "bench"))
    parser.add_argument("--work-dir", default="/tmp/nuv-bench/compare")
    parser.add_argument("--sizes", default="640x480,1280x720,1920x1080", help="comma-separated WxH")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30, help="streamed seconds measured per round")
    parser.add_argument("--warmup", type=float, default=3, help="seconds of each session left out first")
    parser.add_argument("--sessions", type=int, default=10, help="fresh sessions for the start-up figures")
    parser.add_argument("--cpus", default=None, help="taskset CPU list for both servers, e.g. 2-5")
    parser.add_argument("--clip-dir", default="/tmp/nuv-bench")
    parser.add_argument("--clip-frames", type=int, default=nuvbench.CLIP_FRAMES)
    parser.add_argument("--markdown", action="store_true", help="print the goal tables as Markdown")
    parser.add_argument("--servers", default="auto",
                        help="nuvstream, gstreamer, or both comma-separated; auto: the peer too where it is built")
    nuvbench.add_peer_option(parser)
    args = parser.parse_args()
    sizes = parse_sizes(args.sizes)
    peer_built = os.path.exists(os.path.join(args.build_dir, "bench", "gst_peer", "nuv-gst-peer"))
    wanted = ",".join(KINDS) if args.servers == "auto" and peer_built else args.servers.replace("auto", KINDS[0])
    kinds = tuple(k for k in KINDS if k in wanted.split(","))
    print("load average before: %s" % open("/proc/loadavg").read().strip(), flush=True)
    print("the peer's audio in %d ms buffers" % args.peer_audio_chunk_ms)
    results, splits = {}, {}
    for size in sizes:
        clip = nuvbench.make_clip(os.path.join(args.clip_dir, "clip-nv12-%dx%d-%d.yuv" % (size + (args.clip_frames,))),
                                  size[0], size[1], args.clip_frames)
        for round_index in range(args.rounds):
            for kind in kinds:
                work = os.path.join(args.work_dir, "%dx%d" % size, "round%d" % round_index, kind)
                result, split = run(kind, args, clip, size, work)
                results.setdefault((size, kind), []).append(result)
                splits[(size, kind)] = split
                print("round %d %dx%d %-9s " % (round_index + 1, size[0], size[1], kind) +
                      " ".join("%s=%s" % (k, g4(v)) for k, v in result.items()), flush=True)
    print("load average after: %s" % open("/proc/loadavg").read().strip())
    report(results, sizes, kinds, args.markdown)
    report_threads(splits, sizes, kinds)
    failed = [key for key, rounds in results.items() if any(r["fps"] != r["fps"] or r["fps"] < 1 for r in rounds)]
    if failed:
        print("no video received from: %s" % ", ".join("%s %dx%d" % (k, s[0], s[1]) for s, k in failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
