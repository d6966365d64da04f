#!/usr/bin/env python3
"""nuvstream side by side with GStreamer's RTSP server (bench/gst_peer), doing
the same work at the same time: the same looped raw NV12 clip handed out by a
source paced on CLOCK_MONOTONIC (nuvstream's test camera and the peer's feeder
both wrap the mapped frame), the same tone (1000 Hz, amplitude 8000, 16-bit
stereo 48 kHz in 20 ms chunks), the same x264 and AAC settings.

Both servers run at once, each in a network namespace of its own (so each has
port 8086 and its own loopback) and pinned to a CPU set of its own; the sets
are swapped from one pass to the next, so neither keeps the quieter cores.
Where namespaces cannot be made (not root, no unshare) they run one after the
other. For each content, size and pass, each server:
  1. fresh sessions: PLAY request sent -> first video RTP packet and -> first IDR;
  2. one session streamed to this script's own RTP client: whole-process CPU
     per streamed second (/proc stat), per-thread CPU (schedstat), the CPU
     inside x264 and the AAC encoder (the LD_PRELOAD shim
     bench/encoder_time, the same calls in both servers), wake-ups per second
     (voluntary context switches of all threads), capture -> send latency of
     every frame (the kernel's receive time of a frame's last packet minus the
     frame's place on the source's CLOCK_MONOTONIC grid), the burst (most
     video packets within one millisecond) and the video bitrate;
  3. peak RSS (VmHWM) at the end, less the clip's mapped pages;
  4. picture quality: the received stream decoded and compared with the clip
     (PSNR-Y and SSIM-Y, ffmpeg), so a CPU gain bought with quality shows.
Contents (made with ffmpeg, stream_quality.make_clip): the noisy test pattern,
a mostly still scene with small motion, a fast pan. Prints every pass with
four significant digits, then per content and size each figure per pass, the
median, and the ratio nuvstream / GStreamer against the goals, including the
whole-CPU ratio with the encoder share set equal (the mean of both servers'
encoder CPU in that pass added to each one's CPU outside the encoders)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402
import stream_quality  # noqa: E402

KINDS = ("nuvstream", "gstreamer")
OURS_ORIGIN = re.compile(r"First frame due at (\d+) \(100 ns on CLOCK_MONOTONIC\)")
PEER_ORIGIN = re.compile(r"feeder first frame at (\d+) ns")
# The threads the encoders run on: nuvstream's named from its log; the peer's
# streaming threads of the video source and of the audio queue (numbered per
# session), which also run the payloaders and UDP sinks.
ENCODER_THREADS = {"nuvstream": re.compile(r"^(H\.264 encoder|AAC encoder)$"),
                   "gstreamer": re.compile(r"^(cam|queue\d+):src$")}
# --against: nuvstream of another build in the peer's place, to measure a change on its own.
AGAINST = "before"
ENCODER_THREADS[AGAINST] = ENCODER_THREADS["nuvstream"]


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
    """One session to this script's client; the figures of its steady part
    and the video datagrams received."""
    client = nuvbench.RtspClient()
    datagrams = []
    try:
        client.handshake()
        client.play()
        client.receive(args.warmup)  # the start-up is measured on its own
        before = snapshot(server, shim_file)
        packets, audio = client.receive(args.seconds, keep=datagrams)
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
    payload = sum(max(0, len(d) - 12) for d in datagrams)
    spans = list(nuvbench.frame_spans_us(packets).values())
    return {"cpu": cpu, "x264": x264, "aac": aac, "outside": cpu - x264 - aac,
            "wakeups": sum(t[2] for t in threads.values()), "lat": nuvbench.median(latencies),
            "lat90": nuvbench.percentile(latencies, 0.9), "fps": frames / args.seconds,
            "audio": audio / args.seconds, "kbps": payload * 8 / 1000 / args.seconds,
            "burst": nuvbench.most_per_ms(packets), "span": nuvbench.percentile(spans, 0.99)}, threads, datagrams


def run(label, args, clip, size, work_dir):
    kind, build_dir = ("nuvstream", args.against) if label == AGAINST else (label, args.build_dir)
    shim_file = os.path.join(work_dir, "encoder-time.txt")
    os.makedirs(work_dir, exist_ok=True)
    if os.path.exists(shim_file):
        os.unlink(shim_file)
    env = {"NUV_ENCODER_TIME_FILE": shim_file}
    shim = os.path.join(args.build_dir, "bench", "encoder_time", "nuv_encoder_time.so")
    server = nuvbench.Server(kind, build_dir, clip, work_dir, env, size=size, cpus=args.cpus,
                             preload=shim if os.path.exists(shim) else None, peer_chunk_ms=args.peer_audio_chunk_ms)
    try:
        first, idr = startup_times(server, args.sessions)
        result, threads, datagrams = stream(server, args, shim_file)
        names = nuvbench.names_from_log(server.log_path()) if kind == "nuvstream" else {}
        # The clip's mapped pages count in VmHWM for both; they are the
        # "camera's" memory, so they are left out (they stay mapped once touched).
        clip_kb = server.mapped_rss_kb(os.path.realpath(clip) if clip else None)
        result.update({"first": nuvbench.median(first), "idr": nuvbench.median(idr),
                       "rss": (server.peak_rss_kb() - clip_kb) / 1024, "cliprss": clip_kb / 1024})
    finally:
        server.stop()
    if args.quality_frames > 0:
        quality = stream_quality.measure(stream_quality.depacketize(datagrams), clip, size[0], size[1],
                                         args.clip_frames, os.path.join(work_dir, "quality"),
                                         max_frames=args.quality_frames, cpus=args.cpus)
        result.update({"psnr": quality["psnr"], "ssim": quality["ssim"], "qframes": quality["frames"]})
    split = {}
    for tid, (name, cpu, wakes) in threads.items():
        label = names.get(tid, name)
        share = split.setdefault(label, [0.0, 0.0])
        share[0] += cpu
        share[1] += wakes
    return result, split


# key, title, goal ratio (ours / peer at most)
ROWS = [
    ("equal", "whole CPU, encoder share set equal, s/s", 0.85),
    ("cpu", "whole-process CPU, s/s", 0.85),
    ("outside", "CPU outside x264 and AAC, s/s", 0.5),
    ("x264", "CPU inside x264, s/s", None),
    ("aac", "CPU inside the AAC encoder, s/s", None),
    ("lat", "capture -> send latency median, us", 0.9),
    ("lat90", "capture -> send latency p90, us", None),
    ("idr", "PLAY sent -> first IDR packet, ms", 0.25),
    ("first", "PLAY sent -> first video packet, ms", None),
    ("rss", "peak RSS without the clip's pages, MB", 0.5),
    ("cliprss", "clip pages mapped at the end, MB", None),
    ("wakeups", "wake-ups per second", None),
    ("burst", "most video packets within 1 ms", None),
    ("span", "frame first -> last packet p99, us", None),
    ("kbps", "video RTP payload, kbit/s", None),
    ("psnr", "PSNR-Y against the clip, dB", None),
    ("ssim", "SSIM-Y against the clip", None),
    ("qframes", "frames compared", None),
    ("fps", "video frames received per second", None),
    ("audio", "audio packets received per second", None),
]


def g4(value):
    return "-" if value != value else "%.4g" % value


def add_equal_share(passes, kinds):
    """Each pass's whole CPU with both servers' encoder CPU replaced by their
    mean: x264 reads apart by core and by the rest of the machine's load even
    for identical work, which would decide the whole-CPU ratio otherwise."""
    if len(kinds) != 2:
        return
    for ours, peer in zip(passes[kinds[0]], passes[kinds[1]]):
        encoders = (ours["x264"] + ours["aac"] + peer["x264"] + peer["aac"]) / 2
        ours["equal"] = encoders + ours["outside"]
        peer["equal"] = encoders + peer["outside"]


def report(results, combos, kinds, markdown):
    for content, size in combos:
        passes = {kind: results[(content, size, kind)] for kind in kinds}
        count = len(passes[kinds[0]])
        print("\n%s %dx%d, each pass and the median" % (content, size[0], size[1]))
        heads = ["figure"]
        for kind in kinds:
            heads += ["%s %d" % (kind, i + 1) for i in range(count)] + ["%s median" % kind]
        heads += ["ratio", "goal", "holds"]
        rows = []
        for key, title, goal in ROWS:
            cells, medians = [title], []
            for kind in kinds:
                values = [r.get(key, float("nan")) for r in passes[kind]]
                medians.append(nuvbench.median([v for v in values if v == v]))
                cells += [g4(v) for v in values] + [g4(medians[-1])]
            ratio = medians[0] / medians[-1] if len(kinds) == 2 and medians[-1] else float("nan")
            holds = "-" if goal is None or ratio != ratio else ("yes" if ratio <= goal else "no")
            rows.append(cells + [g4(ratio), "<= %gx" % goal if goal else "", holds])
        if markdown:
            print("\n| " + " | ".join(heads) + " |\n|" + "---|" * len(heads))
            for row in rows:
                print("| " + " | ".join(row) + " |")
        else:
            widths = [max(len(r[i]) for r in rows + [heads]) for i in range(len(heads))]
            for row in [heads] + rows:
                print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)))


def report_threads(splits, combos, kinds):
    for content, size in combos:
        for kind in kinds:
            split = splits[(content, size, kind)]
            total = sum(cpu for cpu, _ in split.values())
            encoders = sum(cpu for name, (cpu, _) in split.items() if ENCODER_THREADS[kind].match(name))
            print("\n%s %s %dx%d, last pass, CPU s/s and wake-ups/s per thread (total %.4g; encoder threads %.4g, "
                  "everything else %.4g)" % (kind, content, size[0], size[1], total, encoders, total - encoders))
            for name, (cpu, wakes) in sorted(split.items(), key=lambda item: -item[1][0]):
                if cpu > 0.0005 or wakes > 1:
                    print("  %-24s %9.4g %9.4g" % (name, cpu, wakes))


def parse_sizes(text):
    sizes = []
    for item in text.split(","):
        width, _, height = item.partition("x")
        sizes.append((int(width), int(height)))
    return sizes


def can_isolate():
    """Whether each server can have a network namespace of its own."""
    if os.environ.get("NUV_BENCH_NETNS") == "0" or os.geteuid() != 0:
        return False
    if not shutil.which("unshare") or not shutil.which("ip"):
        return False
    return subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0


def worker_argv(args, kind, content, size, clip, cpus, work, out):
    argv = [sys.executable, os.path.abspath(__file__), "--worker", kind, "--worker-clip", clip,
            "--worker-out", out, "--sizes", "%dx%d" % size, "--contents", content, "--build-dir", args.build_dir,
            "--seconds", str(args.seconds), "--warmup", str(args.warmup), "--sessions", str(args.sessions),
            "--clip-frames", str(args.clip_frames), "--quality-frames", str(args.quality_frames),
            "--work-dir", work, "--peer-audio-chunk-ms", str(args.peer_audio_chunk_ms)]
    if args.against:
        argv += ["--against", args.against]
    if cpus:
        argv += ["--cpus", cpus]
    return argv


def run_pass(args, kinds, content, size, clip, pass_index, isolated):
    """Both servers' figures of one pass: at once, each in its own namespace
    on its own CPU set (swapped on odd passes), or one after the other."""
    sets = list(args.cpu_sets)
    if pass_index % 2:
        sets.reverse()
    jobs = []
    for index, kind in enumerate(kinds):
        work = os.path.join(args.work_dir, content, "%dx%d" % size, "pass%d" % pass_index, kind)
        os.makedirs(work, exist_ok=True)
        out = os.path.join(work, "result.json")
        cpus = sets[index % len(sets)] if sets else None
        argv = worker_argv(args, kind, content, size, clip, cpus, work, out)
        if isolated:
            argv = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"'] + argv
        log = open(os.path.join(work, "worker.log"), "w")
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)
        jobs.append((kind, cpus, proc, out, log))
        if not isolated:
            proc.wait()
    found = {}
    for kind, cpus, proc, out, log in jobs:
        proc.wait()
        log.close()
        if proc.returncode != 0 or not os.path.exists(out):
            raise RuntimeError("%s pass %d failed; see %s" % (kind, pass_index + 1, log.name))
        with open(out) as text:
            data = json.load(text)
        data["result"]["cpus"] = cpus
        found[kind] = data
    return found


def worker(args):
    """One server, one pass, in the namespace it was started in."""
    size = parse_sizes(args.sizes)[0]
    result, split = run(args.worker, args, args.worker_clip, size, args.work_dir)
    with open(args.worker_out, "w") as out:
        json.dump({"result": result, "split": split}, out)
    return 0


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "bench"))
    parser.add_argument("--work-dir", default="/tmp/nuv-bench/compare")
    parser.add_argument("--sizes", default="1280x720,1920x1080", help="comma-separated WxH")
    parser.add_argument("--contents", default=",".join(stream_quality.CONTENTS),
                        help="comma-separated: " + ", ".join(stream_quality.CONTENTS))
    parser.add_argument("--rounds", type=int, default=4, help="passes per content and size")
    parser.add_argument("--seconds", type=float, default=20, help="streamed seconds measured per pass")
    parser.add_argument("--warmup", type=float, default=3, help="seconds of each session left out first")
    parser.add_argument("--sessions", type=int, default=10, help="fresh sessions for the start-up figures")
    parser.add_argument("--cpus", default=None,
                        help="taskset CPU lists, one per server, split by '/' (e.g. 3-4/5-6), swapped every "
                             "other pass; one list: both servers on it")
    parser.add_argument("--clip-dir", default="/tmp/nuv-bench")
    parser.add_argument("--clip-frames", type=int, default=nuvbench.CLIP_FRAMES)
    parser.add_argument("--quality-frames", type=int, default=300,
                        help="frames of each stream compared with the clip (0: no quality check)")
    parser.add_argument("--markdown", action="store_true", help="print the tables as Markdown")
    parser.add_argument("--servers", default="auto",
                        help="nuvstream, gstreamer, or both comma-separated; auto: the peer too where it is built")
    parser.add_argument("--one-after-the-other", action="store_true",
                        help="never at once, even where each server can have its own namespace")
    parser.add_argument("--against", default=None,
                        help="a build folder whose nuvstream takes the peer's place (a change measured on its own)")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--worker-clip", help=argparse.SUPPRESS)
    parser.add_argument("--worker-out", help=argparse.SUPPRESS)
    nuvbench.add_peer_option(parser)
    args = parser.parse_args()
    args.cpu_sets = args.cpus.split("/") if args.cpus and not args.worker else []
    return args


def main():
    args = parse_args()
    if args.worker:
        return worker(args)
    sizes = parse_sizes(args.sizes)
    contents = args.contents.split(",")
    peer_built = os.path.exists(os.path.join(args.build_dir, "bench", "gst_peer", "nuv-gst-peer"))
    wanted = ",".join(KINDS) if args.servers == "auto" and peer_built else args.servers.replace("auto", KINDS[0])
    kinds = tuple(k for k in KINDS if k in wanted.split(","))
    if args.against:
        kinds = (KINDS[0], AGAINST)
    isolated = not args.one_after_the_other and can_isolate()
    if not isolated:
        nuvbench.isolate()  # one namespace for the script, the servers in turn
    print("load average before: %s" % open("/proc/loadavg").read().strip(), flush=True)
    print("servers %s; CPU sets %s" % ("at once, each in its own network namespace" if isolated
                                       else "one after the other", args.cpus or "not pinned"))
    print("the peer's audio in %d ms buffers" % args.peer_audio_chunk_ms)
    results, splits, combos = {}, {}, []
    for content in contents:
        for size in sizes:
            combos.append((content, size))
            name = "clip-%s-nv12-%dx%d-%d.yuv" % ((content,) + size + (args.clip_frames,))
            clip = stream_quality.make_clip(os.path.join(args.clip_dir, name), content, size[0], size[1],
                                            args.clip_frames)
            passes = {}
            for pass_index in range(args.rounds):
                found = run_pass(args, kinds, content, size, clip, pass_index, isolated)
                for kind in kinds:
                    passes.setdefault(kind, []).append(found[kind]["result"])
                    splits[(content, size, kind)] = found[kind]["split"]
                    print("pass %d %s %dx%d %-9s cpus=%s " % (pass_index + 1, content, size[0], size[1], kind,
                                                              found[kind]["result"].pop("cpus")) +
                          " ".join("%s=%s" % (k, g4(v)) for k, v in found[kind]["result"].items()), flush=True)
                print("load average: %s" % open("/proc/loadavg").read().strip(), flush=True)
            add_equal_share(passes, kinds)
            for kind in kinds:
                results[(content, size, kind)] = passes[kind]
    print("load average after: %s" % open("/proc/loadavg").read().strip())
    report(results, combos, kinds, args.markdown)
    report_threads(splits, combos, kinds)
    failed = [key for key, passes in results.items() if any(r["fps"] != r["fps"] or r["fps"] < 1 for r in passes)]
    if failed:
        print("no video received from: %s" % ", ".join("%s %s %dx%d" % (k, c, s[0], s[1]) for c, s, k in failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
