#!/usr/bin/env python3
"""Many viewers through a relay: the server streams in the standard profile,
GStreamer's RTSP server (tests/relay, nuv-relay) pulls it once and serves N
ffmpeg viewers at once. Prints each viewer's decoded frame rate and the
server's CPU seconds per second, beside the same server with one ffmpeg
viewer of its own (no relay)."""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

RELAY_PORT = 8554


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def viewer(url, seconds, transport, path):
    return subprocess.Popen(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", transport,
                             "-i", url, "-t", str(seconds), "-progress", path, "-f", "null", "-"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def frames(path):
    with open(path) as progress:
        values = re.findall(r"^frame=(\d+)$", progress.read(), re.M)
    return int(values[-1]) if values else 0


def run(args, viewers, relayed):
    env = dict(os.environ, NUV_TEST_DEVICES="1")
    server = subprocess.Popen([os.path.join(args.build_dir, "Host", "nuv-stream-server"), "--source", "test",
                               "--rtsp-profile", "standard"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    relay = None
    time.sleep(2)
    url = nuvbench.URL
    if relayed:
        relay = subprocess.Popen([os.path.join(args.build_dir, "tests", "relay", "nuv-relay"), str(RELAY_PORT),
                                  args.pull, nuvbench.URL], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        url = "rtsp://127.0.0.1:%d/relay" % RELAY_PORT
    # Per process, so that runs side by side (in their own namespaces) keep their files.
    paths = ["/tmp/nuv-bench-relay-%d-%d.progress" % (os.getpid(), i) for i in range(viewers)]
    clients = [viewer(url, args.seconds + 5, "tcp", path) for path in paths]
    time.sleep(5)  # past the start of every session
    start_cpu, start = cpu_seconds(server.pid), time.monotonic()
    start_frames = [frames(path) for path in paths]
    time.sleep(args.seconds)
    cpu = (cpu_seconds(server.pid) - start_cpu) / (time.monotonic() - start)
    rates = [(frames(path) - first) / args.seconds for path, first in zip(paths, start_frames)]
    for client in clients:
        client.wait()
    for process in (relay, server):
        if process:
            process.terminate()
            process.wait()
    return cpu, rates


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "release"))
    parser.add_argument("--viewers", type=int, default=8)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--pull", choices=["tcp", "udp"], default="tcp")
    args = parser.parse_args()
    alone_cpu, alone_rates = run(args, 1, False)
    print("one viewer, no relay: server %.3f CPU s/s, %.2f fps" % (alone_cpu, alone_rates[0]))
    relay_cpu, rates = run(args, args.viewers, True)
    print("%d viewers through the relay (%s pull): server %.3f CPU s/s (%+.1f %%), fps min %.2f max %.2f" %
          (args.viewers, args.pull, relay_cpu, (relay_cpu / alone_cpu - 1) * 100, min(rates), max(rates)))
    print("viewer fps: " + " ".join("%.2f" % rate for rate in rates))


if __name__ == "__main__":
    main()
