"""One session's packets read the way an RTCP client reads them: every
packet's capture time comes through its track's first sender report. From
that, how old the first packets were when they arrived and whether they were
captured after the PLAY; and, with the test devices' sync marks
(NUV_TEST_SYNC_MARKS=1), the lip sync: the video is decoded (ffmpeg) to find
the white frames, the audio to find the beep onsets, and each onset's
capture time minus its white frame's is the offset a client playing by the
reports shows."""

import os
import re
import subprocess
import tempfile

import nuvrtsp

WHITE_LUMA = 200


def h264_access_units(packets):
    """[(RTP timestamp, [NAL units])] in arrival order (single NAL unit,
    STAP-A and FU-A packets)."""
    units, fragment = [], None
    for packet in packets:
        parsed = nuvrtsp.rtp_fields(packet)
        if parsed is None or not parsed[3]:
            continue
        _, _, timestamp, payload = parsed
        if not units or units[-1][0] != timestamp:
            units.append((timestamp, []))
        kind = payload[0] & 0x1F
        if kind == 24:
            position = 1
            while position + 2 <= len(payload):
                size = int.from_bytes(payload[position:position + 2], "big")
                units[-1][1].append(payload[position + 2:position + 2 + size])
                position += 2 + size
        elif kind == 28 and len(payload) > 1:
            if payload[1] & 0x80:
                fragment = bytearray([(payload[0] & 0xE0) | (payload[1] & 0x1F)])
            if fragment is not None:
                fragment += payload[2:]
                if payload[1] & 0x40:
                    units[-1][1].append(bytes(fragment))
                    fragment = None
        else:
            units[-1][1].append(payload)
    return [unit for unit in units if unit[1]]


def aac_access_units(packets):
    """[(RTP timestamp, access unit)] of RFC 3640 AAC-hbr packets (one AU a
    packet, or one AU in fragments)."""
    units, partial = [], None
    for packet in packets:
        parsed = nuvrtsp.rtp_fields(packet)
        if parsed is None or len(parsed[3]) < 4:
            continue
        _, _, timestamp, payload = parsed
        headers = (int.from_bytes(payload[0:2], "big") + 7) // 8
        size = int.from_bytes(payload[2:4], "big") >> 3
        data = payload[2 + headers:]
        if partial is not None and partial[0] == timestamp:
            partial[1].extend(data)
        else:
            partial = (timestamp, bytearray(data))
        if len(partial[1]) >= size:
            units.append((timestamp, bytes(partial[1][:size])))
            partial = None
    return units


def adts_header(config, length):
    """The 7-byte ADTS header of one access unit for a 2-byte AudioSpecificConfig."""
    profile = (config >> 11) - 1
    frequency = (config >> 7) & 0x0F
    channels = (config >> 3) & 0x0F
    total = length + 7
    return bytes([0xFF, 0xF1, (profile << 6) | (frequency << 2) | (channels >> 2),
                  ((channels & 3) << 6) | (total >> 11), (total >> 3) & 0xFF, ((total & 7) << 5) | 0x1F, 0xFC])


def run_ffmpeg(arguments):
    run = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info"] + arguments,
                         capture_output=True, text=True, errors="replace", timeout=120)
    return run.stderr


def white_frame_timestamps(units, folder):
    """RTP timestamps of the access units that decode to a white frame (the
    first of each run)."""
    path = os.path.join(folder, "video.h264")
    with open(path, "wb") as out:
        for _, nals in units:
            for nal in nals:
                out.write(b"\0\0\0\1" + nal)
    text = run_ffmpeg(["-f", "h264", "-i", path, "-vf", "scale=64:36,format=gray,showinfo", "-f", "null", "-"])
    white = {int(m.group(1)): int(m.group(2)) > WHITE_LUMA for m in re.finditer(r"\bn:\s*(\d+) .*?mean:\[(\d+)", text)}
    return [units[i][0] for i in sorted(white) if white[i] and not white.get(i - 1) and i < len(units)]


def onset_timestamps(units, config, rate, folder):
    """RTP timestamps of the beep onsets (1 ms resolution): the decoded audio
    rises above -30 dBFS after silence. The decoder gives 1024 samples per
    access unit, the encoder's priming included, as the timestamps count."""
    path = os.path.join(folder, "audio.aac")
    with open(path, "wb") as out:
        for _, unit in units:
            out.write(adts_header(config, len(unit)) + unit)
    levels = os.path.join(folder, "levels.txt")
    block = rate // 1000
    run_ffmpeg(["-f", "aac", "-i", path, "-af",
                "aformat=channel_layouts=mono,asetnsamples=n=%d:p=0,astats=metadata=1:reset=1,"
                "ametadata=print:key=lavfi.astats.Overall.Peak_level:file=%s" % (block, levels), "-f", "null", "-"])
    with open(levels) as text:
        found = re.findall(r"pts:(\d+)\s+pts_time:\S+\s+lavfi\.astats\.Overall\.Peak_level=(\S+)", text.read())
    onsets, quiet = [], True
    for pts_text, level_text in found:
        level = float(level_text) if level_text not in ("-inf", "nan") else -200.0
        sample = int(pts_text)
        if quiet and level > -30.0 and sample // 1024 < len(units):
            onsets.append((units[sample // 1024][0] + sample % 1024) & 0xFFFFFFFF)
        quiet = level < -50.0
    return onsets


def read_session(client, tracks):
    """What one session shows: {"ages": {media: [ms of the first 5 packets]},
    "early": {media: ms its first packet was captured before the PLAY was
    sent (negative: after)}, "offsets": [onset minus white frame, ms],
    "first_nals": NAL unit types of the first video access unit}."""
    result = {"ages": {}, "early": {}, "offsets": [], "first_nals": []}
    capture = {}
    for media, track in tracks.items():
        report = track["report"]
        if report is None or not track["packets"]:
            continue
        capture[media] = nuvrtsp.capture_clock(report, client.rates[media])
        stamps = [(arrival, int.from_bytes(data[4:8], "big")) for arrival, data in track["packets"][:5]]
        result["ages"][media] = [(arrival - capture[media](rtp)) * 1000 for arrival, rtp in stamps]
        result["early"][media] = (client.play_sent_unix - capture[media](stamps[0][1])) * 1000
    if "video" not in capture or "audio" not in capture:
        return result
    video = h264_access_units(data for _, data in tracks["video"]["packets"])
    audio = aac_access_units(data for _, data in tracks["audio"]["packets"])
    if video:
        result["first_nals"] = [nal[0] & 0x1F for nal in video[0][1]]
    config = client.audio_config
    with tempfile.TemporaryDirectory(prefix="nuv-marks-") as folder:
        whites = [capture["video"](t) for t in white_frame_timestamps(video, folder)]
        onsets = [capture["audio"](t) for t in onset_timestamps(audio, config, client.rates["audio"], folder)]
    for white in whites:
        near = [onset for onset in onsets if abs(onset - white) < 0.5]
        if near:
            result["offsets"].append((min(near, key=lambda onset: abs(onset - white)) - white) * 1000)
    return result
