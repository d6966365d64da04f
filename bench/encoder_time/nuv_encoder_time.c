/* Counts the CPU time that threads spend inside the two encoders, measured
 * the same way in both servers of the side-by-side benchmark: libx264's
 * x264_encoder_encode (called by libavcodec in nuvstream, by x264enc in
 * GStreamer) and libavcodec's avcodec_send_frame / avcodec_receive_packet on
 * audio contexts (the AAC encoder in both). Loaded with LD_PRELOAD; the
 * totals go to the file named in NUV_ENCODER_TIME_FILE as one line
 * "x264 <ns> <calls> aac <ns> <calls>", rewritten from inside the encoder
 * calls at most every 100 ms, so the shim adds no thread and no wake-up. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <libavcodec/avcodec.h>
#include <libavutil/macros.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <x264.h>

enum { kVideo, kAudio, kKinds };

static atomic_llong spentNs[kKinds];
static atomic_llong calls[kKinds];
static atomic_llong lastWriteNs;
static atomic_int outputFd = -2;
static const char kAvcodec[] = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
static const char kX264[] = "libx264.so." AV_STRINGIFY(X264_BUILD);

static long long Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* A plugin that dlopens its codec library keeps it out of the global scope,
 * where RTLD_NEXT looks; the library itself is asked then. */
static void *Next(const char *name, const char *library) {
    void *function = dlsym(RTLD_NEXT, name);
    if (function == NULL) {
        void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (handle != NULL) function = dlsym(handle, name);
    }
    if (function == NULL) {
        fprintf(stderr, "nuv_encoder_time: %s not found\n", name);
        abort();
    }
    return function;
}

static int OutputFd(void) {
    int fd = atomic_load(&outputFd);
    if (fd != -2) return fd;
    const char *path = getenv("NUV_ENCODER_TIME_FILE");
    const int opened = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    int expected = -2;
    if (!atomic_compare_exchange_strong(&outputFd, &expected, opened) && opened >= 0) close(opened);
    return atomic_load(&outputFd);
}

static void Account(int kind, long long cpuBefore) {
    atomic_fetch_add(&spentNs[kind], Now(CLOCK_THREAD_CPUTIME_ID) - cpuBefore);
    atomic_fetch_add(&calls[kind], 1);
    const long long now = Now(CLOCK_MONOTONIC);
    long long last = atomic_load(&lastWriteNs);
    if (now - last < 100000000LL || !atomic_compare_exchange_strong(&lastWriteNs, &last, now)) return;
    const int fd = OutputFd();
    if (fd < 0) return;
    char line[128];
    /* Fixed width, so each rewrite covers the whole previous line. */
    const int length =
        snprintf(line, sizeof line, "x264 %020lld %012lld aac %020lld %012lld\n", atomic_load(&spentNs[kVideo]),
                 atomic_load(&calls[kVideo]), atomic_load(&spentNs[kAudio]), atomic_load(&calls[kAudio]));
    if (pwrite(fd, line, (size_t)length, 0) != length) return;
}

int x264_encoder_encode(x264_t *encoder, x264_nal_t **nals, int *nalCount, x264_picture_t *pictureIn,
                        x264_picture_t *pictureOut) {
    static int (*real)(x264_t *, x264_nal_t **, int *, x264_picture_t *, x264_picture_t *);
    if (real == NULL) real = Next("x264_encoder_encode", kX264);
    const long long before = Now(CLOCK_THREAD_CPUTIME_ID);
    const int result = real(encoder, nals, nalCount, pictureIn, pictureOut);
    Account(kVideo, before);
    return result;
}

int avcodec_send_frame(AVCodecContext *context, const AVFrame *frame) {
    static int (*real)(AVCodecContext *, const AVFrame *);
    if (real == NULL) real = Next("avcodec_send_frame", kAvcodec);
    if (context == NULL || context->codec_type != AVMEDIA_TYPE_AUDIO) return real(context, frame);
    const long long before = Now(CLOCK_THREAD_CPUTIME_ID);
    const int result = real(context, frame);
    Account(kAudio, before);
    return result;
}

int avcodec_receive_packet(AVCodecContext *context, AVPacket *packet) {
    static int (*real)(AVCodecContext *, AVPacket *);
    if (real == NULL) real = Next("avcodec_receive_packet", kAvcodec);
    if (context == NULL || context->codec_type != AVMEDIA_TYPE_AUDIO) return real(context, packet);
    const long long before = Now(CLOCK_THREAD_CPUTIME_ID);
    const int result = real(context, packet);
    Account(kAudio, before);
    return result;
}
