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

/* Status numbers: Opening 0, Listening 1, Connected 2, Streaming 3, Paused 4, Closed 5. */
typedef void (*nuv_status_changed)(int32_t oldState, int32_t newState, int32_t errorCode);

/* A null statusChanged keeps the callback of an earlier open. Returns 100000, or 104500 when already
   open, 104502 when neither medium is asked for; later failures arrive as the code of status Closed. */
NUV_API int32_t nuv_stream_server_open(nuv_status_changed statusChanged, bool streamVideo, bool streamAudio);
/* How RTSP answers are written from the next open on: 0 exact (the default, the bytes the system's own
   remote devices expect), 1 standard (what RFC clients and relays such as GStreamer, live555 or
   Go/Rust RTSP libraries need). Returns 100000, 104500 while open (nothing changes), 104502 for
   another value. */
NUV_API int32_t nuv_stream_server_set_rtsp_profile(int32_t profile);
/* Waits until the server has stopped. 100000, or 104501 when it was not open. */
NUV_API int32_t nuv_stream_server_close(void);
/* writes the NUL-terminated address (empty when none), returns its length */
/* (at most size - 1 characters are written; a result >= size means the copy was cut short) */
NUV_API int32_t nuv_stream_server_get_connected_device_ip(char *buffer, int32_t size);
/* Asks every RTSP client for this user and password (Digest authentication) from the next open on,
   for every request but OPTIONS. A NULL or empty user turns it off (the default). Only the digest of
   user, realm and password is kept. 100000; 104500 while the server is open (nothing changes);
   104502 for a user with a NULL password. */
NUV_API int32_t nuv_stream_server_set_credentials(const char *user, const char *password);
/* The local IPv4 address, in dotted decimal, that TCP port 8086 listens on from the next open on;
   NULL: every interface (the default). 100000; 104500 while the server is open (nothing changes);
   104502 for anything but dotted decimal. */
NUV_API int32_t nuv_stream_server_set_listen_address(const char *ipv4);
/* Closes and releases the server and its settings; the next call works on a fresh one. */
NUV_API void nuv_stream_server_dispose(void);

/* Events beside the status changes, for the host to show its user. address: the peer's IP as the socket
   gave it; detail: client text made printable (printable ASCII, every other byte and '\' and '"' as \xHH,
   at most 64 bytes of it, then "..."), or "". Both are valid during the call only. */
#define NUV_NOTICE_VIEWER_BUSY 1  /* a viewer refused with 503 while another is served; detail: its User-Agent */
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
