#!/usr/bin/env python3
"""A transcoding relay in front of the server: GStreamer's RTSP server
(tests/relay/nuv-relay ... decode) pulls the stream over TCP with rtspsrc's
default latency, decodes and encodes it again; one ffmpeg viewer of the
relay decodes --seconds; --earlier-sessions makes the relay's pull a later
session of the server run. Prints, per run (a fresh server each), the frames
of each track the viewer got, the largest hole between two of them, and how
many sessions the relay opened on the server and how often it paused.

--server reference puts GStreamer's own RTSP server with a like stream
(tests/relay/nuv-reference-server) in the server's place, so a fault of the
relay shows apart from the server's. --capture-time-sr has the relay's
sender reports use capture time (rtpbin's rtcp-sync-send-time off).
--pcap-dir records the relay's answers to the viewer (tshark) and prints
each track's first sender report: how many packets it counted and how far
the next report's RTP-to-wall-clock mapping moved from it; a viewer that
syncs on the reports (ffmpeg) jumps by that much."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402

RELAY_PORT = 8554
REFERENCE_PORT = 8090
CLOCK_RATES = {96: 90000, 97: 48000}  # payload types of the relay's answer


def viewer(seconds):
    """{stream index: [frame times in s]} of what ffmpeg decoded from the relay."""
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                          "rtsp://127.0.0.1:%d/relay" % RELAY_PORT, "-t", str(seconds), "-f", "framemd5", "-"],
                         capture_output=True, text=True, timeout=seconds + 60)
    bases = {int(m.group(1)): int(m.group(2)) / int(m.group(3))
             for m in re.finditer(r"^#tb (\d+): (\d+)/(\d+)", run.stdout, re.M)}
    frames = {}
    for line in run.stdout.splitlines():
        if line.startswith("#") or "," not in line:
            continue
        fields = [field.strip() for field in line.split(",")]
        stream = int(fields[0])
        frames.setdefault(stream, []).append(int(fields[2]) * bases.get(stream, 1))
    return frames


def tshark_fields(pcap, display_filter, fields):
    """Rows of the packets on the relay's port that match, one value list per field."""
    command = ["tshark", "-r", pcap, "-d", "tcp.port==%d,rtsp" % RELAY_PORT, "-Y", display_filter, "-T", "fields"]
    for field in fields:
        command += ["-e", field]
    out = subprocess.run(command, capture_output=True, text=True).stdout
    # One TCP segment may carry several RTP or RTCP packets: tshark joins their values with commas.
    return [list(zip(*(value.split(",") for value in line.split("\t")))) for line in out.splitlines()]


def first_reports(pcap):
    """'track: first SR after N packets, next moved by D ms' for each SSRC of the relay's answer."""
    clock_rate = {}
    for row in tshark_fields(pcap, "rtp and tcp.srcport==%d" % RELAY_PORT, ["rtp.ssrc", "rtp.p_type"]):
        for ssrc, payload_type in row:
            clock_rate.setdefault(int(ssrc, 16), CLOCK_RATES.get(int(payload_type), 90000))
    reports = {}
    for row in tshark_fields(pcap, "rtcp.pt==200 and tcp.srcport==%d" % RELAY_PORT,
                             ["rtcp.senderssrc", "rtcp.timestamp.ntp.msw", "rtcp.timestamp.ntp.lsw",
                              "rtcp.timestamp.rtp", "rtcp.sender.packetcount"]):
        for ssrc, msw, lsw, rtp, packets in row:
            reports.setdefault(int(ssrc, 16), []).append((int(msw) + int(lsw) / 2**32, int(rtp), int(packets)))
    parts = []
    for ssrc, sent in sorted(reports.items(), key=lambda item: clock_rate.get(item[0], 0), reverse=True):
        rate = clock_rate.get(ssrc, 90000)
        name = "video" if rate == 90000 else "audio"
        text = "%s first SR after %d packets" % (name, sent[0][2])
        if len(sent) > 1:
            (ntp0, rtp0, _), (ntp1, rtp1, _) = sent[0], sent[1]
            moved = ((rtp1 - rtp0) & 0xFFFFFFFF) / rate - (ntp1 - ntp0)
            text += ", next moved %+d ms" % round(moved * 1000)
        parts.append(text)
    return "; ".join(parts)


def main():
    nuvbench.isolate()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(nuvbench.ROOT, "build", "release"))
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--profile", choices=["exact", "standard"], default="standard")
    parser.add_argument("--server", choices=["nuv", "reference"], default="nuv")
    parser.add_argument("--capture-time-sr", action="store_true")
    parser.add_argument("--pcap-dir", help="keep a capture of each run here and read the relay's sender reports")
    parser.add_argument("--earlier-sessions", type=int, default=0,
                        help="direct ffmpeg viewers (3 s each, 1.5 s apart) before the relay's pull")
    args = parser.parse_args()
    if args.pcap_dir:
        if not shutil.which("tshark"):
            parser.error("--pcap-dir needs tshark")
        os.makedirs(args.pcap_dir, exist_ok=True)
    env = dict(os.environ, NUV_TEST_DEVICES="1")
    if args.server == "nuv":
        command = [os.path.join(args.build_dir, "Host", "nuv-stream-server"), "--source", "test",
                   "--rtsp-profile", args.profile]
        source_url = nuvbench.URL
    else:
        command = [os.path.join(args.build_dir, "tests", "relay", "nuv-reference-server"), str(REFERENCE_PORT)]
        source_url = "rtsp://127.0.0.1:%d/reference" % REFERENCE_PORT
    relay_command = [os.path.join(args.build_dir, "tests", "relay", "nuv-relay"), str(RELAY_PORT), "tcp", source_url,
                     "decode"] + (["capture-time-sr"] if args.capture_time_sr else [])
    for run in range(args.runs):
        server = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        time.sleep(2)
        for _ in range(args.earlier_sessions):
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", source_url, "-t", "3", "-f", "null", "-"],
                           capture_output=True, timeout=60)
            time.sleep(1.5)
        capture = None
        pcap = os.path.join(args.pcap_dir, "run%d.pcapng" % (run + 1)) if args.pcap_dir else None
        if pcap:
            capture = subprocess.Popen(["tshark", "-q", "-i", "lo", "-w", pcap, "-f", "tcp port %d" % RELAY_PORT],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        relay = subprocess.Popen(relay_command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            frames = viewer(args.seconds)
        finally:
            relay.terminate()
            relay.wait()
            server.terminate()
            output = server.communicate(timeout=30)[0]
            if capture:
                time.sleep(0.5)  # the last segments reach the capture file
                capture.terminate()
                capture.wait()
        parts = []
        for stream, name in ((0, "video"), (1, "audio")):
            times = sorted(frames.get(stream, []))
            hole = max((b - a for a, b in zip(times, times[1:])), default=0.0)
            parts.append("%s %d frames, largest hole %.0f ms" % (name, len(times), hole * 1000))
        line = "run %d: %s" % (run + 1, "; ".join(parts))
        if args.server == "nuv":
            line += "; sessions on the server: %d, pauses: %d" % (output.count("Connected -> Streaming"),
                                                                  output.count("-> Paused"))
        if pcap:
            line += "; relay's " + first_reports(pcap)
        print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
