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


if __name__ == "__main__":
    unittest.main()
