#!/usr/bin/env python3
"""Lip sync at a real client, with the test devices' sync marks
(NUV_TEST_SYNC_MARKS=1: a white frame and the onset of a 1000 Hz burst on
every whole second of the capture clock). The client's decoded timelines are
read with ffmpeg: each white frame's time (mean luma over 200) and the first
1 ms of audio above -30 dBFS after silence. Prints, for every mark, the burst
onset minus the white frame in ms, and their spread.

Clients: ffmpeg-udp and ffmpeg-tcp analyse while they play; gstreamer-udp
records what rtspsrc/rtpbin timestamps into Matroska, which ffmpeg then reads.
--no-rtcp starts the server with NUV_TEST_NO_RTCP=1 (no sender reports).

--sessions N plays N sessions one after another against one server run,
with the pauses of --gaps between them (cycled); ffmpeg-alternate switches
between UDP and TCP from one session to the next. Each session's marks are
summed up on a line of their own, then the spread of the session medians."""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

FILTERS = ("[0:v]scale=64:36,format=gray,showinfo[v];"
           "[0:a]aformat=channel_layouts=mono,asetnsamples=n=48:p=0,astats=metadata=1:reset=1,"
           "ametadata=print:key=lavfi.astats.Overall.Peak_level:file={audio}[a]")


def analyse(source_args, seconds, audio_path):
    # -t before the input: it ends the reading, so both outputs end.
    command = (["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-t", str(seconds)] + source_args +
               ["-filter_complex", FILTERS.format(audio=audio_path), "-map", "[v]", "-f", "null",
                "-", "-map", "[a]", "-f", "null", "-"])
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=seconds + 60)
    whites = [float(m.group(1)) for m in re.finditer(r"pts_time:([-0-9.]+) .*?mean:\[(\d+)", run.stderr)
              if int(m.group(2)) > 200]
    whites = [t for i, t in enumerate(whites) if i == 0 or t - whites[i - 1] > 0.5]  # first white frame of a mark
    onsets = []
    with open(audio_path) as audio:
        text = audio.read()
    quiet = True
    for time_text, level_text in re.findall(r"pts_time:([-0-9.]+)\s+lavfi\.astats\.Overall\.Peak_level=(\S+)", text):
        level = float(level_text) if level_text not in ("-inf", "nan") else -200.0
        if quiet and level > -30.0:
            onsets.append(float(time_text))
        quiet = level < -50.0
    return whites, onsets


def pair(whites, onsets):
    """Onset minus white frame (ms) for every white frame with an onset within 0.5 s."""
    offsets = []
    for white in whites:
        near = [onset for onset in onsets if abs(onset - white) < 0.5]
        if near:
            offsets.append((min(near, key=lambda onset: abs(onset - white)) - white) * 1000.0)
    return offsets


def gstreamer_record(seconds, path):
    command = ["gst-launch-1.0", "-e", "rtspsrc", "location=" + nuvbench.URL, "protocols=udp", "name=src", "src.", "!",
               "rtph264depay", "!", "h264parse", "!", "matroskamux", "name=mux", "!", "filesink", "location=" + path,
               "src.", "!", "rtpmp4gdepay", "!", "aacparse", "!", "mux."]
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds + 3)
    process.send_signal(signal.SIGINT)
    process.wait(timeout=30)


def measure(client, session, seconds, audio_path):
    """Onset minus white frame (ms) of every mark of one session, and the
    counts of white frames and onsets seen."""
    if client == "gstreamer-udp":
        recording = "/tmp/nuv-bench-lipsync-%d.mkv" % os.getpid()
        gstreamer_record(seconds, recording)
        whites, onsets = analyse(["-i", recording], seconds + 10, audio_path)
    else:
        whites, onsets = analyse(["-rtsp_transport", transport_of(client, session), "-i", nuvbench.URL], seconds, audio_path)
    return pair(whites, onsets), len(whites), len(onsets)


def transport_of(client, session):
    if client == "ffmpeg-alternate":
        return "udp" if session % 2 == 0 else "tcp"
    return client.split("-")[1]


def summary(offsets):
    return "%d marks, audio onset - white frame: median %+.1f ms, min %+.1f, max %+.1f, max |.| %.1f ms" % (
        len(offsets), statistics.median(offsets), min(offsets), max(offsets), max(abs(o) for o in offsets))


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("client", choices=["ffmpeg-udp", "ffmpeg-tcp", "ffmpeg-alternate", "gstreamer-udp"])
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "release"))
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--profile", choices=["exact", "standard"], default="standard")
    parser.add_argument("--sessions", type=int, default=1, help="sessions in a row against one server run")
    parser.add_argument("--gaps", default="0", help="seconds between sessions, cycled, e.g. 0,1,2")
    parser.add_argument("--no-rtcp", action="store_true")
    args = parser.parse_args()
    env = dict(os.environ, NUV_TEST_DEVICES="1", NUV_TEST_SYNC_MARKS="1")
    if args.no_rtcp:
        env["NUV_TEST_NO_RTCP"] = "1"
    server = subprocess.Popen([os.path.join(args.build_dir, "Host", "nuv-stream-server"), "--source", "test",
                               "--rtsp-profile", args.profile], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(2)
    # Per process, so that runs side by side (in their own namespaces) keep their files.
    audio_path = "/tmp/nuv-bench-lipsync-%d-audio.txt" % os.getpid()
    gaps = [float(gap) for gap in args.gaps.split(",")]
    medians = []
    failed = False
    try:
        for session in range(args.sessions):
            if session > 0:
                time.sleep(gaps[(session - 1) % len(gaps)])
            offsets, whites, onsets = measure(args.client, session, args.seconds, audio_path)
            name = "%s%s, %s profile" % (args.client, " without RTCP" if args.no_rtcp else "", args.profile)
            if args.sessions > 1:
                name += ", session %d (%s)" % (session + 1, transport_of(args.client, session))
            if not offsets:
                print("%s: no marks paired (%d white frames, %d onsets)" % (name, whites, onsets))
                failed = True
                continue
            medians.append(statistics.median(offsets))
            print("%s: %s" % (name, summary(offsets)))
            print("per mark: " + " ".join("%+.0f" % offset for offset in offsets))
    finally:
        server.terminate()
        server.wait()
    if args.sessions > 1 and medians:
        print("session medians: %s; spread %.1f ms (min %+.1f, max %+.1f), max |.| %.1f ms" % (
            " ".join("%+.0f" % m for m in medians), max(medians) - min(medians), min(medians), max(medians),
            max(abs(m) for m in medians)))
    return 1 if failed or not medians else 0


if __name__ == "__main__":
    sys.exit(main())
