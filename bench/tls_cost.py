#!/usr/bin/env python3
"""What RTSPS costs: the TLS handshake time, and the server's CPU per streamed
second at 720p with ffmpeg pulling over TLS (rtsps://) beside plain
interleaved TCP (-rtsp_transport tcp).

Runs nuv-stream-server from a build tree on the test devices (1280x720 at
30 fps), in a network namespace of its own when it may (see nuvbench.isolate).
Handshakes: Python's TLS client, connect to finished handshake, --handshakes
times against an idle server. CPU: the server's user + system time while one
ffmpeg decodes --seconds seconds, --runs times per mode, alternating.

    bench/tls_cost.py --build build/release [--runs 3] [--seconds 20]
"""
import argparse
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

PORT = 8086


def server_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / nuvbench.CLK_TCK


def start_host(binary, work, tls_args):
    env = dict(os.environ, APPDATA=os.path.join(work, "Roaming"))
    host = subprocess.Popen([binary, "--source", "test"] + tls_args, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    for line in host.stdout:
        if line.startswith("listening: "):
            return host
    raise RuntimeError("the host ended before it listened")


def stop_host(host):
    host.terminate()
    host.wait(timeout=30)


def handshake_times_ms(certificate, count):
    context = ssl.create_default_context(cafile=certificate)
    times = []
    for _ in range(count):
        start = time.perf_counter()
        with socket.create_connection(("127.0.0.1", PORT), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="localhost"):
                times.append((time.perf_counter() - start) * 1000)
        time.sleep(0.05)  # the server ends that session and waits for the next client
    return sorted(times)


def cpu_per_streamed_second(host, url, seconds, extra):
    before = server_cpu_seconds(host.pid)
    start = time.monotonic()
    run = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error"] + extra + ["-i", url, "-t", str(seconds),
                                                                             "-f", "null", "-"],
                         capture_output=True, text=True, timeout=seconds + 60)
    elapsed = time.monotonic() - start
    if run.returncode != 0:
        raise RuntimeError("ffmpeg failed: " + run.stderr)
    return (server_cpu_seconds(host.pid) - before) / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(nuvbench.ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--handshakes", type=int, default=50)
    args = parser.parse_args()
    nuvbench.isolate()
    binary = os.path.join(args.build, "Host", "nuv-stream-server")
    with tempfile.TemporaryDirectory(prefix="nuv-tls-cost-") as work:
        folder = os.path.join(work, "tls")
        subprocess.run([binary, "--make-certificate", folder], check=True, capture_output=True)
        certificate, key = os.path.join(folder, "nuvstream.crt"), os.path.join(folder, "nuvstream.key")
        tls_args = ["--tls-cert", certificate, "--tls-key", key]

        host = start_host(binary, work, tls_args)
        times = handshake_times_ms(certificate, args.handshakes)
        stop_host(host)
        print("handshake (Python client, TLS 1.3, P-256): median %.2f ms, p90 %.2f, min %.2f, max %.2f over %d" % (
            times[len(times) // 2], times[len(times) * 9 // 10], times[0], times[-1], len(times)))

        results = {"tcp": [], "tls": []}
        for _ in range(args.runs):
            for mode in ("tcp", "tls"):
                host = start_host(binary, work, tls_args if mode == "tls" else [])
                if mode == "tls":
                    cpu = cpu_per_streamed_second(host, "rtsps://localhost:%d/" % PORT, args.seconds, [])
                else:
                    cpu = cpu_per_streamed_second(host, "rtsp://127.0.0.1:%d/" % PORT, args.seconds,
                                                  ["-rtsp_transport", "tcp"])
                stop_host(host)
                results[mode].append(cpu)
        for mode, values in results.items():
            print("%s: server CPU %.4f s per streamed second (runs: %s)" % (
                "RTSPS" if mode == "tls" else "plain TCP", nuvbench.median(values),
                ", ".join("%.4f" % value for value in values)))
        print("TLS costs %.4f CPU s per streamed second (median difference)" % (
            nuvbench.median(results["tls"]) - nuvbench.median(results["tcp"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
