#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Opens the nuvstream server and prints every status change until SIGINT or
SIGTERM (or --seconds), then closes it. Exits 1 when the server closed itself
with a failure, as nuv-stream-server does.

    python3 status_example.py [--seconds N] [--no-video] [--no-audio]
"""

import argparse
import os
import signal
import sys
import threading
import time

import nuvstream


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, help="close after this long")
    parser.add_argument("--no-video", action="store_true")
    parser.add_argument("--no-audio", action="store_true")
    args = parser.parse_args()

    done = threading.Event()
    failure = []

    def status_changed(old, new, code):
        ip = nuvstream.get_connected_device_ip()
        client = f" client {ip}" if ip else ""
        print(f"status {nuvstream.status_name(old)} -> {nuvstream.status_name(new)} (code {code}){client}", flush=True)
        if new == nuvstream.CLOSED and code != nuvstream.SUCCESS:
            failure.append(code)
            done.set()

    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda *_: done.set())

    # The library logs only into a folder that exists.
    log = nuvstream.log_file_path()
    if os.environ.get("APPDATA"):
        os.makedirs(os.path.dirname(log), exist_ok=True)
        print(f"log file: {log}", flush=True)

    opened = nuvstream.open(status_changed, not args.no_video, not args.no_audio)
    if opened != nuvstream.SUCCESS:
        print(f"open failed: {nuvstream.error_code_name(opened)} ({opened})", file=sys.stderr)
        return 1
    # Short waits, so the signal handlers run at once.
    deadline = None if args.seconds is None else time.monotonic() + args.seconds
    while not done.wait(0.2):
        if deadline is not None and time.monotonic() >= deadline:
            break
    if not failure:
        nuvstream.close()
    nuvstream.dispose()
    if failure:
        code = failure[0]
        print(f"server closed: {nuvstream.error_code_name(code)} ({code})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
