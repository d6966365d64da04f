#!/usr/bin/env python3
"""A transcoding relay in front of the server: GStreamer's RTSP server
(tests/relay/nuv-relay ... decode) pulls the stream over TCP with rtspsrc's
default latency, decodes and encodes it again; one ffmpeg viewer of the
relay decodes --seconds; --earlier-sessions makes the relay's pull a later
session of the server run. Prints, per run (a fresh server each), the frames
of each track the viewer got, the largest hole between two of them, and how
many sessions the relay opened on the server and how often it paused."""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

RELAY_PORT = 8554


def viewer(seconds):
    """{stream index: [frame times in s]} of what ffmpeg decoded from the relay."""
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                          "rtsp://127.0.0.1:%d/relay" % RELAY_PORT, "-t", str(seconds), "-f", "framemd5", "-"],
                         capture_output=True, text=True, timeout=seconds + 60)
    bases = {int(m.group(1)): int(m.group(2)) / int(m.group(3))
             for m in re.finditer(r"^#tb (\d+): (\d+)/(\d+)", run.stdout, re.M)}
    frames = {}
    for line in run.stdout.splitlines():
        if line.startswith("#") or "," not in line:
            continue
        fields = [field.strip() for field in line.split(",")]
        stream = int(fields[0])
        frames.setdefault(stream, []).append(int(fields[2]) * bases.get(stream, 1))
    return frames


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "release"))
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--profile", choices=["exact", "standard"], default="standard")
    parser.add_argument("--earlier-sessions", type=int, default=0,
                        help="direct ffmpeg viewers (3 s each, 1.5 s apart) before the relay's pull")
    args = parser.parse_args()
    env = dict(os.environ, NUV_TEST_DEVICES="1")
    for run in range(args.runs):
        server = subprocess.Popen([os.path.join(args.build_dir, "Host", "nuv-stream-server"), "--source", "test",
                                   "--rtsp-profile", args.profile], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        time.sleep(2)
        for _ in range(args.earlier_sessions):
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", nuvbench.URL, "-t", "3", "-f", "null", "-"],
                           capture_output=True, timeout=60)
            time.sleep(1.5)
        relay = subprocess.Popen([os.path.join(args.build_dir, "tests", "relay", "nuv-relay"), str(RELAY_PORT), "tcp",
                                  nuvbench.URL, "decode"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            frames = viewer(args.seconds)
        finally:
            relay.terminate()
            relay.wait()
            server.terminate()
            output = server.communicate(timeout=30)[0]
        sessions = output.count("Connected -> Streaming")
        pauses = output.count("-> Paused")
        parts = []
        for stream, name in ((0, "video"), (1, "audio")):
            times = sorted(frames.get(stream, []))
            hole = max((b - a for a, b in zip(times, times[1:])), default=0.0)
            parts.append("%s %d frames, largest hole %.0f ms" % (name, len(times), hole * 1000))
        print("run %d: %s; sessions on the server: %d, pauses: %d" % (run + 1, "; ".join(parts), sessions, pauses))
    return 0


if __name__ == "__main__":
    sys.exit(main())
