"""Shared pieces of the side-by-side and endurance scripts: starting either
server as a child process, reading its CPU time and memory from /proc, and
the scripted RTSP client (nuvrtsp) the scripts reach through this module."""

import atexit
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

# The RTSP client moved to a module of its own; the scripts still reach it here.
from nuvrtsp import (FPS, PORT, URL, RtspClient, RtspError, capture_latencies_us,  # noqa: F401
                     frame_spans_us, most_per_ms, session_startup, starts_idr)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CLIP_FRAMES = 300  # 10 s at 30 fps
WIDTH, HEIGHT = 1280, 720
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
