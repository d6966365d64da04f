"""What the end-to-end scripts share: the host program run as a child whose
output is read as it comes, the clients run against it, and the private
network namespace each script re-runs itself in."""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

SKIPPED = 77
# A local address of the namespace beside 127.0.0.1, for scripts that ask for it.
SECOND_ADDRESS = "10.213.7.1"
NAMESPACE_MARK = "NUV_E2E_TEST_NETNS"
# Generous: CI runs these on two loaded cores, also under ThreadSanitizer.
START_TIMEOUT_S = 60
CLIENT_TIMEOUT_S = 90


def enter_namespace(addresses=()):
    """Re-runs the script in a private network namespace with these local addresses beside loopback;
    False when it cannot."""
    if os.environ.get(NAMESPACE_MARK) == "inside":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        for address in addresses:
            subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
        return True
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return False
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        return False
    os.environ[NAMESPACE_MARK] = "inside"
    os.execvp("unshare", ["unshare", "-n", sys.executable] + sys.argv)
    return False  # not reached


def ready(tools=("ffmpeg",), addresses=()):
    """True in the namespace with the tools installed; otherwise says why the script is skipped."""
    for tool in tools:
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return False
    if not enter_namespace(addresses):
        print("skipped: needs root, unshare and ip for a network namespace")
        return False
    return True


def digest_authorization(user, realm, password, nonce, method, uri, algorithm="MD5"):
    """The Authorization line of a Digest login (RFC 7616 without qop); algorithm MD5 or SHA-256."""
    def h(text):
        return hashlib.new("md5" if algorithm == "MD5" else "sha256", text.encode()).hexdigest()
    response = h("%s:%s:%s" % (h("%s:%s:%s" % (user, realm, password)), nonce, h(method + ":" + uri)))
    line = 'Authorization: Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s"' % (
        user, realm, nonce, uri, response)
    return line + ("" if algorithm == "MD5" else ", algorithm=" + algorithm) + "\r\n"


def host_env(work, **extra):
    """The host's environment: the script's own, the log under work, extra added."""
    env = dict(os.environ, APPDATA=os.path.join(work, "Roaming"), **extra)
    env.pop(NAMESPACE_MARK, None)
    return env


class Host:
    """One nuv-stream-server process whose output is collected as it comes."""

    def __init__(self, binary, args, env):
        self.process = subprocess.Popen([binary, "--source", "test"] + args, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace")
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def wait_for(self, prefix, timeout_s=START_TIMEOUT_S):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            for line in list(self.lines):
                if line.startswith(prefix):
                    return line
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        raise AssertionError("no '%s' line; host said:\n%s" % (prefix, self.output()))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=START_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=5)
        return self.process.returncode

    def output(self):
        return "\n".join(self.lines)

    def log_path(self):
        return self.wait_for("log file: ")[len("log file: "):]


def run_client(argv):
    """Runs a client; tries again while the port is between two sessions and refuses connections."""
    deadline = time.monotonic() + START_TIMEOUT_S
    while True:
        run = subprocess.run(argv, capture_output=True, text=True, errors="replace", timeout=CLIENT_TIMEOUT_S)
        between_sessions = "Connection refused" in run.stderr or "Could not connect" in run.stdout + run.stderr
        if run.returncode == 0 or not between_sessions or time.monotonic() > deadline:
            return run
        time.sleep(0.1)


def ffmpeg(url):
    """Decodes 2 s; returns (exit code, video frames, stderr)."""
    run = run_client(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "udp",
                      "-i", url, "-t", "2", "-f", "framemd5", "-"])
    frames = sum(1 for line in run.stdout.splitlines() if line.startswith("0,"))
    return run.returncode, frames, run.stderr
