#!/usr/bin/env python3
"""The Python binding's media choices against the test devices: accepted and
refused values, the check of what will be streamed, the list of encoders.

Needs NUV_TEST_DEVICES=1 and nuvstream.py importable (NUVSTREAM_LIBRARY may
name the library to load); opens no port."""

import sys

import nuvstream


def main():
    nuvstream.dispose()
    assert nuvstream.set_camera(0) == 100000
    assert nuvstream.set_microphone(None) == 100000
    assert nuvstream.set_video_format(640, 480, 15) == 100000
    assert nuvstream.set_video_format(641, 480, 15) == 104502
    assert nuvstream.set_bitrate(500000) == 100000
    assert nuvstream.set_bitrate(1) == 104502
    assert nuvstream.set_encoder("x264") == 100000
    assert nuvstream.set_encoder("nvenc") == 104502
    code, text = nuvstream.check_media()
    assert (code, text) == (100000, "camera nuvstream Test Camera: 640x480 at 15 fps"), (code, text)
    assert nuvstream.set_camera(7) == 100000
    code, text = nuvstream.check_media(stream_audio=False)
    assert code == 104502 and text.startswith('no camera "7"; the cameras are: [0]'), (code, text)
    encoders = nuvstream.list_encoders()
    assert [line.split(":")[0] for line in encoders] == ["vaapi", "v4l2m2m", "x264"], encoders
    assert encoders[-1].startswith("x264: available"), encoders
    nuvstream.dispose()
    print("media choice checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
