#!/usr/bin/env python3
"""Checks of the bench scripts' own parsing: IDR detection in RTP payloads,
the metrics line and ffmpeg's progress output."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nuvbench  # noqa: E402
import nuvrtsp  # noqa: E402
import stream_quality  # noqa: E402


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


class RtpFieldsTest(unittest.TestCase):
    def test_fields_past_csrcs_extension_and_padding(self):
        marked = bytes([0x80, 0xE0, 0x12, 0x34, 0, 1, 0x5F, 0x90, 0, 0, 0, 7]) + b"\x41\x9a"
        padded = bytes([0xA0]) + rtp(b"\x41\x9a")[1:] + b"\0\0\3"
        cases = [
            ("marker, sequence and timestamp", marked, (True, 0x1234, 90000, b"\x41\x9a")),
            ("after two CSRCs", rtp(b"\x65\x88", csrc=2), (False, 1, 0, b"\x65\x88")),
            ("after a header extension", rtp(b"\x65\x88", extension=[1, 2]), (False, 1, 0, b"\x65\x88")),
            ("padding left out", padded, (False, 1, 0, b"\x41\x9a")),
            ("header only", rtp(b""), (False, 1, 0, b"")),
            ("short datagram", b"\x80\x60\x00", None),
            ("version 1", bytes([0x40]) + rtp(b"\x41")[1:], None),
            ("extension cut short", rtp(b"", extension=[])[:14], None),
            ("more padding than payload", bytes([0xA0]) + rtp(b"")[1:] + b"\x05", None),
        ]
        for name, datagram, expected in cases:
            with self.subTest(name):
                self.assertEqual(nuvrtsp.rtp_fields(datagram), expected)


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


def datagram(sequence, timestamp, payload):
    return bytes([0x80, 96]) + sequence.to_bytes(2, "big") + timestamp.to_bytes(4, "big") + b"\0\0\0\7" + payload


class DepacketizeTest(unittest.TestCase):
    def test_access_units_from_each_packet_kind(self):
        sps, pps, idr = b"\x67\x42\x00", b"\x68\xce", b"\x65" + bytes(range(40))
        stap = b"\x78" + len(sps).to_bytes(2, "big") + sps + len(pps).to_bytes(2, "big") + pps
        fragments = [b"\x7c\x85" + idr[1:15], b"\x7c\x05" + idr[15:30], b"\x7c\x45" + idr[30:]]
        datagrams = [datagram(10, 0, stap)] + [datagram(11 + i, 0, f) for i, f in enumerate(fragments)]
        datagrams.append(datagram(14, 3000, b"\x41\x9a"))
        units = stream_quality.depacketize(datagrams)
        start = stream_quality.START_CODE
        self.assertEqual(units, [(0, start + sps + start + pps + start + idr, True), (3000, start + b"\x41\x9a", False)])

    def test_a_lost_packet_drops_its_access_unit(self):
        datagrams = [datagram(1, 0, b"\x7c\x85\x88"), datagram(3, 0, b"\x7c\x45\x99"), datagram(4, 3000, b"\x41\x9a")]
        self.assertEqual([u[0] for u in stream_quality.depacketize(datagrams)], [3000])

    def test_frame_steps_and_the_consecutive_run(self):
        units = [(0xFFFFF000 + step * 3000 & 0xFFFFFFFF, b"", False) for step in (0, 1, 2, 4, 5)]
        steps = stream_quality.frame_steps(units)
        self.assertEqual(steps, [0, 1, 2, 4, 5])
        self.assertEqual(stream_quality.contiguous(steps), 3)


class QualityParsingTest(unittest.TestCase):
    def test_summary_lines(self):
        text = ("[Parsed_psnr_4 @ 0x1] PSNR y:40.834 u:43.1 v:44.0 average:41.5 min:39.0 max:45.0\n"
                "[Parsed_ssim_5 @ 0x2] SSIM Y:0.997112 (25.39) U:0.99 (20.0) V:0.99 (20.0) All:0.99 (22.0)\n")
        self.assertEqual(stream_quality.parse_quality(text), (40.834, 0.997112))
        psnr, ssim = stream_quality.parse_quality("no summary")
        self.assertNotEqual(psnr, psnr)
        self.assertNotEqual(ssim, ssim)

    def test_best_offset_finds_the_closest_frame(self):
        clip = [bytes([i * 10] * 16) for i in range(8)]
        self.assertEqual(stream_quality.best_offset([bytes([52] * 16)], clip), 5)

    def test_best_offset_lines_up_a_repeating_clip_by_its_loop_point(self):
        # Pictures repeat every 3 frames, but the loop of 8 breaks the pattern:
        # only one offset fits a run that crosses it.
        clip = [bytes([(i % 3) * 50] * 16) for i in range(8)]
        received = [clip[(4 + i) % 8] for i in range(8)]
        self.assertEqual(stream_quality.best_offset(received, clip), 4)


class BurstTest(unittest.TestCase):
    def test_most_packets_within_one_millisecond(self):
        cases = [
            ("evenly every 0.5 ms", [i * 500000 for i in range(10)], 2),
            ("a burst of 5 in 0.1 ms", [0, 20000, 40000, 60000, 80000, 5000000], 5),
            ("one packet", [7], 1),
            ("none", [], 0),
        ]
        for name, arrivals, expected in cases:
            with self.subTest(name):
                self.assertEqual(nuvbench.most_per_ms([(0, a) for a in arrivals]), expected)

    def test_frame_spans(self):
        spans = nuvbench.frame_spans_us([(1, 1000), (1, 5000), (2, 9000)])
        self.assertEqual(spans, {1: 4.0, 2: 0.0})


if __name__ == "__main__":
    unittest.main()
