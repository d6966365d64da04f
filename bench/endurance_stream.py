#!/usr/bin/env python3
"""Continuous streaming to one ffmpeg client: the frame rate must not decline,
the server's RSS must stay flat, and the metrics lines must show no growing
drop counts. Full run: --seconds 1800; CI short form: --seconds 20.

Exit status 0 when every check holds; the figures are printed either way."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "bench"))
    parser.add_argument("--work-dir", default="/tmp/nuv-bench/stream")
    parser.add_argument("--seconds", type=int, default=1800)
    nuvbench.add_clip_option(parser)
    parser.add_argument("--sample-every", type=float, default=5.0, help="RSS sampling period in seconds")
    return parser.parse_args()


def thirds(values):
    third = max(1, len(values) // 3)
    return values[:third], values[-third:]


def check(args, server, client_out, client_rc, rss, windows):
    """Returns the list of failed checks, printing the figures."""
    failures = []
    frames = int(nuvbench.last_progress(client_out, "frame") or 0)
    expected = nuvbench.FPS * args.seconds
    print("client: exit %d, %d frames decoded of %d expected" % (client_rc, frames, expected))
    if client_rc != 0 or frames < 0.97 * expected:
        failures.append("client decoded too few frames or failed")
    rates = [w[1] for w in windows]
    drops = [w[3] + w[4] for w in windows]
    if len(windows) < 2:
        failures.append("fewer than two metrics lines")
    else:
        first, last = thirds(rates)
        print("metrics: %d windows, rate first third %.3f fps, last third %.3f fps, min %.3f; "
              "latency median %d ms; camera drops %d, encoder drops %d"
              % (len(windows), nuvbench.median(first), nuvbench.median(last), min(rates),
                 nuvbench.median([w[2] for w in windows]), sum(w[3] for w in windows), sum(w[4] for w in windows)))
        if nuvbench.median(last) < 0.98 * nuvbench.median(first):
            failures.append("frame rate declined")
        early, late = thirds(drops)
        if sum(late) > sum(early) + 2:
            failures.append("drop counts grow")
    settled = [kb for t, kb in rss if t >= min(60.0, args.seconds / 3)]
    if len(settled) >= 2:
        early, late = thirds(settled)
        growth = (nuvbench.median(late) - nuvbench.median(early)) / 1024
        print("RSS: start %.1f MB, settled %.1f MB, end %.1f MB, growth after settling %.2f MB, peak %.1f MB"
              % (rss[0][1] / 1024, nuvbench.median(early) / 1024, rss[-1][1] / 1024, growth,
                 max(kb for _, kb in rss) / 1024))
        if growth >= 2.0:
            failures.append("RSS grows")
    closed = nuvbench.closed_lines(server.output())
    if closed:
        failures.append("server reached Closed: " + closed[0])
    return failures


def main():
    nuvbench.isolate()
    args = parse_args()
    server = nuvbench.Server("nuvstream", args.build_dir, nuvbench.clip_from(args), args.work_dir)
    log_path = server.log_path()
    since = nuvbench.log_size(log_path)
    started = time.monotonic()
    client = nuvbench.ffmpeg_client(args.seconds)
    rss = []
    while client.poll() is None and time.monotonic() - started < args.seconds + 30:
        if not server.alive():
            break
        rss.append((time.monotonic() - started, server.rss_kb()))
        time.sleep(args.sample_every)
    if client.poll() is None:
        client.kill()
    client_out, client_err = client.communicate()
    alive = server.alive()
    windows = nuvbench.metrics_windows(log_path, since)
    failures = check(args, server, client_out, client.returncode, rss, windows) if alive else ["server died"]
    server.stop()
    if client_err.strip():
        print("client stderr:", client_err.strip().splitlines()[-1])
    print("PASS" if not failures else "FAIL: " + "; ".join(failures))
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
