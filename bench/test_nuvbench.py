#!/usr/bin/env python3
"""Checks of the bench scripts' own parsing: IDR detection in RTP payloads,
the metrics line and ffmpeg's progress output."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402


def rtp(payload, csrc=0, extension=None):
    header = bytes([0x80 | csrc | (0x10 if extension is not None else 0), 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7])
    header += b"\0\0\0\1" * csrc
    if extension is not None:
        header += b"\xbe\xde" + len(extension).to_bytes(2, "big") + b"\0\0\0\0" * len(extension)
    return header + payload


class StartsIdrTest(unittest.TestCase):
    def test_payload_kinds(self):
        cases = [
            ("single IDR slice", rtp(b"\x65\x88\x84"), True),
            ("single non-IDR slice", rtp(b"\x41\x9a"), False),
            ("SPS alone", rtp(b"\x67\x42\xc0\x1f"), False),
            ("FU-A start of an IDR", rtp(b"\x7c\x85\x88"), True),
            ("FU-A middle of an IDR", rtp(b"\x7c\x05\x88"), False),
            ("FU-A start of a P slice", rtp(b"\x7c\x81\x9a"), False),
            ("STAP-A SPS, PPS, IDR", rtp(b"\x78\x00\x02\x67\x42\x00\x02\x68\xce\x00\x02\x65\x88"), True),
            ("STAP-A SPS, PPS", rtp(b"\x78\x00\x02\x67\x42\x00\x02\x68\xce"), False),
            ("IDR after two CSRCs", rtp(b"\x65\x88", csrc=2), True),
            ("IDR after a header extension", rtp(b"\x65\x88", extension=[1, 2]), True),
            ("header only", rtp(b""), False),
            ("short datagram", b"\x80\x60\x00", False),
        ]
        for name, datagram, expected in cases:
            with self.subTest(name):
                self.assertEqual(nuvbench.starts_idr(datagram), expected)


class LogParsingTest(unittest.TestCase):
    def test_metrics_lines_after_an_offset(self):
        lines = [
            "2026-12-22 15:08:47.052 DEBUG [1] [MetricsEvaluator::UpdateAndShowMetrics@17] [SERVER] Rate: 30.414 fps"
            "  Lat.: 5 ms  Disc. cam.: 0  Disc. enc.: 0\n",
            "2026-12-22 15:08:48.000 DEBUG [1] [X::Y@1] unrelated\n",
            "2026-12-22 15:08:49.049 DEBUG [1] [MetricsEvaluator::UpdateAndShowMetrics@17] [SERVER] Rate: 9.991 fps"
            "  Lat.: 73 ms  Disc. cam.: 9  Disc. enc.: 2\n",
        ]
        with tempfile.NamedTemporaryFile("w", delete=False) as log:
            log.writelines(lines)
        try:
            windows = nuvbench.metrics_windows(log.name)
            self.assertEqual([w[1:] for w in windows], [(30.414, 5, 0, 0), (9.991, 73, 9, 2)])
            self.assertEqual(len(nuvbench.metrics_windows(log.name, len(lines[0]))), 1)
        finally:
            os.unlink(log.name)

    def test_last_progress_value(self):
        text = "frame=10\nfps=30\nprogress=continue\nframe=601\nprogress=end\n"
        self.assertEqual(nuvbench.last_progress(text, "frame"), "601")
        self.assertIsNone(nuvbench.last_progress(text, "bitrate"))

    def test_closed_status_lines(self):
        output = ("status Closed -> Opening (code 100000)\nstatus Opening -> Listening (code 100000)\n"
                  "status Listening -> Closed (code 104513)\n")
        self.assertEqual(nuvbench.closed_lines(output), ["status Listening -> Closed (code 104513)"])


class CaptureLatencyTest(unittest.TestCase):
    PERIOD = 1e9 / 30

    def packets(self, origin, frames, first_timestamp, latency_us, per_frame=2):
        """Video packets of frames captured at origin + k / 30 s, each sent latency_us(k) later."""
        packets = []
        for k in frames:
            timestamp = (first_timestamp + k * 3000) & 0xFFFFFFFF
            sent = origin + k * self.PERIOD + latency_us(k) * 1000
            packets += [(timestamp, int(sent) - 100 * (per_frame - 1 - i)) for i in range(per_frame)]
        return packets

    def test_latency_of_each_frame_from_the_grid(self):
        cases = [
            ("steady 4 ms", range(5, 20), 1000, lambda k: 4000.0),
            ("RTP timestamps wrap", range(3, 40), 0xFFFFFFFF - 20000, lambda k: 1500.0 + 10 * k),
            ("one frame later than a frame interval", range(0, 30), 7, lambda k: 50000.0 if k == 4 else 900.0),
            ("timestamps in whole ms of 90 kHz", range(0, 30), 0, lambda k: 2500.0),
        ]
        origin = 123456789000
        for name, frames, first, latency in cases:
            with self.subTest(name):
                packets = self.packets(origin, frames, first, latency)
                if name.startswith("timestamps in whole ms"):
                    packets = [(int(k * 1e7 / 30) // 10000 * 90, arrival) for k, (_, arrival) in
                               zip([i // 2 for i in range(len(packets))], packets)]
                measured = nuvbench.capture_latencies_us(packets, origin)
                self.assertEqual(len(measured), len(frames))
                for k, value in zip(frames, measured):
                    self.assertAlmostEqual(value, latency(k), delta=1.0)

    def test_no_packets(self):
        self.assertEqual(nuvbench.capture_latencies_us([], 0), [])


if __name__ == "__main__":
    unittest.main()
