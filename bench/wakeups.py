#!/usr/bin/env python3
"""How often a server's threads wake up: a scripted client plays, then
pauses, and the script sums the voluntary context switches of every thread
(/proc/<pid>/task/<tid>/status) over a window in each state. A thread that
blocks until it has work switches once per wake-up; one that sleeps in a
polling loop switches at its polling rate even when idle. Runs nuvstream,
the GStreamer peer, or both, for several rounds, and prints per-state
figures with their spread and the busiest threads."""

import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402


def per_second(pid, seconds):
    """(total wake-ups per second, [(rate, tid, name)] busiest first) over a window."""
    before, started = nuvbench.thread_switches(pid), time.monotonic()
    time.sleep(seconds)
    after, wall = nuvbench.thread_switches(pid), time.monotonic() - started
    rows = sorted(((count - before.get(tid, (name, 0))[1]) / wall, tid, name) for tid, (name, count) in after.items())
    rows.reverse()
    return sum(r[0] for r in rows), rows


class Drain(threading.Thread):
    """Reads the client's RTP sockets so the kernel buffers never fill; counts video packets."""

    def __init__(self, client):
        super().__init__(daemon=True)
        self.client = client
        self.running = True
        self.video = 0

    def run(self):
        import select
        video = self.client.rtp["video"][0]
        sockets = [pair[0] for pair in self.client.rtp.values()]
        while self.running:
            ready, _, _ = select.select(sockets, [], [], 0.1)
            for sock in ready:
                try:
                    sock.recv(65536)
                except OSError:
                    return
                if sock is video:
                    self.video += 1


def one_round(kind, args, clip):
    env = {"GST_TRACERS": "", "GST_DEBUG": ""} if kind == "gstreamer" else None
    server = nuvbench.Server(kind, args.build_dir, clip, os.path.join(args.work_dir, kind), env,
                             peer_chunk_ms=args.peer_audio_chunk_ms)
    try:
        idle, _ = per_second(server.proc.pid, args.seconds)
        client = nuvbench.RtspClient()
        client.handshake()
        drain = Drain(client)
        drain.start()
        client.play()
        time.sleep(args.settle)
        streaming, stream_rows = per_second(server.proc.pid, args.seconds)
        client.request("PAUSE", client.url)
        time.sleep(args.settle)
        paused, pause_rows = per_second(server.proc.pid, args.seconds)
        drain.running = False
        drain.join()
        try:
            client.teardown()
        except (nuvbench.RtspError, OSError):
            pass
        client.close()
        return {"idle": idle, "streaming": streaming, "paused": paused, "stream_rows": stream_rows,
                "pause_rows": pause_rows, "packets": drain.video}
    finally:
        server.stop()


def spread(values):
    return "median %7.1f  min %7.1f  max %7.1f" % (statistics.median(values), min(values), max(values))


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("kinds", nargs="*", help="nuvstream, gstreamer or both (the default)")
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "bench"))
    parser.add_argument("--work-dir", default="/tmp/nuv-bench/wakeups")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each measured window")
    parser.add_argument("--settle", type=float, default=2.0, help="wait after PLAY and PAUSE before measuring")
    parser.add_argument("--threads", type=int, default=8, help="busiest threads shown per state")
    nuvbench.add_clip_option(parser)
    nuvbench.add_peer_option(parser)
    args = parser.parse_args()
    args.kinds = args.kinds or ["nuvstream", "gstreamer"]
    if any(kind not in ("nuvstream", "gstreamer") for kind in args.kinds):
        parser.error("kinds are nuvstream and gstreamer")
    clip = nuvbench.clip_from(args)
    results = {kind: [] for kind in args.kinds}
    for _ in range(args.rounds):
        for kind in args.kinds:
            results[kind].append(one_round(kind, args, clip))
    print("wake-ups per second (voluntary context switches, all threads), %d rounds of %.0f s; "
          "the peer's audio in %d ms buffers" % (args.rounds, args.seconds, args.peer_audio_chunk_ms))
    for kind, rounds in results.items():
        for state in ("idle", "streaming", "paused"):
            print("  %-10s %-10s %s" % (kind, state, spread([r[state] for r in rounds])))
    for kind, rounds in results.items():
        last = rounds[-1]
        for state in ("stream_rows", "pause_rows"):
            print("%s, last round, %s:" % (kind, "streaming" if state == "stream_rows" else "paused"))
            for rate, tid, name in last[state][:args.threads]:
                if rate > 0:
                    print("  %7.1f  %-8d %s" % (rate, tid, name))
        print("%s video packets received in the last round: %d" % (kind, last["packets"]))


if __name__ == "__main__":
    sys.exit(main())
