"""Picture quality of a received H.264 stream against the raw clip it was
encoded from: the RTP payloads turned back into Annex B (single NAL unit,
STAP-A and FU-A packets), decoded by ffmpeg, lined up with the looped clip and
compared with ffmpeg's psnr and ssim filters; and the three kinds of clip the
side-by-side benchmark feeds both servers, made with ffmpeg."""

import os
import re
import subprocess

import nuvrtsp

START_CODE = b"\0\0\0\1"
CLOCK_RATE = 90000
# One textured still picture for the still and the panning clips: the
# Mandelbrot set rendered once, twice as wide as the frame so a pan has room.
CONTENTS = ("pattern", "still", "pan")


def depacketize(datagrams):
    """[(RTP timestamp, Annex B access unit, holds an IDR slice)] of the
    datagrams in the order they were sent; an access unit with a lost packet
    (a gap in the sequence) is dropped whole."""
    units, current, timestamp, broken, idr = [], [], None, False, False
    previous = None
    for datagram in datagrams:
        parsed = nuvrtsp.rtp_fields(datagram)
        if parsed is None or not parsed[3]:
            continue
        _, sequence, stamp, payload = parsed
        if stamp != timestamp:
            if current and not broken:
                units.append((timestamp, b"".join(current), idr))
            current, timestamp, broken, idr = [], stamp, False, False
        if previous is not None and (previous + 1) & 0xFFFF != sequence:
            broken = True
        previous = sequence
        kind = payload[0] & 0x1F
        if 1 <= kind <= 23:
            current += [START_CODE, payload]
            idr = idr or kind == 5
        elif kind == 24:  # STAP-A: 16-bit sizes before each NAL unit
            position = 1
            while position + 2 <= len(payload):
                size = int.from_bytes(payload[position:position + 2], "big")
                nal = payload[position + 2:position + 2 + size]
                if len(nal) != size or not size:
                    broken = True
                    break
                current += [START_CODE, nal]
                idr = idr or nal[0] & 0x1F == 5
                position += 2 + size
        elif kind == 28 and len(payload) > 2:  # FU-A
            if payload[1] & 0x80:
                current += [START_CODE, bytes([(payload[0] & 0xE0) | (payload[1] & 0x1F)])]
                idr = idr or payload[1] & 0x1F == 5
            current.append(payload[2:])
    if current and not broken:
        units.append((timestamp, b"".join(current), idr))
    return units


def frame_steps(units, fps=30):
    """Frames between each access unit and the first, from the RTP timestamps."""
    first = units[0][0] if units else 0
    steps = []
    for timestamp, _, _ in units:
        delta = (timestamp - first) & 0xFFFFFFFF
        if delta >= 1 << 31:
            delta -= 1 << 32
        steps.append(round(delta * fps / CLOCK_RATE))
    return steps


def from_first_idr(units):
    for index, unit in enumerate(units):
        if unit[2]:
            return units[index:]
    return []


def contiguous(steps):
    """The length of the run of consecutive frames at the start."""
    count = 1 if steps else 0
    while count < len(steps) and steps[count] == steps[count - 1] + 1:
        count += 1
    return count


def best_offset(frames, clip_frames, every=1):
    """The clip frame the first of frames was made from: the offset into the
    looped clip whose frames are closest (sum of absolute differences) to
    every every-th of frames at once, so a clip with repeating pictures (a
    pan that wraps) is lined up by where its loop point falls. All are small
    grey pictures of the same size, as bytes."""
    picked = [(i, frame[::3]) for i, frame in enumerate(frames) if i % every == 0]
    candidates = [frame[::3] for frame in clip_frames]
    best, best_index = None, 0
    for offset in range(len(candidates)):
        total = 0
        for i, frame in picked:
            total += sum(abs(a - b) for a, b in zip(frame, candidates[(offset + i) % len(candidates)]))
            if best is not None and total >= best:
                break
        if best is None or total < best:
            best, best_index = total, offset
    return best_index


PSNR_LINE = re.compile(r"PSNR y:([0-9.]+|inf) u:")
SSIM_LINE = re.compile(r"SSIM Y:([0-9.]+) ")


def parse_quality(text):
    """(PSNR-Y dB, SSIM-Y) from ffmpeg's summary lines of its psnr and ssim
    filters; NaN where a line is missing."""
    psnr = PSNR_LINE.findall(text)
    ssim = SSIM_LINE.findall(text)
    return (float(psnr[-1]) if psnr else float("nan"), float(ssim[-1]) if ssim else float("nan"))


def small_grey(args, width, height, frames=None):
    """Runs ffmpeg with args (its input part) and returns the frames as
    80x45 grey pictures."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin"] + args +
                         (["-frames:v", str(frames)] if frames else []) +
                         ["-vf", "scale=80:45:flags=area", "-pix_fmt", "gray", "-f", "rawvideo", "-"],
                         check=True, capture_output=True).stdout
    size = 80 * 45
    return [out[i:i + size] for i in range(0, len(out) - size + 1, size)]


def measure(units, clip, width, height, clip_frames, work_dir, max_frames=300, cpus=None):
    """{psnr, ssim, frames} of the stream's access units against the clip:
    from the first IDR, the run of consecutive frames (at most max_frames),
    each against the clip frame it was made from (the first found by
    likeness, the rest by the RTP timestamps; the clip loops)."""
    nan = float("nan")
    units = from_first_idr(units)
    steps = frame_steps(units)
    count = min(contiguous(steps), max_frames)
    if count < 2:
        return {"psnr": nan, "ssim": nan, "frames": 0}
    os.makedirs(work_dir, exist_ok=True)
    stream = os.path.join(work_dir, "received.h264")
    with open(stream, "wb") as out:
        for _, data, _ in units[:count]:
            out.write(data)
    return measure_file(stream, clip, width, height, clip_frames, count, cpus)


def measure_file(stream, clip, width, height, clip_frames, count, cpus=None):
    """measure's comparison of an Annex B file of count consecutive frames."""
    nan = float("nan")
    decoded_input = ["-f", "h264", "-framerate", "30", "-i", stream]
    raw_input = ["-f", "rawvideo", "-pix_fmt", "nv12", "-s", "%dx%d" % (width, height), "-framerate", "30"]
    decoded = small_grey(decoded_input, width, height, frames=count)
    reference = small_grey(raw_input + ["-i", clip], width, height)
    if not decoded or not reference:
        return {"psnr": nan, "ssim": nan, "frames": 0}
    offset = best_offset(decoded, reference[:clip_frames], every=max(1, len(decoded) // 12))
    graph = ("[0:v]setpts=N/30/TB,split[a][b];[1:v]trim=start_frame=%d,setpts=N/30/TB,split[c][d];"
             "[a][c]psnr=shortest=1;[b][d]ssim=shortest=1" % offset)
    argv = ["ffmpeg", "-nostdin", "-hide_banner"] + decoded_input + ["-stream_loop", "-1"] + raw_input + \
        ["-i", clip, "-filter_complex", graph, "-frames:v", str(count), "-f", "null", "-"]
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    done = subprocess.run(argv, capture_output=True, text=True)
    psnr, ssim = parse_quality(done.stderr)
    return {"psnr": psnr, "ssim": ssim, "frames": count, "offset": offset}


def requality(result_paths, clip_dir, clip_frames=300):
    """Compares again the streams kept beside the given result.json files
    (work folder/quality/received.h264) and prints the new figures."""
    import json
    for path in result_paths:
        folder = os.path.dirname(path)
        parts = folder.split(os.sep)
        content, size = parts[-4], parts[-3]
        width, height = (int(v) for v in size.split("x"))
        clip = os.path.join(clip_dir, "clip-%s-nv12-%s-%d.yuv" % (content, size, clip_frames))
        with open(path) as text:
            old = json.load(text)["result"]
        new = measure_file(os.path.join(folder, "quality", "received.h264"), clip, width, height, clip_frames,
                           int(old.get("qframes", 0)))
        print("%s psnr %.4g -> %.4g ssim %.5f -> %.5f" % (folder, old.get("psnr", nan_value()), new["psnr"],
                                                         old.get("ssim", nan_value()), new["ssim"]), flush=True)


def nan_value():
    return float("nan")


def make_clip(path, content, width, height, frames, fps=30):
    """Writes a raw NV12 clip of one kind of content, once: 'pattern'
    (ffmpeg's testsrc2: moving shapes, a counter, colour noise), 'still' (a
    textured still picture with a small square drifting across it) or 'pan'
    (the same picture panned fast, a frame width in 1.5 s, wrapping without
    a cut)."""
    size = width * height * 3 // 2 * frames
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    out = ["-frames:v", str(frames), "-pix_fmt", "nv12", "-f", "rawvideo", "-y", path]
    if content == "pattern":
        source = ["-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d" % (width, height, fps)]
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin"] + source + out, check=True)
        return path
    picture = path + ".png"
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                    "mandelbrot=size=%dx%d:rate=1:start_scale=0.6:end_scale=0.6:outer=normalized_iteration_count"
                    % (2 * width, height), "-frames:v", "1", "-y", picture], check=True)
    if content == "still":
        box = max(16, height // 12)
        graph = ("[0:v]crop=%d:%d:0:0[bg];[1:v]format=yuv420p[fg];"
                 "[bg][fg]overlay=x='%d+mod(n*2\\,%d)':y='%d'" % (width, height, width // 4, width // 2, height // 3))
        source = ["-loop", "1", "-framerate", str(fps), "-i", picture, "-f", "lavfi", "-i",
                  "testsrc=size=%dx%d:rate=%d" % (box, box, fps), "-filter_complex", graph]
    elif content == "pan":
        step = max(1, round(width / (1.5 * fps)))
        # The picture's left frame side by side with itself: the pan wraps without a cut.
        source = ["-loop", "1", "-framerate", str(fps), "-i", picture, "-vf",
                  "crop=%d:%d:0:0,split[a][b];[a][b]hstack,crop=%d:%d:x='mod(n*%d\\,%d)':y=0"
                  % (width, height, width, height, step, width)]
    else:
        raise ValueError("unknown content %r" % content)
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin"] + source + out, check=True)
    os.unlink(picture)
    return path


if __name__ == "__main__":
    import sys
    # python3 stream_quality.py CLIP_DIR RESULT.json...: the kept streams compared again.
    requality(sys.argv[2:], sys.argv[1])
