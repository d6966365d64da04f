#!/usr/bin/env python3
"""x264 settings tried on their own: each raw NV12 clip encoded by ffmpeg's
libx264 with the servers' settings (Baseline, ultrafast, zerolatency, 3 Mbit/s
CBR with a one-second VBV, one thread, one slice, IDR every 60 frames), once
as they are and once with extra x264 parameters per variant, pinned to one
CPU. Prints per clip and variant the encoder's CPU time (median of the runs,
with the spread), PSNR-Y and SSIM-Y against the clip, and the bitrate, and
whether the variant keeps quality within the bounds (PSNR-Y 0.05 dB, SSIM
0.0005, bitrate 2 %)."""

import argparse
import os
import re
import resource
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stream_quality  # noqa: E402

BASE_PARAMS = "repeat-headers=1:sliced-threads=0"


def encode(clip, size, params, out, cpu, frames):
    """CPU seconds ffmpeg spent encoding the clip into out."""
    argv = ["taskset", "-c", cpu] + encode_argv(clip, size, params, out, frames)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def encode_argv(clip, size, params, out, frames):
    return ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "nv12",
            "-s", size, "-framerate", "30", "-i", clip, "-frames:v", str(frames), "-c:v", "libx264",
            "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "baseline", "-b:v", "3M",
            "-maxrate", "3M", "-bufsize", "3M", "-g", "60", "-bf", "0", "-threads", "1", "-forced-idr", "1",
            "-x264-params", params, "-f", "h264", out]


def instructions(clip, size, params, out, frames):
    """Instructions the encode executes (callgrind's Ir count): the same
    whatever else the machine runs, unlike CPU time."""
    argv = encode_argv(clip, size, params, out, frames)
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                          capture_output=True, text=True, check=True)
    found = re.findall(r"Collected : (\d+)", done.stderr)
    return int(found[-1]) if found else float("nan")


def quality(stream, clip, size, frames):
    raw = ["-f", "rawvideo", "-pix_fmt", "nv12", "-s", size, "-framerate", "30", "-i", clip]
    graph = "[0:v]setpts=N/30/TB,split[a][b];[1:v]setpts=N/30/TB,split[c][d];[a][c]psnr;[b][d]ssim"
    done = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-f", "h264", "-framerate", "30", "-i", stream] + raw +
                          ["-filter_complex", graph, "-frames:v", str(frames), "-f", "null", "-"],
                          capture_output=True, text=True)
    return stream_quality.parse_quality(done.stderr)


def params_of(variant):
    return BASE_PARAMS + (":" + variant if variant else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("clips", nargs="+", help="WxH:path of raw NV12 clips")
    parser.add_argument("--variant", action="append", default=[], help="extra x264 parameters, e.g. psy=0")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu", default="0")
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--callgrind", action="store_true", help="also count the encode's instructions (slow)")
    parser.add_argument("--work-dir", default="/tmp/nuv-bench/x264")
    args = parser.parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    print("load average before: %s" % open("/proc/loadavg").read().strip(), flush=True)
    for item in args.clips:
        size, _, clip = item.partition(":")
        variants = [""] + args.variant
        outs, cpu = {}, {v: [] for v in variants}
        for variant in variants:
            outs[variant] = os.path.join(args.work_dir, "%s-%s.h264" % (os.path.basename(clip),
                                                                       re.sub(r"\W", "_", variant)))
        # The variants take turns, so load from the rest of the machine falls on each alike.
        for _ in range(args.runs):
            for variant in variants:
                cpu[variant].append(encode(clip, size, params_of(variant), outs[variant], args.cpu, args.frames))
        figures = {}
        for variant in variants:
            psnr, ssim = quality(outs[variant], clip, size, args.frames)
            kbps = os.path.getsize(outs[variant]) * 8 / 1000 / (args.frames / 30)
            ir = instructions(clip, size, params_of(variant), outs[variant] + ".cg", args.frames) \
                if args.callgrind else float("nan")
            times = cpu[variant]
            figures[variant] = (statistics.median(times), min(times), max(times), psnr, ssim, kbps, ir)
        base = figures[""]
        for variant, (cpu, low, high, psnr, ssim, kbps, ir) in figures.items():
            keeps = abs(psnr - base[3]) <= 0.05 and abs(ssim - base[4]) <= 0.0005 and abs(kbps / base[5] - 1) <= 0.02
            print("%s %s %-24s Ir %.4g (%+.1f %%) cpu %.3f s [%.3f-%.3f] (%+.1f %%) psnr-y %.3f (%+.3f) ssim %.5f (%+.5f) "
                  "%.0f kbit/s (%+.2f %%) %s" % (os.path.basename(clip), size, variant or "(as the servers)", ir,
                                                 (ir / base[6] - 1) * 100, cpu, low,
                                                 high, (cpu / base[0] - 1) * 100, psnr, psnr - base[3], ssim,
                                                 ssim - base[4], kbps, (kbps / base[5] - 1) * 100,
                                                 "" if not variant else ("keeps quality" if keeps else "QUALITY MOVES")),
                  flush=True)
    print("load average after: %s" % open("/proc/loadavg").read().strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
