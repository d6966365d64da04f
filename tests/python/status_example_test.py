#!/usr/bin/env python3
"""The Python binding against the test devices: the example prints the status
changes while ffmpeg decodes the stream, and closes cleanly on SIGTERM; the
binding keeps its callback alive on its own and reports refusals.

    status_example_test.py <status_example.py>
Needs NUV_TEST_DEVICES=1, TCP port 8086, ffmpeg, and nuvstream.py importable
(NUVSTREAM_LIBRARY may name the library to load)."""

import collections
import gc
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time

import nuvstream

URL = "rtsp://127.0.0.1:8086/"


class Failure(Exception):
    pass


class Example:
    """The example program with its output lines collected as they come."""

    def __init__(self, path, env):
        self.lines = []
        self._queue = queue.Queue()
        self.process = subprocess.Popen([sys.executable, path], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self._queue.put(line.rstrip("\n"))

    def wait_for(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(text in line for line in self.lines):
                return
            try:
                self.lines.append(self._queue.get(timeout=0.2))
            except queue.Empty:
                pass
        raise Failure(f"the example did not print '{text}' within {seconds} s")

    def output(self):
        return "\n".join(self.lines)


def decoded_frames(seconds):
    """Frames per stream that ffmpeg decodes from the server in `seconds`."""
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "udp", "-i", URL,
                             "-t", str(seconds), "-map", "0", "-f", "framemd5", "-"],
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise Failure(f"ffmpeg failed ({result.returncode}): {result.stderr[-2000:]}")
    counts = collections.Counter(line.split(",")[0] for line in result.stdout.splitlines()
                                 if line and not line.startswith("#"))
    return counts


def check_example(path, env):
    example = Example(path, env)
    try:
        example.wait_for("Opening -> Listening (code 100000)")
        counts = decoded_frames(4)
        # About 4 s of 30 fps video and 47 AAC frames a second, less start-up.
        if len(counts) != 2 or min(counts.values()) < 30:
            raise Failure(f"ffmpeg decoded too little: {dict(counts)}")
        example.wait_for("Connected -> Streaming (code 100000) client 127.0.0.1")
        example.process.send_signal(signal.SIGTERM)
        example.wait_for("-> Closed (code 100000)")
        code = example.process.wait(timeout=20)
        if code != 0:
            raise Failure(f"the example exited with {code}")
        print(f"example: decoded {dict(counts)} frames per stream")
    except Failure as failure:
        raise Failure(f"{failure}\n--- example output ---\n{example.output()}") from None
    finally:
        if example.process.poll() is None:
            example.process.kill()
            example.process.wait()


def check_binding():
    changes = []
    arrived = threading.Condition()

    def record(old, new, code):
        with arrived:
            changes.append((old, new, code))
            arrived.notify_all()

    settings = (nuvstream.set_listen_address("localhost"), nuvstream.set_credentials("viewer", None),
                nuvstream.set_tls("/nonexistent/nuvstream.crt", "/nonexistent/nuvstream.key"),
                nuvstream.set_tls(None, None), nuvstream.set_listen_address("127.0.0.1"))
    if settings != (104502, 104502, 104502, nuvstream.SUCCESS, nuvstream.SUCCESS):
        raise Failure(f"settings answered {settings}, not (104502, 104502, 104502, 100000, 100000)")
    # Only the module holds the ctypes callback now; a freed one would crash here.
    if nuvstream.open(lambda *change: record(*change), True, True) != nuvstream.SUCCESS:
        raise Failure("open did not return 100000")
    gc.collect()
    with arrived:
        if not arrived.wait_for(lambda: any(new == nuvstream.LISTENING for _, new, _ in changes), 20):
            raise Failure(f"no change to Listening: {changes}")
    if nuvstream.open(None) != 104500 or nuvstream.set_listen_address(None) != 104500:
        raise Failure("a second open or a setting while open was not refused with 104500")
    if nuvstream.get_connected_device_ip() != "":
        raise Failure("a connected address without a viewer")
    if nuvstream.close() != nuvstream.SUCCESS or nuvstream.close() != 104501:
        raise Failure("close did not return 100000 and then 104501")
    nuvstream.dispose()
    if changes[0] != (nuvstream.CLOSED, nuvstream.OPENING, nuvstream.SUCCESS) or changes[-1][1:] != (
            nuvstream.CLOSED, nuvstream.SUCCESS):
        raise Failure(f"unexpected status changes: {changes}")
    names = (nuvstream.error_code_name(104506), nuvstream.status_name(3), nuvstream.status_name(9))
    if names != ("CameraError", "Streaming", "Unknown"):
        raise Failure(f"unexpected names: {names}")
    if nuvstream.open(None, False, False) != 104502:
        raise Failure("open without a medium was not refused with 104502")
    nuvstream.dispose()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, APPDATA=os.path.join(work, "AppData", "Roaming"), NUV_TEST_DEVICES="1",
                   PYTHONPATH=os.pathsep.join([os.path.dirname(nuvstream.__file__)] +
                                              os.environ.get("PYTHONPATH", "").split(os.pathsep)))
        os.environ.update(APPDATA=env["APPDATA"], NUV_TEST_DEVICES="1")
        try:
            check_binding()
            check_example(sys.argv[1], env)
        except Failure as failure:
            print(f"status example test: {failure}", file=sys.stderr)
            return 1
    print(f"status example test: passed ({nuvstream.library_path()})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
