#!/usr/bin/env python3
"""End-to-end check of the server under password guessing, squatting and log forging.

Runs nuv-stream-server with --user on the test devices in a private network
namespace with several local addresses, and checks that:
- an address that guessed 50 times is locked out, so that even the right
  password is refused from it, while the right user from another address is
  served (PLAY answered) within 2 s;
- a connection without the password that sends OPTIONS every second does not
  keep ffmpeg with the password from playing;
- a request carrying a forged log line, ESC and bare LF bytes leaves none of
  them raw in the log, and 20 s of guessing from a crowd of addresses writes
  at most 1 MB of log while the right user is still served;
- an RR+BYE with the client's address from another port, and a port
  unreachable from a third address quoting the video flow, end no session
  (the silence and refusal limits shortened to 1 s).

--measure runs the same attacks against any build and prints the figures
without judging them. Needs root (exits 77, skipped, otherwise).
"""
import argparse
import os
import re
import secrets
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_host import SECOND_ADDRESS, SKIPPED, Host, digest_authorization, host_env, ready  # noqa: E402

# The crowd's addresses; the right user comes from SECOND_ADDRESS, which no attacker uses.
CROWD = ["10.213.8.%d" % i for i in range(1, 9)]
USER = "viewer"
REALM = "nuvstream"
URL = "rtsp://127.0.0.1:8086/"
SERVED_WITHIN_S = 2.0
FLOOD_S = 20
MAX_FLOOD_LOG_BYTES = 1000000


def authorization(nonce, method, uri, password):
    return digest_authorization(USER, REALM, password, nonce, method, uri)


class Rtsp:
    """One RTSP connection, one request at a time; source: the local address to connect from."""

    def __init__(self, server, source=None, timeout_s=5):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.settimeout(timeout_s)
        if source:
            self.sock.bind((source, 0))
        self.sock.connect((server, 8086))
        self.pending = b""
        self.cseq = 0

    def send(self, raw):
        self.sock.sendall(raw)

    def ask(self, method, url, headers=""):
        self.cseq += 1
        self.send(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (method, url, self.cseq, headers)).encode())
        return self.read()

    def read(self):
        """(status, head) of the next answer; (0, "") when the server closed."""
        try:
            while b"\r\n\r\n" not in self.pending:
                chunk = self.sock.recv(4096)
                if not chunk:
                    return 0, ""
                self.pending += chunk
        except (ConnectionResetError, socket.timeout):
            return 0, ""
        head, _, rest = self.pending.partition(b"\r\n\r\n")
        text = head.decode(errors="replace")
        length = re.search(r"(?im)^content-length:\s*(\d+)", text)
        body_length = int(length.group(1)) if length else 0
        while len(rest) < body_length:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            rest += chunk
        self.pending = rest[body_length:]
        status = int(text.split(" ", 2)[1]) if text.startswith("RTSP/1.0 ") else 0
        return status, text

    def close(self):
        self.sock.close()


def nonce_of(head):
    found = re.search(r'nonce="([0-9a-f]+)"', head)
    return found.group(1) if found else None


def guess(source, password):
    """One login from source with DESCRIBE: 'accepted', 'refused' (checked), 'locked' (no challenge) or 'closed'."""
    try:
        client = Rtsp("127.0.0.1", source)
    except OSError:
        return "closed"
    try:
        status, head = client.ask("DESCRIBE", URL)
        nonce = nonce_of(head)
        if status == 401 and not nonce:
            return "locked"
        if status != 401:
            return "closed"
        status, head = client.ask("DESCRIBE", URL, authorization(nonce, "DESCRIBE", URL, password))
        if status == 200:
            return "accepted"
        return "refused" if status == 401 else "closed"
    finally:
        client.close()


def time_to_play(server, password):
    """Seconds from connecting to the PLAY answer of a whole login and set-up, or None when refused."""
    start = time.monotonic()
    client = Rtsp(server)
    try:
        status, head = client.ask("DESCRIBE", "rtsp://%s:8086/" % server)
        nonce = nonce_of(head)
        if status != 401 or not nonce:
            return None
        base = "rtsp://%s:8086/" % server
        auth = lambda method, uri: authorization(nonce, method, uri, password)  # noqa: E731
        if client.ask("DESCRIBE", base, auth("DESCRIBE", base))[0] != 200:
            return None
        for track, port in ((0, 5000), (1, 5002)):
            uri = base + "trackID=%d" % track
            transport = "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n" % (port, port + 1)
            if client.ask("SETUP", uri, transport + auth("SETUP", uri))[0] != 200:
                return None
        if client.ask("PLAY", base, "Session: x\r\n" + auth("PLAY", base))[0] != 200:
            return None
        elapsed = time.monotonic() - start
        client.ask("TEARDOWN", base, auth("TEARDOWN", base))
        return elapsed
    finally:
        client.close()


def log_size(host):
    return os.path.getsize(host.log_path())


def start_host(binary, env, password, extra=None):
    host = Host(binary, ["--user", USER] + (extra or []), dict(env, NUV_RTSP_PASSWORD=password))
    host.wait_for("listening: ")
    return host


def stop_cleanly(host, measure):
    """Stops the host; it must end with 0 (a sanitizer's report ends it otherwise)."""
    code = host.stop()
    if not measure:
        assert code == 0, "host exit %d\n%s" % (code, host.output()[-4000:])


def wait_until_served(server, password, timeout_s=30):
    """The server between sessions refuses briefly: the first served login after timeout_s at most."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        try:
            served = time_to_play(server, password)
            if served is not None:
                return served
        except OSError:
            pass
        time.sleep(0.1)
    return None


def test_lockout(binary, env, measure):
    password = "pw-" + secrets.token_hex(8)
    host = start_host(binary, env, password)
    try:
        wait_until_served(SECOND_ADDRESS, password)
        results = {}
        right_user = []
        start = time.monotonic()
        for attempt in range(50):
            outcome = guess("127.0.0.1", "guess-%d" % attempt)
            results[outcome] = results.get(outcome, 0) + 1
            if attempt == 10:
                right_user.append(time_to_play(SECOND_ADDRESS, password))
        guessing_s = time.monotonic() - start
        after = guess("127.0.0.1", password)
        print("one address, 50 guesses in %.2f s: %s; then the right password: %s; right user from another "
              "address served in %s s" % (guessing_s, results, after, right_user))
        if measure:
            return
        assert results.get("refused", 0) == 5, "checked guesses: %s" % results
        assert results.get("locked", 0) == 45, "guesses refused unchecked: %s" % results
        assert after == "locked", "the right password from a locked-out address: %s" % after
        assert right_user[0] is not None and right_user[0] < SERVED_WITHIN_S, "right user: %s" % right_user
    finally:
        stop_cleanly(host, measure)
    with open(host.log_path(), errors="replace") as log_file:
        log = log_file.read()
    assert "locked out for 30 s after 5 failed logins" in log, "no lock-out line in the log"


def test_squatter(binary, env):
    password = "pw-" + secrets.token_hex(8)
    host = start_host(binary, env, password)
    try:
        squatter = Rtsp("127.0.0.1")
        answers = []
        stop = threading.Event()

        def squat():
            while not stop.is_set():
                try:
                    answers.append(squatter.ask("OPTIONS", URL)[0])
                except OSError:
                    answers.append(0)  # closed by the server
                    return
                stop.wait(1.0)

        thread = threading.Thread(target=squat, daemon=True)
        thread.start()
        time.sleep(0.5)
        start = time.monotonic()
        run = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "udp",
                              "-i", "rtsp://%s:%s@127.0.0.1:8086/" % (USER, password), "-t", "2", "-f", "framemd5",
                              "-"], capture_output=True, text=True, errors="replace", timeout=60)
        played_s = time.monotonic() - start
        stop.set()
        thread.join(timeout=5)
        squatter.close()
    finally:
        stop_cleanly(host, False)
    frames = sum(1 for line in run.stdout.splitlines() if line.startswith("0,"))
    print("ffmpeg with the password beside a squatter: exit %d, %d frames in %.1f s; squatter's answers %s" % (
        run.returncode, frames, played_s, answers))
    assert run.returncode == 0 and frames >= 20, run.stderr
    assert played_s < 10, "ffmpeg took %.1f s" % played_s
    assert 503 in answers or 0 in answers, "the squatter was never refused: %s" % answers


def flood(sources, until, counts):
    """Guesses from each source in turn, pipelined, until the time is up."""
    attempt = 0
    while time.monotonic() < until:
        source = sources[attempt % len(sources)]
        attempt += 1
        try:
            client = Rtsp("127.0.0.1", source, timeout_s=3)
            request = ("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\n" % URL +
                       authorization("0" * 32, "DESCRIBE", URL, "x") + "\r\n")
            client.send(request.encode() * 5)
            while client.read()[0] != 0:
                counts[0] += 1
            client.close()
        except OSError:
            counts[1] += 1


def test_log(binary, env, measure):
    password = "pw-" + secrets.token_hex(8)
    host = start_host(binary, env, password)
    try:
        forger = Rtsp("127.0.0.1", CROWD[0])
        forged = ("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\x1b[31mred\nX-Injected: yes\r\n"
                  "X-Line: 1\n2027-01-01 00:00:00.000 INFO  [1] [Forged@1] forged record\r\n\r\n")
        forger.send(forged.encode())
        forger.read()
        forger.close()
        before = log_size(host)
        counts = [0, 0]
        until = time.monotonic() + FLOOD_S
        threads = [threading.Thread(target=flood, args=(CROWD[i::4], until, counts), daemon=True) for i in range(4)]
        for thread in threads:
            thread.start()
        time.sleep(FLOOD_S / 2)
        during = time_to_play(SECOND_ADDRESS, password)
        for thread in threads:
            thread.join(timeout=FLOOD_S + 10)
        grown = log_size(host) - before
    finally:
        stop_cleanly(host, measure)
    print("%d s of guessing from %d addresses: %d answers, %d failed connects; log grew %d bytes; right user "
          "served in %s s during it" % (FLOOD_S, len(CROWD), counts[0], counts[1], grown, during))
    if measure:
        return
    with open(host.log_path(), "rb") as log_file:
        log = log_file.read()
    assert b"\x1b" not in log, "an ESC byte reached the log"
    assert not re.search(rb"(?m)^X-Injected", log), "a bare LF started a line of its own in the log"
    assert not re.search(rb"(?m)^2027-01-01 00:00:00.000 INFO  \[1\] \[Forged", log), "a forged record in the log"
    assert b"\\x1b[31mred\\nX-Injected" in log, "the escaped request is not in the log"
    assert grown <= MAX_FLOOD_LOG_BYTES, "the log grew %d bytes" % grown
    assert during is not None and during < SERVED_WITHIN_S, "right user during the flood: %s" % during


def udp_pair():
    """Two UDP sockets on 127.0.0.1 ports p and p + 1."""
    while True:
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind(("127.0.0.1", 0))
        rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            rtcp.bind(("127.0.0.1", rtp.getsockname()[1] + 1))
            return rtp, rtcp
        except OSError:
            rtp.close()
            rtcp.close()


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def forged_port_unreachable(server_port, client_port):
    """ICMP port unreachable quoting a datagram 127.0.0.1:server_port -> 127.0.0.1:client_port."""
    loopback = socket.inet_aton("127.0.0.1")
    inner = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + 8 + 12, 1, 0, 64, socket.IPPROTO_UDP, 0, loopback, loopback)
    inner = inner[:10] + struct.pack("!H", checksum(inner)) + inner[12:]
    quoted = inner + struct.pack("!HHHH", server_port, client_port, 8 + 12, 0)
    header = struct.pack("!BBHI", 3, 3, 0, 0)
    return struct.pack("!BBHI", 3, 3, checksum(header + quoted), 0) + quoted


def receiving(sock, within_s=1.0):
    """True when RTP arrives on sock within within_s (after what was queued is dropped)."""
    sock.setblocking(False)
    try:
        while True:
            sock.recv(2048)
    except BlockingIOError:
        pass
    sock.settimeout(within_s)
    try:
        return len(sock.recv(2048)) > 0
    except socket.timeout:
        return False


def test_spoofing(binary, env, measure):
    host = Host(binary, [], dict(env, NUV_TEST_RTCP_SILENCE_MS="1000", NUV_TEST_REFUSED_MEDIA_MS="1000"))
    sockets = []
    try:
        host.wait_for("listening: ")
        audio_rtp, audio_rtcp = udp_pair()
        video_rtp, video_rtcp = udp_pair()
        sockets = [audio_rtp, audio_rtcp, video_rtp, video_rtcp]
        client = Rtsp("127.0.0.1")
        server_ports = []
        for track, rtp in ((0, audio_rtp), (1, video_rtp)):
            port = rtp.getsockname()[1]
            status, head = client.ask("SETUP", URL + "trackID=%d" % track,
                                      "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n" % (port, port + 1))
            assert status == 200, head
            server_ports.append(int(re.search(r"server_port=(\d+)", head).group(1)))
        assert client.ask("PLAY", URL)[0] == 200
        assert receiving(video_rtp, 5), "no video before the attack"
        # An RR and a BYE about no SSRC of ours, from the client's address and a port it never named.
        spoofer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        spoofer.bind(("127.0.0.1", 0))
        report = struct.pack("!BBHI", 0x80, 201, 1, 0x1234) + struct.pack("!BBHI", 0x81, 203, 1, 0x1234)
        for port in server_ports:
            spoofer.sendto(report, ("127.0.0.1", port))
            spoofer.sendto(report, ("127.0.0.1", port + 1))
        spoofer.close()
        # A port unreachable for the video flow, from a third address, as long as the limits twice over.
        icmp = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
        icmp.bind((CROWD[1], 0))
        forged = forged_port_unreachable(server_ports[1], video_rtp.getsockname()[1])
        until = time.monotonic() + 2.5
        while time.monotonic() < until:
            icmp.sendto(forged, ("127.0.0.1", 0))
            time.sleep(0.1)
        icmp.close()
        still_video = receiving(video_rtp, 2)
        still_answered = client.ask("OPTIONS", URL)[0] == 200
        client.close()
    finally:
        for sock in sockets:
            sock.close()
        stop_cleanly(host, measure)
    with open(host.log_path(), errors="replace") as log_file:
        ended = [line for line in log_file if "ending the session" in line]
    print("after a spoofed RR+BYE and 2.5 s of forged port unreachables: video %s, RTSP answered %s, end lines %s" % (
        still_video, still_answered, [line.split("] ", 2)[-1].strip() for line in ended]))
    if measure:
        return
    assert still_video and still_answered and not ended, "a spoofed packet ended the session"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="path of nuv-stream-server")
    parser.add_argument("--measure", action="store_true", help="print the figures, judge nothing")
    args = parser.parse_args()
    if not ready(addresses=[SECOND_ADDRESS] + CROWD):
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="nuv-security-") as work:
        env = host_env(work)
        env.pop("NUV_RTSP_PASSWORD", None)
        test_lockout(args.host, env, args.measure)
        if not args.measure:
            test_squatter(args.host, env)
        test_log(args.host, env, args.measure)
        test_spoofing(args.host, env, args.measure)
    print("security checks passed" if not args.measure else "measured")
    return 0


if __name__ == "__main__":
    sys.exit(main())
