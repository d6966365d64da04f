#!/usr/bin/env python3
"""End-to-end check of the host's media choices on the test devices.

--size 640x480 --fps 15 --bitrate 500000 must reach the viewer: ffprobe sees
640x480 at 15 fps, and the stream carries 400-600 kbit/s. The rate is taken
over 6 s after the first 2 s (the first IDR and the filling of the 1 s rate
buffer), which is three whole 2 s GOPs: long enough to hold the encoder to its
target, short enough for the test budget. --camera 1 with two test cameras
streams the second; --list-encoders lists x264 as available and the hardware
encoders as unavailable, each with its reason; --encoder vaapi exits 2 with
that reason on a machine without a VAAPI device.

Needs root for a private network namespace (re-runs itself under
`unshare -n`); exits 77 (skipped) otherwise.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

from e2e_host import CLIENT_TIMEOUT_S, SKIPPED, Host, host_env, ready, run_client

URL = "rtsp://127.0.0.1:8086/"
RATE_SKIP_S = 2.0
RATE_WINDOW_S = 6.0


def record(path):
    """Copies the video of the stream into a raw H.264 file for RATE_SKIP_S + RATE_WINDOW_S seconds."""
    run = run_client(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", URL,
                      "-t", str(RATE_SKIP_S + RATE_WINDOW_S + 0.5), "-map", "0:v", "-c", "copy", "-f", "h264", "-y",
                      path])
    assert run.returncode == 0, "ffmpeg recording: exit %d\n%s" % (run.returncode, run.stderr)


def probe(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,r_frame_rate:packet=size", "-of", "json", path],
                         capture_output=True, text=True, timeout=CLIENT_TIMEOUT_S)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def test_format_and_rate(binary, env, work):
    host = Host(binary, ["--size", "640x480", "--fps", "15", "--bitrate", "500000"], env)
    try:
        plan = host.wait_for("video: ")
        assert "640x480 at 15 fps" in plan, plan
        host.wait_for("listening: ")
        path = os.path.join(work, "choices.h264")
        record(path)
    finally:
        host.stop()
    found = probe(path)
    stream = found["streams"][0]
    assert (stream["width"], stream["height"]) == (640, 480), stream
    assert stream["r_frame_rate"] == "15/1", stream
    sizes = [int(packet["size"]) for packet in found["packets"]]
    first, last = int(RATE_SKIP_S * 15), int((RATE_SKIP_S + RATE_WINDOW_S) * 15)
    assert len(sizes) >= last, "%d pictures in %.1f s" % (len(sizes), RATE_SKIP_S + RATE_WINDOW_S)
    kbits = sum(sizes[first:last]) * 8 / RATE_WINDOW_S / 1000
    print("640x480 at 15 fps, %.0f kbit/s over %.0f s" % (kbits, RATE_WINDOW_S))
    assert 400 <= kbits <= 600, "%.0f kbit/s" % kbits


def test_second_camera(binary, env):
    host = Host(binary, ["--camera", "1"], dict(env, NUV_TEST_CAMERA_COUNT="2"))
    try:
        plan = host.wait_for("video: ")
        assert "nuvstream Test Camera 2:" in plan, plan
        host.wait_for("listening: ")
        run = run_client(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "tcp",
                          "-i", URL, "-t", "1", "-f", "null", "-"])
        assert run.returncode == 0, run.stderr
    finally:
        host.stop()
    with open(host.log_path(), errors="replace") as log:
        assert "Using camera: nuvstream Test Camera 2" in log.read()


def test_encoders(binary, env):
    run = subprocess.run([binary, "--source", "test", "--list-encoders"], env=env, capture_output=True, text=True,
                         timeout=CLIENT_TIMEOUT_S)
    assert run.returncode == 0, run.stderr
    lines = {line.split(":")[0]: line for line in run.stdout.splitlines() if re.match(r"^(x264|vaapi|v4l2m2m):", line)}
    assert list(lines) == ["vaapi", "v4l2m2m", "x264"], run.stdout
    assert lines["x264"].startswith("x264: available"), run.stdout
    for name in ("vaapi", "v4l2m2m"):
        assert re.match(r"^%s: unavailable \(.+\)$" % name, lines[name]), run.stdout
    refused = subprocess.run([binary, "--source", "test", "--encoder", "vaapi"], env=env, capture_output=True,
                             text=True, timeout=CLIENT_TIMEOUT_S)
    reason = lines["vaapi"][len("vaapi: unavailable ("):-1]
    assert refused.returncode == 2 and reason in refused.stderr, (refused.returncode, refused.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="path of nuv-stream-server")
    args = parser.parse_args()
    if os.path.exists("/dev/dri") and any(name.startswith("renderD") for name in os.listdir("/dev/dri")):
        print("skipped: this machine has a DRM render node; the encoder checks expect none")
        return SKIPPED
    if not ready(("ffmpeg", "ffprobe")):
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="nuv-choices-") as work:
        env = host_env(work)
        test_encoders(args.host, env)
        test_second_camera(args.host, env)
        test_format_and_rate(args.host, env, work)
    print("media choice checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
