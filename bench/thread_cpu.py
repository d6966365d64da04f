#!/usr/bin/env python3
"""Where a server's CPU time goes: streams to one ffmpeg client and prints
each thread's user + sys CPU seconds per streamed second, from
/proc/<pid>/task/<tid>/stat. nuvstream's threads are named from its log
("Thread started: ..." lines carry the thread id); GStreamer's by their
own thread names."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("kind", choices=["nuvstream", "gstreamer"])
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "bench"))
    parser.add_argument("--work-dir", default="/tmp/nuv-bench/threads")
    parser.add_argument("--seconds", type=int, default=20)
    nuvbench.add_clip_option(parser)
    args = parser.parse_args()
    env = {"GST_TRACERS": "", "GST_DEBUG": ""} if args.kind == "gstreamer" else None
    server = nuvbench.Server(args.kind, args.build_dir, nuvbench.clip_from(args), os.path.join(args.work_dir, args.kind),
                             env)
    client = nuvbench.ffmpeg_client(args.seconds + 3)
    time.sleep(3)  # past the session's start
    before, started = nuvbench.thread_times(server.proc.pid), time.monotonic()
    time.sleep(args.seconds)
    after, wall = nuvbench.thread_times(server.proc.pid), time.monotonic() - started
    names = nuvbench.names_from_log(server.log_path()) if args.kind == "nuvstream" else {}
    client.wait()
    server.stop()
    rows = []
    for tid, (name, cpu) in after.items():
        used = cpu - before.get(tid, (name, 0.0))[1]
        rows.append((used / wall, tid, names.get(tid, name)))
    rows.sort(reverse=True)
    print("%s: %.3f CPU s per streamed s in %d threads" % (args.kind, sum(r[0] for r in rows), len(rows)))
    for share, tid, name in rows:
        if share > 0:
            print("  %7.4f  %-8d %s" % (share, tid, name))


if __name__ == "__main__":
    sys.exit(main())
