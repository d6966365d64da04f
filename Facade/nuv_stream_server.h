/* C interface of nuvstream: open the server, receive status changes, close it. */
#ifndef NUV_STREAM_SERVER_H
#define NUV_STREAM_SERVER_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define NUV_API __attribute__((visibility("default")))
#else
#define NUV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes, named as nuv_error_code_name prints them. */
enum {
    NUV_Success = 100000,
    NUV_RunnerFailed = 104017,
    NUV_AlreadyOpen = 104500,
    NUV_AlreadyClosed = 104501,
    NUV_InvalidParameter = 104502,
    NUV_MicrophoneError = 104505,
    NUV_CameraError = 104506,
    NUV_H264EncoderNotAvailable = 104507,
    NUV_AacEncoderNotAvailable = 104508,
    NUV_H264EncoderSetupFailed = 104509,
    NUV_AacEncoderSetupFailed = 104510,
    NUV_MediaFoundationError = 104512,
    NUV_NetworkError = 104513,
    NUV_RtpAudioError = 104514,
    NUV_VideoStreamerError = 104516,
    NUV_AudioStreamerError = 104517,
    NUV_RtspServerStartFailed = 104518
};

/* Status numbers, named as nuv_status_name prints them. */
enum { NUV_Opening = 0, NUV_Listening = 1, NUV_Connected = 2, NUV_Streaming = 3, NUV_Paused = 4, NUV_Closed = 5 };

/* Answer profiles of nuv_stream_server_set_rtsp_profile. */
enum { NUV_RTSP_PROFILE_EXACT = 0, NUV_RTSP_PROFILE_STANDARD = 1 };

/* Capture device sources of nuv_stream_server_set_source. */
enum { NUV_SOURCE_AUTO = 0, NUV_SOURCE_SYSTEM = 1, NUV_SOURCE_TEST = 2 };

/*
 * Threads and callbacks
 *
 * Which thread calls back: Opening comes on the caller's thread inside open(); Closed after
 * close() on the caller's thread inside close(); Listening, Connected, Streaming, Paused and
 * every return to Listening on the server's RTSP thread; the Closed of a failure on a library
 * thread (the worker when opening fails, a thread of its own when a device, encoder or socket
 * fails later), as does the Closed of a close() or dispose() made inside a callback.
 *
 * Order: callbacks do not overlap. Each comes after the one before has returned, in the order
 * of the changes (Closed -> Opening -> Listening ... -> Closed), except that a call made inside
 * a callback may deliver its own change from within it (open() in the Closed callback delivers
 * Opening before the Closed callback returns).
 *
 * None comes after close() or dispose() has returned (for a close() made inside a callback,
 * the Closed comes later: see below). dispose() also forgets the callback: a host may unload
 * the callback's code once dispose() has returned.
 *
 * A callback may call the queries (nuv_stream_server_get_connected_device_ip, nuv_status_name,
 * nuv_error_code_name, nuv_log_file_path), open() once the change is to Closed, and close()
 * and dispose(). On a library thread those two return at once with 100000 (close) and finish
 * on a thread of their own: the server then closes; after close() the Closed callback follows,
 * after dispose() none does.
 *
 * A callback must not hold up the RTSP thread (a Connected callback that blocks for 2 s holds
 * the PLAY answer for 2 s, a Streaming callback the first RTP packet), and must not take a lock
 * that a host thread holds while it calls close(): close() waits for the library thread that
 * waits for that lock. Hand longer work to a thread of the host's own.
 *
 * Signals: open, close and dispose are not async-signal-safe, and the library's threads
 * inherit the signal mask of the thread that calls open(). Block the signals before the first
 * open() and take them with sigwait() on a thread of the host's, which then calls close(), as
 * nuv-stream-server does:
 *
 *     sigset_t stop;
 *     sigemptyset(&stop);
 *     sigaddset(&stop, SIGINT);
 *     sigaddset(&stop, SIGTERM);
 *     pthread_sigmask(SIG_BLOCK, &stop, NULL);
 *     nuv_stream_server_open(on_status_changed, true, true);
 *     int signal;
 *     sigwait(&stop, &signal);
 *     nuv_stream_server_close();
 *     nuv_stream_server_dispose();
 *
 * Notices (nuv_stream_server_set_notice_callback) come on library threads and follow the same
 * rules of what a callback may and must not do.
 *
 * Strings: the texts a call takes (user, password, address) are copied before it returns; the
 * texts of nuv_error_code_name and nuv_status_name are static and never freed.
 *
 * Buffers: the calls that take (buffer, size) write at most size - 1 characters and a
 * terminating NUL, and return the full length, so a result >= size means the text was cut
 * short. With a NULL buffer or size <= 0 they write nothing and return the length (call once
 * with (NULL, 0) to learn the size to allocate, length + 1).
 */

/* oldState, newState: status numbers; errorCode: a result code. */
typedef void (*nuv_status_changed)(int32_t oldState, int32_t newState, int32_t errorCode);
/* The same, with the context pointer given to nuv_stream_server_open_with_context. */
typedef void (*nuv_status_changed_with_context)(int32_t oldState, int32_t newState, int32_t errorCode, void *context);

/* A null statusChanged keeps the callback of an earlier open. Returns 100000, or 104500 when already
   open, 104502 when neither medium is asked for; later failures arrive as the code of status Closed. */
NUV_API int32_t nuv_stream_server_open(nuv_status_changed statusChanged, bool streamVideo, bool streamAudio);
/* As nuv_stream_server_open; the callback gets `context` back as its last argument. A null
   statusChanged keeps the callback (and context) of an earlier open. */
NUV_API int32_t nuv_stream_server_open_with_context(nuv_status_changed_with_context statusChanged, void *context,
                                                    bool streamVideo, bool streamAudio);
/* How RTSP answers are written from the next open on: 0 exact (the default, the bytes the system's own
   remote devices expect), 1 standard (what RFC clients and relays such as GStreamer, live555 or
   Go/Rust RTSP libraries need). Returns 100000, 104500 while open (nothing changes), 104502 for
   another value. */
NUV_API int32_t nuv_stream_server_set_rtsp_profile(int32_t profile);
/* Where the camera and microphone come from from the next open on: NUV_SOURCE_SYSTEM the machine's
   own (V4L2, ALSA), NUV_SOURCE_TEST the built-in test camera and microphone (no real device is
   opened or probed), NUV_SOURCE_AUTO the machine's own when it has every device asked for, else the
   test devices (checked at each open). Until chosen the environment decides: the test devices with
   NUV_TEST_DEVICES=1, else the machine's own. 100000; 104500 while open (nothing changes); 104502
   for another value. */
NUV_API int32_t nuv_stream_server_set_source(int32_t source);
/* Waits until the server has stopped and Closed has been delivered. 100000, or 104501 when it was
   not open. Inside a callback on a library thread it returns 100000 at once instead; the server
   closes on a thread of its own. */
NUV_API int32_t nuv_stream_server_close(void);
/* writes the NUL-terminated address (empty when none), returns its length */
/* (at most size - 1 characters are written; a result >= size means the copy was cut short) */
NUV_API int32_t nuv_stream_server_get_connected_device_ip(char *buffer, int32_t size);
/* Asks every RTSP client for this user and password (Digest authentication) from the next open on,
   for every request but OPTIONS. A NULL or empty user turns it off (the default). Only the digest of
   user, realm and password is kept. 100000; 104500 while the server is open (nothing changes);
   104502 (logged, nothing changes) for a user with a NULL or empty password, or with a control
   character (below 0x20, or 0x7F) in the user name. */
NUV_API int32_t nuv_stream_server_set_credentials(const char *user, const char *password);
/* The local address that TCP port 8086 listens on from the next open on: IPv4 in dotted decimal
   ("192.168.1.20") or IPv6 ("::1", a link-local one with its interface: "fe80::1%eth0"); NULL:
   every interface of both families (the default). 100000; 104500 while the server is open (nothing
   changes); 104502, with a log line, for anything else (host names included) and for broadcast
   and multicast addresses, which no viewer can connect to. */
NUV_API int32_t nuv_stream_server_set_listen_address(const char *address);
/* RTSPS (RTSP over TLS 1.2 or 1.3) on TCP port 8086 from the next open on, with this PEM certificate
   (chain) and private key, read now; media then goes only interleaved over the encrypted connection
   (a SETUP asking for UDP gets 461). A NULL or empty certificate turns it off (the default).
   100000; 104500 while the server is open (nothing changes); 104502 when a file cannot be read or
   the key does not belong to the certificate (the log says why). */
NUV_API int32_t nuv_stream_server_set_tls(const char *certificate_path, const char *key_path);
/* Media choices for the next open; each returns 100000, 104500 while open (nothing changes), or 104502
   for a value it cannot take. The camera: NULL or "" the first, digits its position in the list, else its
   path (/dev/video2) or listed name; the microphone likewise with its ALSA name (hw:1,0). */
NUV_API int32_t nuv_stream_server_set_camera(const char *camera);
NUV_API int32_t nuv_stream_server_set_microphone(const char *microphone);
/* The picture's size and rate; 0 keeps the camera's own (the default: its first format). A size or rate
   it does not offer takes the nearest it offers, or is scaled or thinned out when none is near. 104502
   for a width without a height, an odd size, above 8192 or 240 fps. */
NUV_API int32_t nuv_stream_server_set_video_format(int32_t width, int32_t height, int32_t fps);
/* Bits per second of the video; 0: 3000000 (the default). 104502 outside 16000 to 100000000. */
NUV_API int32_t nuv_stream_server_set_bitrate(int32_t bitsPerSecond);
/* "auto" (the default: hardware encoders first, x264 last), "x264", "vaapi" or "v4l2m2m"; 104502 for
   another name. */
NUV_API int32_t nuv_stream_server_set_encoder(const char *name);
/* Checks the choices above against this machine's devices and encoders. 100000 with what will be streamed
   in buffer, or 104502 with why not and what the devices offer; 104500 while open. The text is written
   like the address below. */
NUV_API int32_t nuv_stream_server_check_media(bool streamVideo, bool streamAudio, char *buffer, int32_t size);
/* Writes one line per H.264 encoder, in the order tried, "name: available (...)" or
   "name: unavailable (why)"; returns the length like the address below. */
NUV_API int32_t nuv_list_encoders(char *buffer, int32_t size);
/* Closes and releases the server, its settings and the status callback; the next call works on a
   fresh one, and no callback comes after this returns. Inside a callback on a library thread it
   returns at once; the server is closed and released on a thread of its own, without a Closed
   callback. */
NUV_API void nuv_stream_server_dispose(void);

/* Events beside the status changes, for the host to show its user. address: the peer's IP as the socket
   gave it; detail: client text made printable (printable ASCII, every other byte and '\' and '"' as \xHH,
   at most 64 bytes of it, then "..."), or "". Both are valid during the call only. */
#define NUV_NOTICE_VIEWER_BUSY 1  /* a viewer refused while another is served (503, TLS: closed); detail: User-Agent */
#define NUV_NOTICE_LOGIN_FAILED 2 /* a wrong or unusable Digest login; detail: the user name it gave */
#define NUV_NOTICE_LOCKED_OUT 3   /* an address refused for a while after repeated failed logins */
typedef void (*nuv_notice_callback)(int32_t kind, const char *address, const char *detail);
/* Replaces the notice callback at once, open or not; NULL: no notices (the default). It runs on the
   library's threads. Dispose drops it. */
NUV_API void nuv_stream_server_set_notice_callback(nuv_notice_callback callback);
/* The name of a notice kind ("ViewerBusy"), or "Unknown". */
NUV_API const char *nuv_notice_name(int32_t kind);

/* What a failure's result code does not say: for 104513 (network), 104506 (camera) or 104505
   (microphone), the system error number (errno) of the latest call behind such a failure since the
   last open, or 0 when none is known (and for other codes); writes what it concerned ("0.0.0.0:8086",
   "/dev/video0", "plughw:0,0", or "") like the address above. */
NUV_API int32_t nuv_stream_server_failure_cause(int32_t code, char *subject, int32_t size);

/* The name of a result code ("CameraError"), or "Unknown". */
NUV_API const char *nuv_error_code_name(int32_t code);
/* The name of a status number ("Listening"), or "Unknown". */
NUV_API const char *nuv_status_name(int32_t status);
/* Writes the log file's path for the current APPDATA like the address above; returns its length. */
NUV_API int32_t nuv_log_file_path(char *buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
