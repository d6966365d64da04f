"""The benchmarks' scripted RTSP client: RTSP/1.0 over TCP with RTP over UDP,
time-stamping the PLAY answer and the first video packets with the kernel's
receive times, and the capture -> send latency worked out from them."""

import math
import select
import socket
import struct
import time

PORT = 8086
URL = "rtsp://127.0.0.1:%d/" % PORT
FPS = 30


class RtspError(Exception):
    pass


class RtspClient:
    """A plain RTSP/1.0 client over TCP with RTP over UDP."""

    def __init__(self, url=URL, timeout=5.0):
        self.url = url
        self.timeout = timeout
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
        self.cseq = 0
        self.session = None
        self.buffer = b""
        self.rtp = {}
        self.play_sent = None

    def close(self):
        self.sock.close()
        for pair in self.rtp.values():
            for udp in pair:
                udp.close()

    def request(self, method, url, headers=()):
        self.cseq += 1
        lines = ["%s %s RTSP/1.0" % (method, url), "CSeq: %d" % self.cseq]
        lines += list(headers)
        if self.session:
            lines.append("Session: %s" % self.session)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        return self.read_answer()

    def read_answer(self):
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RtspError("connection closed before an answer")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode(errors="replace").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(self.buffer) < length:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RtspError("connection closed inside a body")
            self.buffer += chunk
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        if status != 200:
            raise RtspError("answer %d to %s" % (status, lines[0]))
        return headers, body.decode(errors="replace")

    def tracks(self, sdp, base):
        """(media, control URL) of each m= section."""
        found, media = [], None
        for line in sdp.splitlines():
            if line.startswith("m="):
                media = line[2:].split()[0]
            elif line.startswith("a=control:") and media:
                control = line[len("a=control:"):].strip()
                if "://" not in control and not control.startswith(base.rstrip("/")):
                    control = base.rstrip("/") + "/" + control
                found.append((media, control))
                media = None
        return found

    def open_udp_pair(self):
        for _ in range(50):
            rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            rtp.bind(("127.0.0.1", 0))
            port = rtp.getsockname()[1]
            if port % 2:
                rtp.close()
                continue
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtcp.bind(("127.0.0.1", port + 1))
            except OSError:
                rtp.close()
                rtcp.close()
                continue
            return rtp, rtcp
        raise RtspError("no free even UDP port pair")

    def handshake(self):
        self.request("OPTIONS", self.url)
        headers, sdp = self.request("DESCRIBE", self.url, ["Accept: application/sdp"])
        base = headers.get("content-base", self.url)
        for media, control in self.tracks(sdp, base):
            pair = self.open_udp_pair()
            self.rtp[media] = pair
            port = pair[0].getsockname()[1]
            answer, _ = self.request("SETUP", control,
                                     ["Transport: RTP/AVP/UDP;unicast;client_port=%d-%d" % (port, port + 1)])
            if self.session is None:
                self.session = answer.get("session", "").split(";")[0]
        if "video" not in self.rtp:
            raise RtspError("no video track in the SDP")

    def play(self):
        """Sends PLAY; returns the monotonic time its answer was read (the
        time it was sent is kept in play_sent)."""
        self.play_sent = time.monotonic()
        self.request("PLAY", self.url, ["Range: npt=0.000-"])
        return time.monotonic()

    def teardown(self):
        self.request("TEARDOWN", self.url)

    def wait_first_video(self, limit=5.0):
        """Monotonic times of the first video RTP packet and of the first
        packet that starts an IDR slice (single NAL, STAP-A or FU-A)."""
        video = self.rtp["video"][0]
        deadline = time.monotonic() + limit
        first = idr = None
        while idr is None and time.monotonic() < deadline:
            ready, _, _ = select.select([video], [], [], 0.1)
            if not ready:
                continue
            datagram = video.recv(65536)
            now = time.monotonic()
            if first is None:
                first = now
            if starts_idr(datagram):
                idr = now
        return first, idr

    def receive(self, seconds, keep=None):
        """Receives for a while; returns ([(RTP timestamp, arrival ns on
        CLOCK_MONOTONIC)] of the video packets, number of audio packets).
        Arrival is the kernel's receive time stamp, so the client's own
        scheduling stays out of it. keep: a list the video datagrams are
        appended to, whole."""
        video = self.rtp["video"][0]
        video.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        others = [pair[0] for media, pair in self.rtp.items() if media != "video"]
        # The kernel stamps on CLOCK_REALTIME; the offset turns it into CLOCK_MONOTONIC.
        offset = time.clock_gettime_ns(time.CLOCK_REALTIME) - time.monotonic_ns()
        end = time.monotonic() + seconds
        packets, audio = [], 0
        while time.monotonic() < end:
            ready, _, _ = select.select([video] + others, [], [], 0.05)
            for sock in ready:
                if sock is not video:
                    sock.recv(65536)
                    audio += 1
                    continue
                data, ancillary, _, _ = sock.recvmsg(65536, socket.CMSG_SPACE(16))
                arrival = time.monotonic_ns()
                for level, kind, value in ancillary:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                        seconds_part, nanoseconds = struct.unpack("qq", value[:16])
                        arrival = seconds_part * 1000000000 + nanoseconds - offset
                if len(data) >= 12:
                    packets.append((int.from_bytes(data[4:8], "big"), arrival))
                    if keep is not None:
                        keep.append(data)
        return packets, audio

    def count_video(self, seconds):
        """Receives for a while; returns the number of video packets."""
        video = self.rtp["video"][0]
        others = [pair[0] for media, pair in self.rtp.items() if media != "video"]
        end = time.monotonic() + seconds
        count = 0
        while time.monotonic() < end:
            ready, _, _ = select.select([video] + others, [], [], 0.05)
            for sock in ready:
                sock.recv(65536)
                if sock is video:
                    count += 1
        return count


SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def capture_latencies_us(packets, origin_ns, fps=FPS, clock_rate=90000):
    """Capture -> send latency of each frame in microseconds. packets: (RTP
    timestamp, arrival ns on CLOCK_MONOTONIC) of the video packets in arrival
    order; a frame is sent when its last packet arrives. The source captures
    on a grid, origin_ns + k / fps on CLOCK_MONOTONIC; the RTP timestamps give
    each frame's k relative to the first, and the one unknown whole number of
    frames is fixed by the earliest frame being less than one frame late."""
    arrivals, order = {}, []
    unwrapped, previous = 0, None
    for timestamp, arrival in packets:
        if previous is not None:
            delta = (timestamp - previous) & 0xFFFFFFFF
            unwrapped += delta - (1 << 32) if delta >= 1 << 31 else delta
        previous = timestamp
        if unwrapped not in arrivals:
            order.append(unwrapped)
        arrivals[unwrapped] = arrival
    if not order:
        return []
    period = 1e9 / fps
    late = [arrivals[t] - origin_ns - round((t - order[0]) * fps / clock_rate) * period for t in order]
    frames = math.floor(min(late) / period)
    return [(value - frames * period) / 1000 for value in late]


def rtp_fields(datagram):
    """(marker, sequence number, timestamp, payload) of an RTP datagram, past
    its CSRCs and header extension and without its padding; None when it is
    no well-formed RTP version 2 packet."""
    if len(datagram) < 12 or datagram[0] >> 6 != 2:
        return None
    offset = 12 + 4 * (datagram[0] & 0x0F)
    if datagram[0] & 0x10:
        if len(datagram) < offset + 4:
            return None
        offset += 4 + 4 * int.from_bytes(datagram[offset + 2:offset + 4], "big")
    end = len(datagram) - (datagram[-1] if datagram[0] & 0x20 else 0)
    if offset > end:
        return None
    return (bool(datagram[1] & 0x80), int.from_bytes(datagram[2:4], "big"), int.from_bytes(datagram[4:8], "big"),
            datagram[offset:end])


def starts_idr(datagram):
    parsed = rtp_fields(datagram)
    if parsed is None or not parsed[3]:
        return False
    payload = parsed[3]
    kind = payload[0] & 0x1F
    if kind == 5:
        return True
    if kind == 28 and len(payload) > 1:  # FU-A: start bit and type of the fragment
        return bool(payload[1] & 0x80) and payload[1] & 0x1F == 5
    if kind == 24:  # STAP-A: 16-bit sizes before each NAL unit
        position = 1
        while position + 3 <= len(payload):
            size = int.from_bytes(payload[position:position + 2], "big")
            if payload[position + 2] & 0x1F == 5:
                return True
            position += 2 + size
    return False


def session_startup(url=URL, from_request=False):
    """One fresh session: PLAY answer (or, from_request, the sending of PLAY)
    -> first video packet and -> first IDR, in ms."""
    client = RtspClient(url)
    try:
        client.handshake()
        answered = client.play()
        if from_request:
            answered = client.play_sent
        first, idr = client.wait_first_video()
        try:
            client.teardown()
        except (RtspError, OSError):
            pass
    finally:
        client.close()
    to_ms = lambda t: (t - answered) * 1000 if t is not None else float("nan")
    return to_ms(first), to_ms(idr)


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def sender_reports(datagram):
    """(ssrc, NTP time as Unix seconds, RTP timestamp) of each sender report
    in an RTCP compound."""
    reports, offset = [], 0
    while offset + 4 <= len(datagram):
        length = (int.from_bytes(datagram[offset + 2:offset + 4], "big") + 1) * 4
        if datagram[offset + 1] == 200 and offset + 20 <= len(datagram):
            ssrc, seconds, fraction, rtp = struct.unpack("!IIII", datagram[offset + 4:offset + 20])
            reports.append((ssrc, seconds - 2208988800 + fraction / 2.0 ** 32, rtp))
        offset += length
    return reports


class StartAgeClient(RtspClient):
    """Plays one session over UDP or TCP (interleaved) and notes, for each
    track, the arrival (CLOCK_REALTIME) and RTP timestamp of its packets and
    its first sender report, to tell how old the first packets were when
    they came: their capture time is read through the report's mapping."""

    def __init__(self, transport, url=URL, timeout=5.0, connect_s=10.0):
        # Between two sessions the server is briefly not listening: try again.
        deadline = time.monotonic() + connect_s
        while True:
            try:
                super().__init__(url, timeout)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.transport = transport
        self.channels = {}  # interleaved channel -> (media, is RTCP)
        self.rates = {}
        self.audio_config = None
        self.play_sent_unix = None
        self.first_play_sent_unix = None  # kept when a resume moves play_sent_unix on

    def handshake(self):
        self.request("OPTIONS", self.url)
        headers, sdp = self.request("DESCRIBE", self.url, ["Accept: application/sdp"])
        media = None
        for line in sdp.splitlines():
            if line.startswith("m="):
                media = line[2:].split()[0]
            elif line.startswith("a=rtpmap:") and media:
                self.rates[media] = int(line.split("/")[1])
            elif line.startswith("a=fmtp:") and media == "audio" and "config=" in line:
                self.audio_config = int(line.split("config=")[1][:4], 16)
        base = headers.get("content-base", self.url)
        for index, (media, control) in enumerate(self.tracks(sdp, base)):
            if self.transport == "tcp":
                self.channels[2 * index] = (media, False)
                self.channels[2 * index + 1] = (media, True)
                transport = "RTP/AVP/TCP;unicast;interleaved=%d-%d" % (2 * index, 2 * index + 1)
            else:
                pair = self.open_udp_pair()
                self.rtp[media] = pair
                transport = "RTP/AVP/UDP;unicast;client_port=%d-%d" % (pair[0].getsockname()[1],
                                                                      pair[0].getsockname()[1] + 1)
            answer, _ = self.request("SETUP", control, ["Transport: " + transport])
            if self.session is None:
                self.session = answer.get("session", "").split(";")[0]

    def play(self):
        self.play_sent_unix = self.first_play_sent_unix = time.time()
        return super().play()

    def collect(self, seconds):
        """{media: {"packets": [(arrival s, packet)], "report": (NTP s, RTP) or None}}."""
        tracks = {media: {"packets": [], "report": None} for media in self.rates}

        def note(media, rtcp, data):
            if rtcp:
                for _, ntp, rtp in sender_reports(data):
                    if tracks[media]["report"] is None:
                        tracks[media]["report"] = (ntp, rtp)
            elif len(data) >= 12:
                tracks[media]["packets"].append((time.time(), bytes(data)))

        end = time.monotonic() + seconds
        sockets = {}
        for media, (rtp, rtcp) in self.rtp.items():
            sockets[rtp] = (media, False)
            sockets[rtcp] = (media, True)
        while time.monotonic() < end:
            if self.transport == "tcp":
                ready, _, _ = select.select([self.sock], [], [], 0.05)
                if ready:
                    chunk = self.sock.recv(1 << 20)
                    if not chunk:
                        break
                    self.buffer += chunk
                while True:
                    if self.skip_answer():
                        continue
                    if len(self.buffer) < 4 or self.buffer[0] != 0x24:
                        break
                    size = int.from_bytes(self.buffer[2:4], "big")
                    if len(self.buffer) < 4 + size:
                        break
                    channel, data = self.buffer[1], self.buffer[4:4 + size]
                    self.buffer = self.buffer[4 + size:]
                    if channel in self.channels:
                        note(*self.channels[channel], data)
                continue
            ready, _, _ = select.select(list(sockets), [], [], 0.05)
            for sock in ready:
                note(*sockets[sock], sock.recv(65536))
        return tracks

    def skip_answer(self):
        """Drops a whole RTSP answer at the head of the interleaved buffer
        (one to a PAUSE or PLAY sent while media flowed); True when one was
        dropped."""
        if not self.buffer.startswith(b"RTSP/"):
            return False
        head, found, rest = self.buffer.partition(b"\r\n\r\n")
        if not found:
            return False
        length = 0
        for line in head.decode(errors="replace").split("\r\n"):
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        if len(rest) < length:
            return False
        self.buffer = rest[length:]
        return True

    def send_only(self, method, headers=()):
        """Sends a request without waiting for its answer: over TCP it comes
        among the media frames (collect drops it); over UDP it is read here."""
        if self.transport != "tcp":
            self.request(method, self.url, headers)
            return
        self.cseq += 1
        lines = ["%s %s RTSP/1.0" % (method, self.url), "CSeq: %d" % self.cseq, "Session: %s" % self.session]
        self.sock.sendall(("\r\n".join(lines + list(headers)) + "\r\n\r\n").encode())

    def pause(self):
        self.send_only("PAUSE")

    def resume(self):
        """PLAY after a PAUSE; play_sent_unix becomes its sending time."""
        self.play_sent_unix = time.time()
        self.send_only("PLAY")

    def teardown(self):
        # Over TCP media frames may come before the answer: drop them first.
        self.cseq += 1
        self.sock.sendall(("TEARDOWN %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n\r\n" %
                           (self.url, self.cseq, self.session)).encode())


def capture_clock(report, rate):
    """The capture time (Unix seconds) of an RTP timestamp, through a sender
    report's (NTP time, RTP timestamp) pair and the track's clock rate."""
    return lambda rtp: report[0] + signed32(rtp - report[1]) / rate


def played_session(transport, url, during):
    """Sets up and plays one session over `transport`, calls `during` with the
    client, then tears the session down; returns the client and what
    `during` returned."""
    client = StartAgeClient(transport, url)
    try:
        client.handshake()
        client.play()
        collected = during(client)
        try:
            client.teardown()
        except OSError:
            pass
    finally:
        client.close()
    return client, collected


def record_session(transport, seconds=1.5, url=URL):
    """Plays one session over `transport` for `seconds`; returns the client
    (with its track rates, audio config and PLAY time) and what it collected."""
    return played_session(transport, url, lambda client: client.collect(seconds))


def record_resumed_session(transport, seconds=1.5, pause_s=1.5, url=URL):
    """Plays one session over `transport` for `seconds`, pauses it for
    `pause_s` and plays it again for `seconds`; returns the client (its
    play_sent_unix now the resuming PLAY's), what it collected before the
    pause and what after the resume (each track's report: the first that
    came after the resume)."""
    def pause_and_resume(client):
        before = client.collect(seconds)
        client.pause()
        client.collect(pause_s)  # what was in flight, and the answer
        client.resume()
        return before, client.collect(seconds)

    client, (before, after) = played_session(transport, url, pause_and_resume)
    return client, before, after


def first_ages(client, tracks, first=5):
    """{media: (age of the first packet, oldest of the first `first`
    packets)} in ms, their capture times read through the track's report;
    None for a track without packets or report."""
    ages = {}
    for media, track in tracks.items():
        report, packets = track["report"], track["packets"][:first]
        if report is None or not packets:
            ages[media] = None
            continue
        capture = capture_clock(report, client.rates[media])
        values = [(arrival - capture(int.from_bytes(data[4:8], "big"))) * 1000 for arrival, data in packets]
        ages[media] = (values[0], max(values))
    return ages


def start_ages(transport, seconds=1.5, first=5, url=URL):
    """One session: {media: (age of the first packet, oldest of the first
    `first` packets)} in ms, their capture times read through the track's
    first sender report; None for a track without packets or report."""
    client, tracks = record_session(transport, seconds, url)
    return first_ages(client, tracks, first)


def most_per_ms(packets):
    """The most packets that arrived within any one millisecond, from the
    (timestamp, arrival ns) list receive returns."""
    arrivals = sorted(arrival for _, arrival in packets)
    most, start = 0, 0
    for end, arrival in enumerate(arrivals):
        while arrival - arrivals[start] >= 1000000:
            start += 1
        most = max(most, end - start + 1)
    return most


def frame_spans_us(packets):
    """{RTP timestamp: first to last packet arrival of the frame, us}."""
    bounds = {}
    for timestamp, arrival in packets:
        low, high = bounds.get(timestamp, (arrival, arrival))
        bounds[timestamp] = (min(low, arrival), max(high, arrival))
    return {timestamp: (high - low) / 1000 for timestamp, (low, high) in bounds.items()}
