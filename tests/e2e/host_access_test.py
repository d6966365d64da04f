#!/usr/bin/env python3
"""End-to-end check of the host's access options with real clients.

Runs nuv-stream-server on the test devices with --user (password from a file
and from NUV_RTSP_PASSWORD) and --listen, and checks that ffmpeg and GStreamer
play with the right password, end with their authentication error with a
wrong one while the server goes on serving, that the log and the host's output
hold neither the password nor a response digest, and that --listen 127.0.0.1
refuses the same port on another local address.

Needs root for a private network namespace with a second local address (the
script re-runs itself under `unshare -n`); exits 77 (skipped) otherwise.
"""
import argparse
import os
import re
import secrets
import socket
import subprocess
import sys
import tempfile
import time

from e2e_host import SECOND_ADDRESS, SKIPPED, START_TIMEOUT_S, Host, ffmpeg, host_env, ready, run_client

# The address lock-out after five failed logins, shortened from 30 s.
LOCKOUT_MS = 1000


def gstreamer(user, password):
    """Decodes 30 video frames and 20 audio frames; returns (exit code, output)."""
    run = run_client(["gst-launch-1.0", "rtspsrc", "location=rtsp://127.0.0.1:8086/", "user-id=" + user,
                      "user-pw=" + password, "protocols=udp", "name=src",
                      "src.", "!", "rtph264depay", "!", "h264parse", "!", "avdec_h264", "!", "fakesink", "num-buffers=30",
                      "src.", "!", "rtpmp4gdepay", "!", "fakesink", "num-buffers=20"])
    return run.returncode, run.stdout + run.stderr


def refused(address):
    try:
        with socket.create_connection((address, 8086), timeout=5):
            return False
    except ConnectionRefusedError:
        return True


def check_no_secrets(texts, password, where):
    """Neither the password nor any digest but the server's own nonces."""
    joined = "\n".join(texts)
    assert password not in joined, "the password appears in " + where
    # The server's nonces, and the fixed ClientChallenge that GStreamer sends in its OPTIONS.
    nonces = set(re.findall(r'nonce="([0-9a-f]{32})"', joined)) | set(re.findall(r"ClientChallenge: (\w+)", joined))
    for digest in re.findall(r"(?<![0-9a-fA-F])(?:[0-9a-fA-F]{64}|[0-9a-fA-F]{32})(?![0-9a-fA-F])", joined):
        assert digest in nonces, "a digest that is no nonce (%s...) appears in %s" % (digest[:6], where)
    assert "response=" not in joined, "a Digest response appears in " + where


def test_missing_password(binary, env):
    env = dict(env)
    env.pop("NUV_RTSP_PASSWORD", None)
    run = subprocess.run([binary, "--source", "test", "--user", "viewer"], env=env, capture_output=True, text=True,
                         timeout=START_TIMEOUT_S)
    assert run.returncode == 2, "exit %d: %s" % (run.returncode, run.stderr)
    assert "--user needs a password" in run.stderr, run.stderr
    # A password without --user would protect nothing: refused, not ignored.
    run = subprocess.run([binary, "--source", "test"], env=dict(env, NUV_RTSP_PASSWORD="forgotten-user"),
                         capture_output=True, text=True, timeout=START_TIMEOUT_S)
    assert run.returncode == 2, "exit %d: %s" % (run.returncode, run.stderr)
    assert "NUV_RTSP_PASSWORD is set but --user is not" in run.stderr, run.stderr


def test_password_file_and_listen(binary, env, work):
    password = "pw-" + secrets.token_hex(8)
    password_file = os.path.join(work, "password")
    with open(password_file, "w") as out:
        out.write(password + "\n")
    os.chmod(password_file, 0o600)
    host = Host(binary, ["--user", "viewer", "--password-file", password_file, "--listen", "127.0.0.1"], env)
    try:
        listening = host.wait_for("listening: ")
        assert listening == "listening: rtsp://127.0.0.1:8086/", listening
        assert refused(SECOND_ADDRESS), "--listen 127.0.0.1 accepted a connection on " + SECOND_ADDRESS

        code, frames, err = ffmpeg("rtsp://viewer:%s@127.0.0.1:8086/" % password)
        assert code == 0 and frames >= 20, "ffmpeg with the password: exit %d, %d frames\n%s" % (code, frames, err)
        code, frames, err = ffmpeg("rtsp://viewer:wrong-%s@127.0.0.1:8086/" % password)
        assert code != 0 and "401 Unauthorized" in err, "ffmpeg with a wrong password: exit %d\n%s" % (code, err)
        code, frames, err = ffmpeg("rtsp://127.0.0.1:8086/")
        assert code != 0 and "401 Unauthorized" in err, "ffmpeg without a password: exit %d\n%s" % (code, err)

        code, out = gstreamer("viewer", "wrong-" + password)
        assert code != 0 and "Unauthorized" in out, "GStreamer with a wrong password: exit %d\n%s" % (code, out)
        # GStreamer's retries locked this address out; the test's lock-out is short.
        time.sleep(LOCKOUT_MS / 1000 + 0.5)
        code, out = gstreamer("viewer", password)
        assert code == 0, "GStreamer with the password after a refused one: exit %d\n%s" % (code, out)
        code, frames, err = ffmpeg("rtsp://viewer:%s@127.0.0.1:8086/" % password)
        assert code == 0 and frames >= 20, "ffmpeg after the refused clients: exit %d, %d frames\n%s" % (
            code, frames, err)
    finally:
        exit_code = host.stop()
    assert exit_code == 0, "host exit %d\n%s" % (exit_code, host.output())
    with open(host.log_path(), errors="replace") as log_file:
        log = log_file.read()
    assert re.search(r"INFO .*authentication failed.*127\.0\.0\.1", log), "no failed attempt logged at info"
    check_no_secrets([log], password, "the log")
    check_no_secrets([host.output()], password, "the host's output")


def test_environment_password_on_every_interface(binary, env):
    password = "env-" + secrets.token_hex(8)
    env = dict(env, NUV_RTSP_PASSWORD=password)
    host = Host(binary, ["--user", "viewer"], env)
    try:
        host.wait_for("listening: ")
        assert not refused(SECOND_ADDRESS), "without --listen the second address is refused"
        code, frames, err = ffmpeg("rtsp://viewer:%s@%s:8086/" % (password, SECOND_ADDRESS))
        assert code == 0 and frames >= 20, "ffmpeg with the password: exit %d, %d frames\n%s" % (code, frames, err)
    finally:
        host.stop()
    check_no_secrets([host.output()], password, "the host's output")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="path of nuv-stream-server")
    args = parser.parse_args()
    if not ready(("ffmpeg", "gst-launch-1.0"), [SECOND_ADDRESS]):
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="nuv-access-") as work:
        env = host_env(work, NUV_TEST_LOCKOUT_MS=str(LOCKOUT_MS))
        test_missing_password(args.host, env)
        test_password_file_and_listen(args.host, env, work)
        test_environment_password_on_every_interface(args.host, env)
    print("host access checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
