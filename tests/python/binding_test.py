#!/usr/bin/env python3
"""The Python binding's host contract: the named codes and statuses match the
library's names, no callback comes after dispose(), dispose() inside a
callback returns at once, set_source chooses the capture devices, a failure's
cause is named, and notices arrive with the client's text escaped. Every wait is bounded, so a hang fails in seconds.

    binding_test.py
Needs TCP port 8086 and nuvstream.py importable (NUVSTREAM_LIBRARY may name
the library to load)."""

import errno
import os
import socket
import sys
import tempfile
import threading
import time

import nuvstream

BOUND = 10  # seconds; a working call takes milliseconds


class Failure(Exception):
    pass


class Recorder:
    def __init__(self):
        self.changes = []
        self.arrived = threading.Condition()

    def __call__(self, old, new, code):
        with self.arrived:
            self.changes.append((old, new, code, time.monotonic()))
            self.arrived.notify_all()

    def wait_for(self, status):
        with self.arrived:
            if not self.arrived.wait_for(lambda: any(c[1] == status for c in self.changes), BOUND):
                raise Failure(f"no change to {nuvstream.status_name(status)}: {self.changes}")


def returns_within(what, call):
    """call() on a thread of its own; a hang ends the program with status 1."""
    result = []
    thread = threading.Thread(target=lambda: result.append(call()), daemon=True)
    thread.start()
    thread.join(BOUND)
    if thread.is_alive():
        print(f"binding test: HANG: {what} did not return", file=sys.stderr, flush=True)
        os._exit(1)
    return result[0] if result else None


def check_names():
    for code in nuvstream.Code:
        if nuvstream.error_code_name(code) != code.name:
            raise Failure(f"{code.name} is {nuvstream.error_code_name(code)} to the library")
    for status in nuvstream.Status:
        if nuvstream.status_name(status) != status.name:
            raise Failure(f"{status.name} is {nuvstream.status_name(status)} to the library")


def check_nothing_after_dispose():
    record = Recorder()
    if nuvstream.open(record) != nuvstream.Code.Success:
        raise Failure("open did not return Success")
    record.wait_for(nuvstream.Status.Listening)
    returns_within("dispose", nuvstream.dispose)
    disposed = time.monotonic()
    # The C side forgets the callback: a null one now keeps none.
    if nuvstream.open(None) != nuvstream.Code.Success or nuvstream.close() != nuvstream.Code.Success:
        raise Failure("the fresh server did not open and close")
    late = [c for c in record.changes if c[3] >= disposed]
    if late:
        raise Failure(f"callbacks after dispose returned: {late}")
    nuvstream.dispose()


def check_dispose_inside_callback():
    record = Recorder()
    returned = threading.Event()

    def dispose_on_listening(old, new, code):
        record(old, new, code)
        if new == nuvstream.Status.Listening:
            nuvstream.dispose()
            returned.set()

    if nuvstream.open(dispose_on_listening) != nuvstream.Code.Success:
        raise Failure("open did not return Success")
    if not returned.wait(BOUND):
        print("binding test: HANG: dispose inside the Listening callback", file=sys.stderr, flush=True)
        os._exit(1)
    after = time.monotonic()
    if returns_within("close after dispose", nuvstream.close) != nuvstream.Code.AlreadyClosed:
        raise Failure("the disposed server was not closed")
    time.sleep(0.3)
    late = [c for c in record.changes if c[3] >= after]
    if late:
        raise Failure(f"callbacks after dispose returned: {late}")


def check_set_source():
    """On a machine without a camera: the test devices by choice or as the
    automatic fallback, CameraError with the system's only."""
    if any(name.startswith("video") for name in os.listdir("/dev")):
        print("binding test: set_source skipped: this machine has a camera")
        return
    os.environ.pop("NUV_TEST_DEVICES", None)
    for source, closed_with in ((nuvstream.Source.Test, None), ("auto", None),
                                (nuvstream.Source.System, nuvstream.Code.CameraError)):
        record = Recorder()
        if nuvstream.set_source(source) != nuvstream.Code.Success:
            raise Failure(f"set_source({source!r}) refused")
        if nuvstream.open(record, True, False) != nuvstream.Code.Success:
            raise Failure("open did not return Success")
        if closed_with is None:
            record.wait_for(nuvstream.Status.Listening)
            if nuvstream.set_source("system") != nuvstream.Code.AlreadyOpen:
                raise Failure("set_source while open was not refused")
            nuvstream.close()
        else:
            record.wait_for(nuvstream.Status.Closed)
            if record.changes[-1][2] != closed_with:
                raise Failure(f"{source!r}: closed with {record.changes[-1][2]}, not {closed_with}")
    if nuvstream.set_source("elsewhere") != nuvstream.Code.InvalidParameter or nuvstream.set_source(5) != 104502:
        raise Failure("an unknown source was not refused with InvalidParameter")
    nuvstream.dispose()
    os.environ["NUV_TEST_DEVICES"] = "1"


def check_failure_cause_and_notices():
    """A listen address this machine lacks: 104513 with EADDRNOTAVAIL and the
    address. A second viewer: a busy notice with its escaped User-Agent."""
    record = Recorder()
    nuvstream.set_listen_address("192.0.2.1")  # TEST-NET-1
    if nuvstream.open(record, True, True) != nuvstream.Code.Success:
        raise Failure("open did not return Success")
    record.wait_for(nuvstream.Status.Closed)
    if record.changes[-1][2] != nuvstream.Code.NetworkError:
        raise Failure(f"closed with {record.changes[-1][2]}, not NetworkError")
    cause = nuvstream.failure_cause(nuvstream.Code.NetworkError)
    if cause != (errno.EADDRNOTAVAIL, "192.0.2.1:8086"):
        raise Failure(f"failure_cause: {cause}")
    nuvstream.set_listen_address(None)

    notices = []
    arrived = threading.Event()
    nuvstream.set_notice_callback(lambda kind, address, detail: (notices.append((kind, address, detail)),
                                                                 arrived.set()))
    record = Recorder()
    nuvstream.open(record, True, True)
    record.wait_for(nuvstream.Status.Listening)
    with socket.create_connection(("127.0.0.1", 8086), timeout=BOUND) as served, \
            socket.create_connection(("127.0.0.1", 8086), timeout=BOUND) as second:
        # Only a viewer that set up a session holds the server.
        served.sendall(b"SETUP rtsp://127.0.0.1:8086/trackID=0 RTSP/1.0\r\nCSeq: 1\r\n"
                       b"Transport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n")
        served.recv(4096)
        second.sendall(b"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\x1b[2Jb\r\n\r\n")
        answer = second.recv(4096)
        if not answer.startswith(b"RTSP/1.0 503"):
            raise Failure(f"the second viewer got {answer[:40]!r}")
        if not arrived.wait(BOUND):
            raise Failure("no notice for the refused viewer")
    if notices[0] != (nuvstream.NOTICE_VIEWER_BUSY, "127.0.0.1", "a\\x1b[2Jb"):
        raise Failure(f"notice: {notices[0]}")
    if nuvstream.notice_name(nuvstream.NOTICE_VIEWER_BUSY) != "ViewerBusy":
        raise Failure("notice_name(1) is not ViewerBusy")
    nuvstream.set_notice_callback(None)
    nuvstream.close()
    nuvstream.dispose()


def main():
    with tempfile.TemporaryDirectory() as work:
        os.environ.update(APPDATA=os.path.join(work, "AppData", "Roaming"), NUV_TEST_DEVICES="1")
        try:
            check_names()
            check_nothing_after_dispose()
            check_dispose_inside_callback()
            check_set_source()
            check_failure_cause_and_notices()
        except Failure as failure:
            print(f"binding test: {failure}", file=sys.stderr)
            return 1
    print(f"binding test: passed ({nuvstream.library_path()})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
