"""Shared pieces of the side-by-side and endurance scripts: starting either
server as a child process, reading its CPU time and memory from /proc, and a
small scripted RTSP client over UDP that time-stamps the PLAY answer and the
first video packets."""

import atexit
import math
import os
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PORT = 8086
URL = "rtsp://127.0.0.1:%d/" % PORT
CLIP_FRAMES = 300  # 10 s at 30 fps
WIDTH, HEIGHT, FPS = 1280, 720, 30
AUDIO_CHUNK_MS = 20  # the test microphone's chunk; the peer's tone comes in the same by default
CLK_TCK = os.sysconf("SC_CLK_TCK")


def isolate():
    """Re-runs the calling script in a private network namespace when it may
    (root and unshare present), so port 8086 and the loopback traffic are the
    script's own while other servers run on the machine. NUV_BENCH_NETNS=0
    keeps the shared network."""
    state = os.environ.get("NUV_BENCH_NETNS", "")
    if state in ("0", "inside") or os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return
    os.environ["NUV_BENCH_NETNS"] = "inside"
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        return
    os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                          sys.executable] + sys.argv)


METRICS = re.compile(r"^(\S+ \S+) .*\[SERVER\] Rate: ([0-9.]+) fps  Lat\.: (-?\d+) ms  Disc\. cam\.: (\d+)  "
                     r"Disc\. enc\.: (\d+)", re.M)


def metrics_windows(log_path, since=0):
    """(time text, rate, latency ms, camera drops, encoder drops) of each
    metrics line written after byte offset since."""
    if not log_path or not os.path.exists(log_path):
        return []
    with open(log_path, errors="replace") as log:
        log.seek(since)
        text = log.read()
    return [(m.group(1), float(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5)))
            for m in METRICS.finditer(text)]


def log_size(log_path):
    return os.path.getsize(log_path) if log_path and os.path.exists(log_path) else 0


def closed_lines(output):
    """Status lines of the host that reached Closed."""
    return [line for line in output.splitlines() if line.startswith("status ") and "-> Closed" in line]


class FfmpegClient:
    """An ffmpeg client decoding the stream for a while. Its -progress and
    error output go to files: through a pipe nobody reads while it runs,
    ffmpeg would block once the pipe is full (after about 3 minutes)."""

    def __init__(self, seconds, extra=()):
        import tempfile
        self.out = tempfile.TemporaryFile("w+")
        self.err = tempfile.TemporaryFile("w+")
        self.proc = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "udp", "-i", URL,
                                      "-t", str(seconds), "-progress", "pipe:1"] + list(extra) + ["-f", "null", "-"],
                                     stdout=self.out, stderr=self.err, text=True)

    @property
    def returncode(self):
        return self.proc.returncode

    def poll(self):
        return self.proc.poll()

    def kill(self):
        self.proc.kill()

    def wait(self, timeout=None):
        return self.proc.wait(timeout)

    def communicate(self, timeout=None):
        """Waits for the end; returns (progress text, error text)."""
        self.proc.wait(timeout)
        texts = []
        for stream in (self.out, self.err):
            stream.seek(0)
            texts.append(stream.read())
            stream.close()
        return texts[0], texts[1]


def ffmpeg_client(seconds, extra=()):
    return FfmpegClient(seconds, extra)


def last_progress(text, key):
    values = re.findall(r"^%s=(\S+)$" % re.escape(key), text, re.M)
    return values[-1] if values else None


def add_clip_option(parser):
    parser.add_argument("--clip", default="/tmp/nuv-bench/clip-nv12-1280x720.yuv",
                        help="raw NV12 clip the test camera loops (made once); 'pattern' for the built-in pattern")


def add_peer_option(parser):
    parser.add_argument("--peer-audio-chunk-ms", type=int, default=AUDIO_CHUNK_MS,
                        help="the GStreamer peer's audio buffer length (default: the test microphone's chunk; "
                             "10 is the period of GStreamer's own live audio sources)")


def clip_from(args):
    return None if args.clip == "pattern" else make_clip(args.clip)


def make_clip(path, width=WIDTH, height=HEIGHT, frames=CLIP_FRAMES):
    """Writes the raw NV12 clip both servers loop, once."""
    size = width * height * 3 // 2 * frames
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=%dx%d:rate=%d" % (width, height, FPS),
                    "-frames:v", str(frames), "-pix_fmt", "nv12", "-f", "rawvideo", "-y", path], check=True)
    return path


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def median(values):
    return statistics.median(values) if values else float("nan")


def wait_port_free(timeout=10.0):
    """Waits until nothing listens on the port (read from /proc/net/tcp)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as table:
            listening = any(f[1].endswith(":%04X" % PORT) and f[3] == "0A"
                            for f in (line.split() for line in table.readlines()[1:]))
        if not listening:
            return True
        time.sleep(0.1)
    return False


class Server:
    """One server child process; its stdout and stderr go to a file. size:
    the clip's (width, height); cpus: a taskset CPU list to pin it to;
    preload: a library for LD_PRELOAD; peer_chunk_ms: the peer's audio
    buffer length."""

    def __init__(self, kind, build_dir, clip, work_dir, extra_env=None, size=(WIDTH, HEIGHT), cpus=None,
                 preload=None, peer_chunk_ms=AUDIO_CHUNK_MS):
        self.kind = kind
        self.work_dir = work_dir
        self.log_offset = 0
        self.accepting = 0
        # A fresh log folder, so the log holds this run only.
        shutil.rmtree(os.path.join(work_dir, "Local"), ignore_errors=True)
        os.makedirs(work_dir, exist_ok=True)
        env = dict(os.environ)
        if kind == "nuvstream":
            env.update({"APPDATA": os.path.join(work_dir, "Roaming"),
                        "NUV_TEST_CAMERA": "%dx%d@%d:NV12" % (size[0], size[1], FPS)})
            if clip:
                env["NUV_TEST_CAMERA_FILE"] = clip
            argv = [os.path.join(build_dir, "Host", "nuv-stream-server"), "--source", "test"]
        else:
            argv = [os.path.join(build_dir, "bench", "gst_peer", "nuv-gst-peer"), clip, "%dx%d" % size]
            env["NUV_PEER_AUDIO_CHUNK_MS"] = str(peer_chunk_ms)
        env.update(extra_env or {})
        if preload:
            env["LD_PRELOAD"] = preload
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        self.out_path = os.path.join(work_dir, kind + ".out")
        self.out = open(self.out_path, "w")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdout=self.out, stderr=subprocess.STDOUT)
        # A script that fails half-way must not leave its server running.
        atexit.register(self.kill_if_running)
        if not self.wait_ready():
            self.stop()
            raise RuntimeError("%s did not listen on %d; see %s" % (kind, PORT, self.out_path))

    def wait_ready(self, timeout=15.0):
        """Waits for the line that says the server listens; a probing
        connection would be a session of its own."""
        marker = "-> Listening" if self.kind == "nuvstream" else "serving rtsp://"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.alive():
            if marker in self.output():
                return True
            time.sleep(0.05)
        return False

    def wait_accepting(self, count, timeout=15.0):
        """nuvstream: waits until the count-th session's listening socket
        accepts. The status says Listening on TEARDOWN already, but the
        session's sockets are re-created when the next session starts, so a
        client that connects in between is refused or reset; the runner's
        log line comes after listen()."""
        path = self.log_path()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.alive():
            with open(path, "rb") as log:
                log.seek(self.log_offset)
                text = log.read()
            # Only whole lines are counted; the rest is read again next time.
            whole = text[:text.rfind(b"\n") + 1]
            self.log_offset += len(whole)
            self.accepting += whole.count(b"Waiting for RTSP client connection")
            if self.accepting >= count:
                return True
            time.sleep(0.01)
        return False

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK

    def status_kb(self, key):
        with open("/proc/%d/status" % self.proc.pid) as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def rss_kb(self):
        return self.status_kb("VmRSS")

    def peak_rss_kb(self):
        return self.status_kb("VmHWM")

    def mapped_rss_kb(self, path):
        """Resident kB of the process's mappings of the file at path (the
        clip: page-cache pages both sources map, not the server's memory)."""
        total, inside = 0, False
        try:
            with open("/proc/%d/smaps" % self.proc.pid) as smaps:
                for line in smaps:
                    fields = line.split()
                    if fields and "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
                        inside = path is not None and len(fields) >= 6 and fields[5] == path
                    elif inside and fields[:1] == ["Rss:"]:
                        total += int(fields[1])
        except OSError:
            return 0
        return total

    def alive(self):
        return self.proc.poll() is None

    def kill_if_running(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def stop(self, timeout=15.0):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not self.out.closed:
            self.out.close()
        wait_port_free()
        return self.proc.returncode

    def output(self):
        with open(self.out_path, errors="replace") as text:
            return text.read()

    def log_path(self):
        """nuvstream's own log file, as the host prints it."""
        match = re.search(r"^log file: (.*)$", self.output(), re.M)
        return match.group(1) if match else None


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

    def receive(self, seconds):
        """Receives for a while; returns ([(RTP timestamp, arrival ns on
        CLOCK_MONOTONIC)] of the video packets, number of audio packets).
        Arrival is the kernel's receive time stamp, so the client's own
        scheduling stays out of it."""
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


def starts_idr(datagram):
    if len(datagram) < 13:
        return False
    offset = 12 + 4 * (datagram[0] & 0x0F)
    if datagram[0] & 0x10 and len(datagram) >= offset + 4:
        offset += 4 + 4 * int.from_bytes(datagram[offset + 2:offset + 4], "big")
    payload = datagram[offset:]
    if not payload:
        return False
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


def thread_stats(pid):
    """{thread id: (thread name, CPU ns, wake-ups)} of a process, from
    schedstat (nanoseconds on the CPU) and status (voluntary context
    switches: each time the thread slept and was woken again)."""
    stats = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            with open(base + "comm") as comm:
                name = comm.read().strip()
            with open(base + "schedstat") as schedstat:
                cpu = int(schedstat.read().split()[0])
            switches = 0
            with open(base + "status") as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches"):
                        switches += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        stats[int(tid)] = (name, cpu, switches)
    return stats


def thread_times(pid):
    """{thread id: (thread name, user + sys CPU seconds)} of a process."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        times[int(tid)] = (name, (int(fields[11]) + int(fields[12])) / CLK_TCK)
    return times


def thread_switches(pid):
    """{thread id: (thread name, voluntary context switches)} of a process:
    a thread that blocks until it has work switches once per wake-up."""
    found = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as status:
                fields = dict(line.split(":", 1) for line in status.read().splitlines() if ":" in line)
        except OSError:
            continue
        found[int(tid)] = (fields["Name"].strip(), int(fields["voluntary_ctxt_switches"]))
    return found


def names_from_log(path):
    """{thread id: runner name} from nuvstream's "Thread started" log lines."""
    names = {}
    if path and os.path.exists(path):
        with open(path, errors="replace") as log:
            for match in re.finditer(r"\[(\d+)\] \[[^\]]*\] Thread started: (.*)$", log.read(), re.M):
                names[int(match.group(1))] = match.group(2).strip()
    return names
