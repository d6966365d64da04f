#!/usr/bin/env python3
"""Malformed and hostile RTSP clients against one running nuvstream server.
After every hostile client a well-formed client must get its session and
video; nothing may crash, the server must not reach Closed and the log must
not show RunnerFailed. Full run: --count 100; CI short form: --count 12 (one
of each kind).

Exit status 0 when every check holds; the answers each kind got are printed."""

import argparse
import os
import random
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

REQUEST = "{method} " + nuvbench.URL + "{path} RTSP/1.0\r\n{headers}\r\n"


def request(method, headers, path=""):
    return REQUEST.format(method=method, path=path, headers="".join(h + "\r\n" for h in headers)).encode()


def setup_with(transport):
    """OPTIONS and DESCRIBE as a client sends them, then a SETUP of the video
    track with the given Transport; each is sent after the previous answer."""
    return [request("OPTIONS", ["CSeq: 1"]), request("DESCRIBE", ["CSeq: 2", "Accept: application/sdp"]),
            request("SETUP", ["CSeq: 3", "Transport: " + transport], "trackID=1")]


def hostile_cases(seed):
    rng = random.Random(seed)
    return [
        ("no CSeq", request("OPTIONS", [])),
        ("5-byte request", b"OPTIO"),
        ("1 MB request", request("OPTIONS", ["CSeq: 1", "X-Pad: " + "a" * (1 << 20)])),
        ("client_port without digits", setup_with("RTP/AVP/UDP;unicast;client_port=abc-def")),
        ("client_port=70000", setup_with("RTP/AVP/UDP;unicast;client_port=70000-70001")),
        ("binary garbage", bytes(rng.getrandbits(8) for _ in range(4096))),
        ("connects and sends nothing", None),
        ("huge Content-Length", request("OPTIONS", ["CSeq: 1", "Content-Length: 99999999999"])),
        ("negative CSeq and Content-Length", request("OPTIONS", ["CSeq: -7", "Content-Length: -5"])),
        ("NUL bytes in the request", b"OPTIONS \x00\x00 RTSP/1.0\r\nCSeq: \x001\r\n\r\n"),
        ("PLAY without SETUP", request("PLAY", ["CSeq: 1", "Session: 12345", "Range: npt=0.000-"])),
        ("request line without an end", b"DESCRIBE " + b"/" * 3000),
    ]


def read_for(sock, seconds):
    """What the server sends within a while (until it closes)."""
    answer, deadline = b"", time.monotonic() + seconds
    while len(answer) < 65536 and time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        answer += chunk
    return answer


def run_hostile(payload, silent_seconds):
    """Sends the payload (a list: one request after another's answer; None:
    nothing for a while), reads what comes back and closes; returns the status
    lines of the answers."""
    sock = socket.create_connection(("127.0.0.1", nuvbench.PORT), timeout=2.0)
    answer = b""
    try:
        if payload is None:
            time.sleep(silent_seconds)
        for part in payload if isinstance(payload, list) else [payload] if payload else []:
            sock.sendall(part)
            answer += read_for(sock, 0.5)
        answer += read_for(sock, 0.5)
    except OSError:
        pass  # a reset is an answer too
    finally:
        sock.close()
    lines = [line.decode(errors="replace")[9:] for line in answer.split(b"\r\n") if line.startswith(b"RTSP/1.0 ")]
    return ", ".join(lines) or "(no answer)"


def wait_serving(server, timeout=15.0):
    """True once a probe's OPTIONS is answered. A client that set up no
    session leaves the session as it was, so the log's count of sessions does
    not tell when the server is back; an answer does."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and server.alive():
        try:
            with socket.create_connection(("127.0.0.1", nuvbench.PORT), timeout=2.0) as sock:
                sock.sendall(request("OPTIONS", ["CSeq: 1"]))
                if read_for(sock, 1.0).startswith(b"RTSP/1.0 200 "):
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def good_session():
    client = nuvbench.RtspClient()
    try:
        client.handshake()
        client.play()
        packets = client.count_video(1.0)
        client.teardown()
        return packets
    finally:
        client.close()


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "bench"))
    parser.add_argument("--work-dir", default="/tmp/nuv-bench/hostile")
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--silent-seconds", type=float, default=3.0)
    nuvbench.add_clip_option(parser)
    args = parser.parse_args()
    server = nuvbench.Server("nuvstream", args.build_dir, nuvbench.clip_from(args), args.work_dir)
    cases, failures, answers = hostile_cases(1), [], {}
    for index in range(args.count):
        name, payload = cases[index % len(cases)]
        if not wait_serving(server):
            failures.append("server does not accept before '%s'" % name)
            break
        answers.setdefault(name, run_hostile(payload, args.silent_seconds))
        if not wait_serving(server):
            failures.append("server does not accept after '%s'" % name)
            break
        try:
            packets = good_session()
            if packets < 10:
                failures.append("only %d video packets after '%s'" % (packets, name))
        except (nuvbench.RtspError, OSError) as error:
            failures.append("well-formed client failed after '%s': %s" % (name, error))
    alive = server.alive()
    closed = nuvbench.closed_lines(server.output())
    with open(server.log_path(), errors="replace") as log:
        runner_failed = log.read().count("RunnerFailed")
    server.stop()
    for name, first in answers.items():
        print("%-34s -> %s" % (name, first[:60]))
    if not alive:
        failures.append("server died")
    if closed:
        failures.append("server reached Closed: " + closed[0])
    if runner_failed:
        failures.append("RunnerFailed in the log")
    print("%d hostile clients, each followed by a well-formed one; %d problems" % (args.count, len(failures)))
    for failure in failures[:10]:
        print("  " + failure)
    print("PASS" if not failures else "FAIL")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
