#!/usr/bin/env python3
"""With the test devices chosen, the host opens and probes no real device.

Runs nuv-stream-server under an LD_PRELOAD shim that records every open of a
path below /dev/snd or /dev/video (and of /dev, which the camera listing
reads): `--source test` while serving a viewer and `--list-devices --source
test` must record none; `--list-devices --source system` must record some,
which shows the shim sees the calls at all.

    test_devices_test.py --host nuv-stream-server --recorder libnuv_device_open_recorder.so
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from e2e_host import Host, ffmpeg, host_env


def recorded(path):
    if not os.path.exists(path):
        return []
    with open(path) as lines:
        return [line.rstrip("\n") for line in lines]


def run_list(binary, source, env):
    run = subprocess.run([binary, "--list-devices", "--source", source], env=env, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, "--list-devices --source %s: exit %d\n%s%s" % (source, run.returncode, run.stdout,
                                                                               run.stderr)
    return run.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="path of nuv-stream-server")
    parser.add_argument("--recorder", required=True, help="path of the LD_PRELOAD shim")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="nuv-devices-") as work:
        record = os.path.join(work, "opens")
        env = host_env(work, LD_PRELOAD=args.recorder, NUV_DEVICE_OPEN_RECORD=record)
        env.pop("NUV_TEST_DEVICES", None)

        listing = run_list(args.host, "test", env)
        assert "nuvstream Test Camera" in listing, listing
        assert recorded(record) == [], "--list-devices --source test opened %s" % recorded(record)

        host = Host(args.host, ["--source", "test"], env)
        try:
            host.wait_for("listening: ")
            if shutil.which("ffmpeg"):
                code, frames, errors = ffmpeg("rtsp://127.0.0.1:8086/")
                assert code == 0 and frames > 0, "viewer: exit %d, %d frames: %s\n%s" % (code, frames, errors,
                                                                                      host.output())
        finally:
            status = host.stop()
        assert status == 0, "host exited %d:\n%s" % (status, host.output())
        assert recorded(record) == [], "--source test opened %s" % recorded(record)

        run_list(args.host, "system", env)
        assert recorded(record), "the shim saw no device call of --source system: it does not work here"
    print("test devices checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
