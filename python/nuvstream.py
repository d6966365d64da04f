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
printed and does not reach the library.
"""

import ctypes
import os
import threading

SUCCESS = 100000
STATUSES = ("Opening", "Listening", "Connected", "Streaming", "Paused", "Closed")
OPENING, LISTENING, CONNECTED, STREAMING, PAUSED, CLOSED = range(6)

# void (*)(int32_t oldState, int32_t newState, int32_t errorCode)
StatusChanged = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
# void (*)(int32_t kind, const char *address, const char *detail)
Notice = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p)
NOTICE_VIEWER_BUSY, NOTICE_LOGIN_FAILED, NOTICE_LOCKED_OUT = 1, 2, 3

_lock = threading.Lock()
_library = None
# The C side calls the function pointer it was given until a later open
# replaces it, so the ctypes object must outlive that. A replaced one may
# still be running on a library thread until the next close returns.
_callback = None
_retired = []
# The notice callback the C side holds, kept alive the same way.
_notice = None


def library_path():
    """The file that is loaded: $NUVSTREAM_LIBRARY, or the installed soname."""
    return os.environ.get("NUVSTREAM_LIBRARY") or "libnuvstream.so.0"


def _declare(lib):
    i32, text = ctypes.c_int32, ctypes.c_char_p
    signatures = {
        "nuv_stream_server_open": (i32, [StatusChanged, ctypes.c_bool, ctypes.c_bool]),
        "nuv_stream_server_close": (i32, []),
        "nuv_stream_server_get_connected_device_ip": (i32, [text, i32]),
        "nuv_stream_server_dispose": (None, []),
        "nuv_stream_server_set_credentials": (i32, [text, text]),
        "nuv_stream_server_set_listen_address": (i32, [text]),
        "nuv_stream_server_set_rtsp_profile": (i32, [i32]),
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
    global _callback
    lib = _lib()
    wrapped = StatusChanged()  # a null pointer
    if status_changed is not None:
        wrapped = StatusChanged(status_changed)
        with _lock:
            if _callback is not None:
                _retired.append(_callback)
            _callback = wrapped
    return lib.nuv_stream_server_open(wrapped, bool(stream_video), bool(stream_audio))


def _release_retired():
    with _lock:
        _retired.clear()


def close():
    """Stops the server and waits for it; 100000, or 104501 when it was not open."""
    code = _lib().nuv_stream_server_close()
    _release_retired()
    return code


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
    """The local IPv4 address port 8086 listens on from the next open on; None
    for every interface. 100000; 104500 while open; 104502 for anything but
    dotted decimal."""
    return _lib().nuv_stream_server_set_listen_address(_bytes(ipv4))


def set_rtsp_profile(profile):
    """How RTSP answers are written from the next open on: 0 exact (default),
    1 standard. 100000; 104500 while open; 104502 for another value."""
    return _lib().nuv_stream_server_set_rtsp_profile(profile)


def dispose():
    """Closes and releases the server and its settings; the next open starts a fresh one."""
    _lib().nuv_stream_server_dispose()
    _release_retired()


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
