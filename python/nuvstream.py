# SPDX-License-Identifier: MIT
"""nuvstream's C interface for Python, through ctypes.

    import nuvstream
    nuvstream.open(lambda old, new, code: print(old, new, code))
    ...
    nuvstream.close()
    nuvstream.dispose()

The library is the installed libnuvstream.so.0; the environment variable
NUVSTREAM_LIBRARY names another file (a build tree's library, for example).
The server is one per process, as in the C interface. Status callbacks run on
the library's threads, with the GIL taken by ctypes; an exception in one is
printed and does not reach the library. The threading rules of the C header
(nuv_stream_server.h) hold here too: a callback may call the queries, close()
and dispose() (which then return at once), and open() once the change is to
CLOSED; none comes after close() or dispose() has returned.
"""

__license__ = "MIT"

import ctypes
import enum
import itertools
import os
import threading


class Code(enum.IntEnum):
    """The result codes, named as error_code_name() prints them."""
    Success = 100000
    RunnerFailed = 104017
    AlreadyOpen = 104500
    AlreadyClosed = 104501
    InvalidParameter = 104502
    MicrophoneError = 104505
    CameraError = 104506
    H264EncoderNotAvailable = 104507
    AacEncoderNotAvailable = 104508
    H264EncoderSetupFailed = 104509
    AacEncoderSetupFailed = 104510
    MediaFoundationError = 104512
    NetworkError = 104513
    RtpAudioError = 104514
    VideoStreamerError = 104516
    AudioStreamerError = 104517
    RtspServerStartFailed = 104518


class Status(enum.IntEnum):
    """The status numbers, named as status_name() prints them."""
    Opening = 0
    Listening = 1
    Connected = 2
    Streaming = 3
    Paused = 4
    Closed = 5


class Source(enum.IntEnum):
    """Where the capture devices come from (set_source)."""
    Auto = 0
    System = 1
    Test = 2


SUCCESS = Code.Success
STATUSES = tuple(status.name for status in Status)
OPENING, LISTENING, CONNECTED, STREAMING, PAUSED, CLOSED = tuple(Status)

# void (*)(int32_t oldState, int32_t newState, int32_t errorCode)
StatusChanged = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
# void (*)(int32_t kind, const char *address, const char *detail)
Notice = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p)
NOTICE_VIEWER_BUSY, NOTICE_LOGIN_FAILED, NOTICE_LOCKED_OUT = 1, 2, 3
# void (*)(int32_t oldState, int32_t newState, int32_t errorCode, void *context)
StatusChangedWithContext = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p)

_lock = threading.Lock()
_library = None
# One C callback for the module's life, so no ctypes object is freed while a
# library thread may still call it; the context names the Python callable of
# the latest open, and a change for an earlier one is dropped.
_handlers = {}
_keys = itertools.count(1)
# The notice callback the C side holds; a replaced one is kept, as a library
# thread may still be running it.
_notice = None
_retired = []


def _dispatch(old, new, code, context):
    with _lock:
        handler = _handlers.get(context)
    if handler is not None:
        handler(old, new, code)


_dispatch_pointer = StatusChangedWithContext(_dispatch)


def library_path():
    """The file that is loaded: $NUVSTREAM_LIBRARY, or the installed soname."""
    return os.environ.get("NUVSTREAM_LIBRARY") or "libnuvstream.so.0"


def _declare(lib):
    i32, text = ctypes.c_int32, ctypes.c_char_p
    signatures = {
        "nuv_stream_server_open": (i32, [StatusChanged, ctypes.c_bool, ctypes.c_bool]),
        "nuv_stream_server_open_with_context": (i32, [StatusChangedWithContext, ctypes.c_void_p, ctypes.c_bool,
                                                      ctypes.c_bool]),
        "nuv_stream_server_close": (i32, []),
        "nuv_stream_server_get_connected_device_ip": (i32, [text, i32]),
        "nuv_stream_server_dispose": (None, []),
        "nuv_stream_server_set_credentials": (i32, [text, text]),
        "nuv_stream_server_set_listen_address": (i32, [text]),
        "nuv_stream_server_set_tls": (i32, [text, text]),
        "nuv_stream_server_set_rtsp_profile": (i32, [i32]),
        "nuv_stream_server_set_source": (i32, [i32]),
        "nuv_stream_server_set_camera": (i32, [text]),
        "nuv_stream_server_set_microphone": (i32, [text]),
        "nuv_stream_server_set_video_format": (i32, [i32, i32, i32]),
        "nuv_stream_server_set_bitrate": (i32, [i32]),
        "nuv_stream_server_set_encoder": (i32, [text]),
        "nuv_stream_server_check_media": (i32, [ctypes.c_bool, ctypes.c_bool, text, i32]),
        "nuv_list_encoders": (i32, [text, i32]),
        "nuv_error_code_name": (text, [i32]),
        "nuv_status_name": (text, [i32]),
        "nuv_log_file_path": (i32, [text, i32]),
        "nuv_stream_server_set_notice_callback": (None, [Notice]),
        "nuv_notice_name": (text, [i32]),
        "nuv_stream_server_failure_cause": (i32, [i32, text, i32]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def _lib():
    global _library
    with _lock:
        if _library is None:
            _library = _declare(ctypes.CDLL(library_path()))
        return _library


def _text(call):
    """Reads a string the C way: ask for its length, then fill a buffer."""
    size = call(None, 0) + 1
    buffer = ctypes.create_string_buffer(size)
    call(buffer, size)
    return buffer.value.decode("utf-8", "replace")


def open(status_changed=None, stream_video=True, stream_audio=True):
    """Starts the server; returns 100000 or the code of the refusal.

    status_changed(old, new, code) is called for every status change. None
    keeps the callback of an earlier open. Failures while opening arrive as
    the code of the change to CLOSED.
    """
    lib = _lib()
    if status_changed is None:
        return lib.nuv_stream_server_open_with_context(StatusChangedWithContext(), None, bool(stream_video),
                                                       bool(stream_audio))
    key = next(_keys)
    with _lock:
        _handlers.clear()
        _handlers[key] = status_changed
    return lib.nuv_stream_server_open_with_context(_dispatch_pointer, key, bool(stream_video), bool(stream_audio))


def close():
    """Stops the server and waits for it; 100000, or 104501 when it was not open."""
    return _lib().nuv_stream_server_close()


def get_connected_device_ip():
    """The connected viewer's address, or "" when there is none."""
    return _text(_lib().nuv_stream_server_get_connected_device_ip)


def _bytes(text):
    return None if text is None else text.encode("utf-8")


def set_credentials(user, password):
    """Asks viewers for Digest authentication from the next open on; None or ""
    as user turns it off. 100000; 104500 while open; 104502 for a user without
    password."""
    return _lib().nuv_stream_server_set_credentials(_bytes(user), _bytes(password))


def set_listen_address(ipv4):
    """The local address port 8086 listens on from the next open on: IPv4 in
    dotted decimal or IPv6 ("::1", "fe80::1%eth0"); None for every interface
    of both families. 100000; 104500 while open; 104502 for anything else and
    for broadcast and multicast addresses. (The parameter keeps its old name.)"""
    return _lib().nuv_stream_server_set_listen_address(_bytes(ipv4))


def set_tls(certificate_path, key_path):
    """RTSPS from the next open on with this PEM certificate and key; None or ""
    as certificate turns it off. 100000; 104500 while open; 104502 when a file
    cannot be used (the log says why)."""
    return _lib().nuv_stream_server_set_tls(_bytes(certificate_path), _bytes(key_path))


def set_rtsp_profile(profile):
    """How RTSP answers are written from the next open on: 0 exact (default),
    1 standard. 100000; 104500 while open; 104502 for another value."""
    return _lib().nuv_stream_server_set_rtsp_profile(profile)


def set_source(source):
    """Where the camera and microphone come from from the next open on:
    Source.System (the machine's), Source.Test (the built-in test devices),
    Source.Auto (the machine's when it has them, else the test devices), or
    their names "system", "test", "auto". Until chosen, NUV_TEST_DEVICES=1
    means the test devices. 100000; 104500 while open; 104502 for another
    value."""
    if isinstance(source, str):
        source = Source[source.capitalize()] if source.capitalize() in Source.__members__ else -1
    return _lib().nuv_stream_server_set_source(int(source))


def set_camera(camera):
    """The camera of the next open: None or "" the first, an int or digits its
    position in the list, else its path (/dev/video2) or listed name. 100000;
    104500 while open."""
    return _lib().nuv_stream_server_set_camera(_bytes(None if camera is None else str(camera)))


def set_microphone(microphone):
    """The microphone of the next open, like set_camera with its ALSA name (hw:1,0)."""
    return _lib().nuv_stream_server_set_microphone(_bytes(None if microphone is None else str(microphone)))


def set_video_format(width=0, height=0, fps=0):
    """The picture's size and rate from the next open on; 0 keeps the camera's
    own. 100000; 104500 while open; 104502 for an odd size, a width without a
    height, above 8192 or 240 fps."""
    return _lib().nuv_stream_server_set_video_format(width, height, fps)


def set_bitrate(bits_per_second):
    """Video bits per second from the next open on; 0: 3000000. 104502 outside
    16000 to 100000000."""
    return _lib().nuv_stream_server_set_bitrate(bits_per_second)


def set_encoder(name):
    """"auto" (hardware first, x264 last), "x264", "vaapi" or "v4l2m2m". 104502
    for another name."""
    return _lib().nuv_stream_server_set_encoder(_bytes(name))


def check_media(stream_video=True, stream_audio=True):
    """(code, text): 100000 and what will be streamed, or 104502 and why the
    choices cannot be had here, with what the devices offer."""
    size = 4096
    buffer = ctypes.create_string_buffer(size)
    code = _lib().nuv_stream_server_check_media(stream_video, stream_audio, buffer, size)
    return code, buffer.value.decode("utf-8", "replace")


def list_encoders():
    """One line per H.264 encoder, in the order tried, with "available" or why not."""
    return _text(_lib().nuv_list_encoders).splitlines()


def dispose():
    """Closes and releases the server, its settings and the callback; the next
    open starts a fresh one, and no callback comes after this returns."""
    _lib().nuv_stream_server_dispose()
    with _lock:
        _handlers.clear()


def error_code_name(code):
    """"CameraError" for 104506, "Unknown" for a code the library does not know."""
    return _lib().nuv_error_code_name(code).decode()


def status_name(status):
    """"Listening" for 1, "Unknown" for a number outside 0..5."""
    return _lib().nuv_status_name(status).decode()


def log_file_path():
    """Where the library writes its log for the current APPDATA."""
    return _text(_lib().nuv_log_file_path)


def set_notice_callback(notice):
    """notice(kind, address, detail) for each viewer refused as busy, failed
    login or lock-out (NOTICE_*), from now on; None turns notices off. address
    and detail are str; detail is the client's text made printable, or ""."""
    global _notice
    lib = _lib()
    wrapped = Notice()  # a null pointer
    if notice is not None:
        wrapped = Notice(lambda kind, address, detail: notice(kind, address.decode(), detail.decode()))
    with _lock:
        if _notice is not None:
            _retired.append(_notice)
        _notice = wrapped if notice is not None else None
    lib.nuv_stream_server_set_notice_callback(wrapped)


def notice_name(kind):
    """"ViewerBusy" for 1, "Unknown" for a kind the library does not know."""
    return _lib().nuv_notice_name(kind).decode()


def failure_cause(code):
    """(errno, subject) behind the latest failure reported with code (104513,
    104506, 104505) since the last open; (0, "") when none is known."""
    lib = _lib()
    size = lib.nuv_stream_server_failure_cause(code, None, 0) + 1
    buffer = ctypes.create_string_buffer(size)
    error = lib.nuv_stream_server_failure_cause(code, buffer, size)
    return error, buffer.value.decode("utf-8", "replace")
