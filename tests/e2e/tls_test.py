#!/usr/bin/env python3
"""End-to-end check of RTSPS (--tls-cert/--tls-key) with real clients.

Makes a certificate with --make-certificate and reads it back with Python's
TLS library, checks that unusable files end the host with exit status 2, then
serves RTSPS with Digest on the test devices and checks: ffmpeg (rtsps://) and
GStreamer's rtspsrc (the certificate as its TLS database) decode video and
audio; a capture on the loopback holds no RTSP text and no RTP header in the
clear; Digest, the login throttle and the 461 of a UDP SETUP over TLS; a plain-RTSP client, a
handshake cut in the middle, and 100 bad handshakes while one viewer plays,
whose packet rate stays as it was; the failures are logged, rate-limited.

Needs root for a private network namespace and a packet socket (the script
re-runs itself under `unshare -n`); exits 77 (skipped) otherwise.
"""
import argparse
import hashlib
import os
import re
import secrets
import socket
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_host import SKIPPED, Host, digest_authorization, host_env, ready, run_client  # noqa: E402

PORT = 8086
USER = "viewer"
REALM = "nuvstream"
# Short, so the cut handshake ends soon; long enough for two loaded cores under a sanitizer.
HANDSHAKE_MS = 1500
# The address lock-out after five failed logins, shortened from 30 s.
LOCKOUT_MS = 1000


class RtspsClient:
    """A minimal RTSP client over TLS that trusts the given CA file."""

    def __init__(self, ca_file, maximum_version=None, address="127.0.0.1", name="localhost"):
        context = ssl.create_default_context(cafile=ca_file)
        if maximum_version is not None:
            context.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
            context.maximum_version = maximum_version
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
        raw = socket.create_connection((address, PORT), timeout=10)
        self.sock = context.wrap_socket(raw, server_hostname=name)
        self.buffer = b""
        self.cseq = 0
        self.nonce = None

    def close(self):
        self.sock.close()

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("the server closed the connection")
        self.buffer += data

    def read_answer(self):
        """The next answer (status code, head, body), skipping interleaved frames."""
        while True:
            while self.buffer.startswith(b"$"):
                while len(self.buffer) < 4:
                    self._fill()
                length = struct.unpack("!H", self.buffer[2:4])[0]
                while len(self.buffer) < 4 + length:
                    self._fill()
                self.buffer = self.buffer[4 + length:]
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0 and not self.buffer.startswith(b"$"):
                head = self.buffer[:end].decode("latin-1")
                match = re.search(r"(?im)^content-length:\s*(\d+)", head)
                length = int(match.group(1)) if match else 0
                while len(self.buffer) < end + 4 + length:
                    self._fill()
                body = self.buffer[end + 4:end + 4 + length].decode("latin-1")
                self.buffer = self.buffer[end + 4 + length:]
                return int(head.split(" ", 2)[1]), head, body
            self._fill()

    def request(self, method, url, headers="", password=None):
        """Sends one request (with Digest once a nonce is known) and reads its answer."""
        self.cseq += 1
        auth = ""
        if password is not None and self.nonce is not None:
            auth = digest_authorization(USER, REALM, password, self.nonce, method, url, "SHA-256")
        text = "%s %s RTSP/1.0\r\nCSeq: %d\r\n%s%s\r\n" % (method, url, self.cseq, auth, headers)
        self.sock.sendall(text.encode())
        code, head, body = self.read_answer()
        match = re.search(r'nonce="([0-9a-f]+)"', head)
        if match:
            self.nonce = match.group(1)
        return code, head, body

    def authorized(self, method, url, headers, password):
        code, head, body = self.request(method, url, headers, password)
        if code == 401:
            code, head, body = self.request(method, url, headers, password)
        return code, head, body

    def play_interleaved(self, password):
        """Sets both tracks up over the connection and sends PLAY; returns the video SSRC."""
        base = "rtsp://127.0.0.1:%d/" % PORT
        code, _, _ = self.authorized("DESCRIBE", base, "Accept: application/sdp\r\n", password)
        assert code == 200, "DESCRIBE over TLS: %d" % code
        ssrc = None
        for track, channels in ((0, "0-1"), (1, "2-3")):
            code, head, _ = self.authorized("SETUP", base + "trackID=%d" % track,
                                            "Transport: RTP/AVP/TCP;unicast;interleaved=%s\r\n" % channels, password)
            assert code == 200, "interleaved SETUP over TLS: %d\n%s" % (code, head)
            if track == 1:
                ssrc = int(re.search(r"ssrc=(\w+)", head).group(1))
        code, _, _ = self.authorized("PLAY", base, "Session: %s\r\n" % self.session(head), password)
        assert code == 200, "PLAY over TLS: %d" % code
        return ssrc

    @staticmethod
    def session(head):
        return re.search(r"(?im)^session:\s*([^;\r\n]+)", head).group(1)

    def count_packets(self, seconds):
        """RTP packets per whole second on the interleaved channels, for `seconds` seconds."""
        counts = [0] * seconds
        start = time.monotonic()
        while True:
            elapsed = time.monotonic() - start
            if elapsed >= seconds:
                return counts
            while len(self.buffer) >= 4 and self.buffer.startswith(b"$"):
                length = struct.unpack("!H", self.buffer[2:4])[0]
                if len(self.buffer) < 4 + length:
                    break
                if self.buffer[1] in (0, 2):
                    counts[int(elapsed)] += 1
                self.buffer = self.buffer[4 + length:]
            self._fill()


class LoopbackCapture:
    """The TCP payloads that cross the loopback on port 8086, from a packet socket."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.bind(("lo", 0))
        self.sock.settimeout(0.2)
        self.payloads = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                frame, address = self.sock.recvfrom(70000)
            except socket.timeout:
                continue
            if address[2] == socket.PACKET_OUTGOING:
                continue  # the loopback shows each packet twice
            ip = frame[14:]
            if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 6:
                continue
            tcp = ip[(ip[0] & 0x0F) * 4:]
            ports = struct.unpack("!HH", tcp[:4])
            if PORT in ports:
                self.payloads.append(tcp[(tcp[12] >> 4) * 4:])

    def stop(self):
        self.running = False
        self.thread.join()
        self.sock.close()
        return b"".join(self.payloads)


def check_no_clear_text(captured, ssrc):
    assert len(captured) > 200000, "the capture saw only %d bytes" % len(captured)
    for text in (b"RTSP/1.0", b"CSeq", b"m=video", b"Transport:", b"interleaved="):
        assert text not in captured, "%r crossed the loopback in the clear" % text
    # An RTP fixed header: version 2, then the SSRC at byte 8 of it.
    header = re.compile(re.escape(struct.pack("!I", ssrc)))
    for match in header.finditer(captured):
        at = match.start() - 8
        assert not (at >= 0 and captured[at] >> 6 == 2), "an RTP header of SSRC %08X in the clear" % ssrc


def test_make_certificate(binary, work):
    folder = os.path.join(work, "tls")
    run = subprocess.run([binary, "--make-certificate", folder], capture_output=True, text=True, timeout=30)
    assert run.returncode == 0, "exit %d: %s" % (run.returncode, run.stderr)
    fingerprint = re.search(r"SHA-256 fingerprint: ([0-9A-F:]{95})", run.stdout).group(1)
    certificate = os.path.join(folder, "nuvstream.crt")
    key = os.path.join(folder, "nuvstream.key")
    assert stat.S_IMODE(os.stat(key).st_mode) == 0o600, oct(os.stat(key).st_mode)
    # Read back with the TLS library: the pair loads, the fingerprint is the DER's SHA-256.
    ssl.create_default_context(ssl.Purpose.CLIENT_AUTH).load_cert_chain(certificate, key)
    with open(certificate) as pem:
        der = ssl.PEM_cert_to_DER_cert(pem.read())
    assert hashlib.sha256(der).hexdigest().upper() == fingerprint.replace(":", ""), fingerprint
    again = subprocess.run([binary, "--make-certificate", folder], capture_output=True, text=True, timeout=30)
    assert again.returncode == 1 and "not replaced" in again.stderr, again.stderr
    return certificate, key, fingerprint


def test_unusable_files_exit_2(binary, env, certificate, key, work):
    other = os.path.join(work, "other")
    subprocess.run([binary, "--make-certificate", other], capture_output=True, check=True, timeout=30)
    cases = [
        ([certificate, os.path.join(work, "missing.key")], "cannot read %s/missing.key" % work),
        ([certificate, os.path.join(other, "nuvstream.key")], "does not belong to the certificate"),
        ([key, key], "no PEM certificate in " + key),
    ]
    for (cert_path, key_path), expected in cases:
        run = subprocess.run([binary, "--source", "test", "--tls-cert", cert_path, "--tls-key", key_path], env=env,
                             capture_output=True, text=True, timeout=30)
        assert run.returncode == 2 and expected in run.stderr, "exit %d: %s" % (run.returncode, run.stderr)


def test_clients_decode(certificate, password):
    capture = LoopbackCapture()
    run = run_client(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                      "-i", "rtsps://%s:%s@localhost:%d/" % (USER, password, PORT), "-t", "3",
                      "-f", "framemd5", "-"])
    captured = capture.stop()
    video = sum(1 for line in run.stdout.splitlines() if line.startswith("0,"))
    audio = sum(1 for line in run.stdout.splitlines() if line.startswith("1,"))
    assert run.returncode == 0 and video >= 60 and audio >= 60, "ffmpeg rtsps: exit %d, %d video, %d audio\n%s" % (
        run.returncode, video, audio, run.stderr)
    # The SSRC of the video track, asked over TLS like any client would.
    client = RtspsClient(certificate)
    code, head, _ = client.authorized("SETUP", "rtsp://127.0.0.1:%d/trackID=1" % PORT,
                                      "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n", password)
    client.close()
    assert code == 200, head
    check_no_clear_text(captured, int(re.search(r"ssrc=(\w+)", head).group(1)))

    viewer = run_client([os.environ["NUV_TLS_VIEWER"], "rtsps://%s:%s@localhost:%d/" % (USER, password, PORT),
                         certificate, "60", "40", "60"])
    assert viewer.returncode == 0 and "video 60 audio 40" in viewer.stdout, "GStreamer rtsps: exit %d\n%s%s" % (
        viewer.returncode, viewer.stdout, viewer.stderr)


def test_digest_and_transports(certificate, password):
    client = RtspsClient(certificate)
    assert client.sock.version() in ("TLSv1.2", "TLSv1.3"), client.sock.version()
    code, _, _ = client.request("OPTIONS", "*")
    assert code == 200, "OPTIONS over TLS: %d" % code
    url = "rtsp://127.0.0.1:%d/" % PORT
    code, head, _ = client.request("DESCRIBE", url)
    assert code == 401 and "algorithm=SHA-256" in head, "DESCRIBE without credentials: %d" % code
    code, _, _ = client.request("DESCRIBE", url, password="wrong-" + password)
    assert code == 401, "DESCRIBE with a wrong password: %d" % code
    code, _, body = client.request("DESCRIBE", url, password=password)
    assert code == 200 and "m=video" in body, "DESCRIBE with the password: %d" % code
    for transport in ("RTP/AVP;unicast;client_port=5000-5001", "RTP/AVP/UDP;unicast;client_port=5002-5003"):
        code, _, _ = client.request("SETUP", url + "trackID=0", "Transport: %s\r\n" % transport, password)
        assert code == 461, "UDP SETUP over TLS: %d" % code
    code, _, _ = client.request("SETUP", url + "trackID=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n",
                                password)
    assert code == 200, "interleaved SETUP over TLS: %d" % code
    client.close()
    try:
        RtspsClient(certificate, maximum_version=ssl.TLSVersion.TLSv1_1).close()
        completed = True
    except (ssl.SSLError, ConnectionError):
        completed = False
    assert not completed, "a TLS 1.1 client completed its handshake"


def test_ipv6_address_in_the_certificate(certificate):
    """Over IPv6, checked against the address the certificate names (::1 where the loopback has it)."""
    try:
        socket.create_connection(("::1", PORT), timeout=5).close()
    except OSError:
        print("IPv6 check skipped: no ::1 here")
        return
    client = RtspsClient(certificate, address="::1", name="::1")
    code, _, _ = client.request("OPTIONS", "*")
    client.close()
    assert code == 200, "OPTIONS over TLS on IPv6: %d" % code


def plain_rtsp_client():
    """Sends a plain OPTIONS; returns what came back before the server closed."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=10) as plain:
        plain.sendall(b"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")
        received = b""
        try:
            while True:
                data = plain.recv(4096)
                if not data:
                    break
                received += data
        except ConnectionResetError:
            pass
        return received


def test_refused_connections(certificate, password):
    assert b"RTSP/1.0" not in plain_rtsp_client(), "a plain client on the TLS port got an RTSP answer"
    # Half a ClientHello, then nothing: closed once the handshake's time is up.
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", PORT), timeout=30) as cut:
        cut.sendall(bytes([22, 3, 1, 1, 0, 1, 0, 0, 252, 3, 3]) + os.urandom(40))
        try:
            answer = cut.recv(4096)
        except ConnectionResetError:
            answer = b""
    waited = time.monotonic() - started
    assert answer == b"", "a cut handshake got %r" % answer[:40]
    assert HANDSHAKE_MS / 1000 * 0.9 <= waited < HANDSHAKE_MS / 1000 + 10, (
        "the cut handshake was closed after %.1f s" % waited)
    # A connection that never starts its handshake holds up no one: the next
    # client is served long before the silent one's deadline.
    with socket.create_connection(("127.0.0.1", PORT), timeout=30):
        started = time.monotonic()
        client = RtspsClient(certificate)
        assert client.request("OPTIONS", "*")[0] == 200
        client.close()
        waited = time.monotonic() - started
    assert waited < HANDSHAKE_MS / 1000 * 0.66, "a silent connection held the next client for %.2f s" % waited
    # A burst before any session: each goes through the handshake and fails at once.
    for _ in range(20):
        plain_rtsp_client()
    client = RtspsClient(certificate)
    assert client.request("OPTIONS", "*")[0] == 200, "the server serves no TLS client after the refused ones"
    client.close()


def bad_handshake(kind):
    """Plain RTSP, a cut ClientHello, random bytes, or a bare connect; closed at once."""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=5) as peer:
            if kind == 0:
                peer.sendall(b"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")
            elif kind == 1:
                peer.sendall(bytes([22, 3, 1, 0, 200, 1]) + os.urandom(50))
            elif kind == 2:
                peer.sendall(os.urandom(300))
    except OSError:
        pass


def test_bad_handshakes_leave_the_viewer_alone(certificate, password):
    viewer = RtspsClient(certificate)
    viewer.sock.settimeout(10)
    viewer.play_interleaved(password)
    viewer.count_packets(2)  # past the start
    before = viewer.count_packets(3)
    # 100 in all, from 10 threads, spread over about three seconds.
    def attack(first):
        for i in range(first, 100, 10):
            bad_handshake(i % 4)
            time.sleep(0.3)
    attackers = [threading.Thread(target=attack, args=(first,)) for first in range(10)]
    for attacker in attackers:
        attacker.start()
    during = viewer.count_packets(3)
    for attacker in attackers:
        attacker.join()
    # While the session is held, newcomers are closed without a word: a
    # refusal could only go out in plain text.
    assert plain_rtsp_client() == b"", "a newcomer got an answer in plain text while a viewer played"
    try:
        RtspsClient(certificate).close()
        second_viewer_served = True
    except (ssl.SSLError, ConnectionError):
        second_viewer_served = False
    assert not second_viewer_served, "a second TLS viewer completed its handshake while one played"
    viewer.close()
    rate_before = sum(before) / len(before)
    rate_during = sum(during) / len(during)
    assert rate_before > 100, "the viewer got %.0f packets/s" % rate_before
    assert rate_during >= 0.9 * rate_before, "packet rate %.0f/s before, %.0f/s during the bad handshakes" % (
        rate_before, rate_during)
    return rate_before, rate_during


def test_second_asker_closed_when_the_first_takes_the_session(host, certificate, password):
    first = RtspsClient(certificate)
    second = RtspsClient(certificate)
    assert second.request("OPTIONS", "*")[0] == 200
    first.play_interleaved(password)
    try:
        second.request("OPTIONS", "*")
        answered = True
    except (ConnectionError, ssl.SSLError, OSError):
        answered = False
    second.close()
    first.close()
    assert not answered, "the connection that lost the session was still answered"
    line = host.wait_for("viewer 127.0.0.1 refused", timeout_s=10)
    assert "503" not in line and "closed unanswered" in line, "the host's line says otherwise: " + line


def test_login_throttle_inside_tls(certificate, password):
    url = "rtsp://127.0.0.1:%d/" % PORT
    guesser = RtspsClient(certificate)
    guesser.request("DESCRIBE", url)  # the nonce
    try:
        for _ in range(5):
            assert guesser.request("DESCRIBE", url, password="guess-" + secrets.token_hex(4))[0] == 401
    except ConnectionError:
        pass  # the fifth wrong answer ends the connection
    guesser.close()
    locked = RtspsClient(certificate)
    code, head, _ = locked.request("DESCRIBE", url)
    locked.close()
    assert code == 401 and "WWW-Authenticate" not in head, "no lock-out over TLS: %d\n%s" % (code, head)
    time.sleep(LOCKOUT_MS / 1000 + 0.5)
    client = RtspsClient(certificate)
    code, _, _ = client.authorized("DESCRIBE", url, "", password)
    client.close()
    assert code == 200, "DESCRIBE after the lock-out: %d" % code


def check_log(log_path, fingerprint):
    with open(log_path, errors="replace") as log_file:
        log = log_file.read()
    assert "RTSPS on; certificate SHA-256 fingerprint " + fingerprint in log
    assert re.search(r"RTSP client 127\.0\.0\.1 locked out for \d+ s after 5 failed logins", log), "no lock-out logged"
    failures = re.findall(r"TLS handshake with 127\.0\.0\.1:\d+ failed: (.*)", log)
    assert failures, "no failed handshake was logged"
    assert any("no complete handshake within %d ms" % HANDSHAKE_MS in line for line in failures), failures
    # 21 plain clients within a few seconds: rate-limited, with the count of those left out.
    assert len(failures) < 15, "%d handshake failure lines" % len(failures)
    assert any("more since the last line" in line for line in failures), failures
    handshakes = [int(ms) for ms in re.findall(r"TLS handshake with [\d.:]+ done in (\d+) ms", log)]
    assert handshakes, "no completed handshake was logged"
    return handshakes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="path of nuv-stream-server")
    parser.add_argument("--viewer", required=True, help="path of nuv-tls-viewer")
    args = parser.parse_args()
    if not ready():
        return SKIPPED
    os.environ["NUV_TLS_VIEWER"] = args.viewer
    with tempfile.TemporaryDirectory(prefix="nuv-tls-") as work:
        env = host_env(work, NUV_TEST_TLS_HANDSHAKE_MS=str(HANDSHAKE_MS), NUV_TEST_LOCKOUT_MS=str(LOCKOUT_MS))
        certificate, key, fingerprint = test_make_certificate(args.host, work)
        test_unusable_files_exit_2(args.host, env, certificate, key, work)
        password = "pw-" + secrets.token_hex(8)
        host = Host(args.host, ["--tls-cert", certificate, "--tls-key", key, "--user", USER],
                    dict(env, NUV_RTSP_PASSWORD=password))
        try:
            printed = host.wait_for("RTSPS on: ")
            assert printed.endswith("SHA-256 fingerprint " + fingerprint), printed
            listening = host.wait_for("listening: ")
            assert listening.startswith("listening: rtsps://"), listening
            test_digest_and_transports(certificate, password)
            test_refused_connections(certificate, password)
            test_ipv6_address_in_the_certificate(certificate)
            test_clients_decode(certificate, password)
            rates = test_bad_handshakes_leave_the_viewer_alone(certificate, password)
            test_second_asker_closed_when_the_first_takes_the_session(host, certificate, password)
            test_login_throttle_inside_tls(certificate, password)
        finally:
            exit_code = host.stop()
        assert exit_code == 0, "host exit %d\n%s" % (exit_code, host.output())
        handshakes = check_log(host.log_path(), fingerprint)
    print("handshakes took %s ms; viewer %.0f packets/s before and %.0f/s during 100 bad handshakes" % (
        sorted(handshakes), rates[0], rates[1]))
    print("RTSPS checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
