/* The comparison peer: GStreamer's RTSP server on TCP 8086 serving a looped
 * raw NV12 clip and a test tone with the encoder settings of nuvstream's
 * pipelines, fed the way nuvstream's test devices feed them. The clip is
 * mapped once (read-only, shared) and a feeder thread hands out one frame per
 * 1/30 s on CLOCK_MONOTONIC as a buffer that wraps the mapped frame, as
 * nuvstream's test camera does; the tone is 16-bit interleaved PCM in 20 ms
 * chunks, 1000 Hz at amplitude 8000, as nuvstream's test microphone gives it
 * (NUV_PEER_AUDIO_CHUNK_MS sets another chunk length, e.g. 10, the period of
 * GStreamer's own live audio sources).
 * Each feeder prints the CLOCK_MONOTONIC time of its first frame, so a
 * client can tell each frame's capture time.
 * Usage: nuv-gst-peer CLIP.yuv WIDTHxHEIGHT */
#include <fcntl.h>
#include <glib-unix.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kFps = 30, kToneHz = 1000, kAmplitude = 8000, kRate = 48000, kDefaultChunkMs = 20 };

static int width, height;
static size_t frameBytes;
static const guint8 *clip; /* mapped for the process's life: buffers may outlive a session */
static guint64 clipFrames;

/* One per media (session); lives on its feeder thread, stopped from the
 * media's "unprepared" signal on the server's thread. */
typedef struct {
    GstAppSrc *source;
    volatile gint stop;
    pthread_t thread;
} Feeder;

static long long MonotonicNs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void *Feed(void *argument) {
    Feeder *feeder = argument;
    const long long start = MonotonicNs();
    for (guint64 frame = 0; !g_atomic_int_get(&feeder->stop); ++frame) {
        const long long dueNs = start + (long long)((frame + 1) * 1000000000ULL / kFps);
        const struct timespec due = {(time_t)(dueNs / 1000000000LL), (long)(dueNs % 1000000000LL)};
        if (frame == 0) {
            printf("feeder first frame at %lld ns\n", dueNs);
            fflush(stdout);
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL);
        /* Like a live camera, the source gives frames only while it plays:
         * frames queued before PLAY would be sent stale at once. */
        GST_OBJECT_LOCK(feeder->source);
        const gboolean playing = GST_STATE(feeder->source) == GST_STATE_PLAYING;
        GST_OBJECT_UNLOCK(feeder->source);
        if (!playing) continue;
        guint8 *data = (guint8 *)clip + (frame % clipFrames) * frameBytes;
        GstBuffer *buffer =
            gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data, frameBytes, 0, frameBytes, NULL, NULL);
        if (gst_app_src_push_buffer(feeder->source, buffer) != GST_FLOW_OK) break;
    }
    return NULL;
}

static void StopFeeder(GstRTSPMedia *media, gpointer data) {
    (void)media;
    Feeder *feeder = data;
    g_atomic_int_set(&feeder->stop, 1);
    pthread_join(feeder->thread, NULL);
    gst_object_unref(feeder->source);
    g_free(feeder);
}

/* The test tone answers seeking queries, so the server seeks the pipeline on a
 * PLAY with a Range; a live feed has nothing to seek and accepts it. */
static gboolean AcceptSeek(GstAppSrc *source, guint64 offset, gpointer data) {
    (void)source;
    (void)offset;
    (void)data;
    return TRUE;
}

/* The server's UDP sinks sync to the clock and so hold every frame for about
 * 30 ms (basesink's "adjusted" wait); unsynced they send a frame as soon as
 * it is encoded, the lowest latency the peer can give. */
static void OnElementAdded(GstBin *pipeline, GstBin *bin, GstElement *element, gpointer data) {
    (void)pipeline;
    (void)bin;
    (void)data;
    if (g_str_has_prefix(GST_OBJECT_NAME(element), "multiudpsink")) g_object_set(element, "sync", FALSE, NULL);
}

static void OnMediaConfigure(GstRTSPMediaFactory *factory, GstRTSPMedia *media, gpointer data) {
    (void)factory;
    (void)data;
    GstElement *bin = gst_rtsp_media_get_element(media);
    const char *sync = g_getenv("NUV_PEER_SINK_SYNC");
    GstObject *pipeline = gst_object_get_parent(GST_OBJECT(bin));
    if (pipeline != NULL && (sync == NULL || strcmp(sync, "1") != 0))
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(OnElementAdded), NULL);
    if (pipeline != NULL) gst_object_unref(pipeline);
    GstElement *source = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "cam");
    gst_object_unref(bin);
    if (source == NULL) return;
    Feeder *feeder = g_new0(Feeder, 1);
    feeder->source = GST_APP_SRC(source);
    g_signal_connect(source, "seek-data", G_CALLBACK(AcceptSeek), NULL);
    pthread_create(&feeder->thread, NULL, Feed, feeder);
    g_signal_connect(media, "unprepared", G_CALLBACK(StopFeeder), feeder);
}

/* Samples per audio buffer; 0 when NUV_PEER_AUDIO_CHUNK_MS is not 1 to 1000. */
static int ChunkSamples(void) {
    const char *text = g_getenv("NUV_PEER_AUDIO_CHUNK_MS");
    int ms = kDefaultChunkMs;
    if (text != NULL && (sscanf(text, "%d", &ms) != 1 || ms < 1 || ms > 1000)) return 0;
    return kRate / 1000 * ms;
}

static gboolean Quit(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    if (argc != 3 || sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        fprintf(stderr, "usage: %s CLIP.yuv WIDTHxHEIGHT (raw NV12)\n", argv[0]);
        return 2;
    }
    const int chunkSamples = ChunkSamples();
    if (chunkSamples == 0) {
        fprintf(stderr, "nuv-gst-peer: NUV_PEER_AUDIO_CHUNK_MS must be 1 to 1000\n");
        return 2;
    }
    frameBytes = (size_t)width * height * 3 / 2;
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || (size_t)info.st_size < frameBytes) {
        fprintf(stderr, "nuv-gst-peer: cannot play clip %s\n", argv[1]);
        return 1;
    }
    clipFrames = (guint64)info.st_size / frameBytes;
    clip = mmap(NULL, clipFrames * frameBytes, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (clip == MAP_FAILED) {
        perror("nuv-gst-peer: mmap");
        return 1;
    }
    /* x264: Baseline, ultrafast + zerolatency, one thread, CBR 3000 kbit/s with
     * a one-second VBV, IDR every 60 frames and no scene cuts; SPS/PPS before
     * every IDR. AAC-LC 96 kbit/s, 48 kHz stereo, from 16-bit PCM. */
    gchar *launch = g_strdup_printf(
        "( appsrc name=cam is-live=true stream-type=seekable format=time min-latency=0 max-latency=100000000 "
        "do-timestamp=true block=false max-bytes=%d "
        "caps=video/x-raw,format=NV12,width=%d,height=%d,framerate=%d/1 "
        "! x264enc speed-preset=ultrafast tune=zerolatency threads=1 sliced-threads=false bitrate=3000 "
        "key-int-max=60 vbv-buf-capacity=1000 option-string=scenecut=0:keyint-min=6 name=enc "
        "! video/x-h264,profile=constrained-baseline "
        "! rtph264pay name=pay0 pt=96 config-interval=-1 mtu=1314 "
        "audiotestsrc is-live=true freq=%d volume=%.8f samplesperbuffer=%d "
        "! audio/x-raw,format=S16LE,layout=interleaved,rate=%d,channels=2 ! queue "
        "! audioconvert ! avenc_aac bitrate=96000 ! rtpmp4gpay name=pay1 pt=97 )",
        (int)(4 * frameBytes), width, height, kFps, kToneHz, kAmplitude / 32767.0, chunkSamples, kRate);
    GstRTSPServer *server = gst_rtsp_server_new();
    gst_rtsp_server_set_service(server, "8086");
    gst_rtsp_server_set_address(server, "127.0.0.1");
    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch);
    gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP);
    g_signal_connect(factory, "media-configure", G_CALLBACK(OnMediaConfigure), NULL);
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, "/", factory);
    g_object_unref(mounts);
    g_free(launch);
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "nuv-gst-peer: cannot listen on TCP 8086\n");
        return 1;
    }
    g_unix_signal_add(SIGINT, Quit, loop);
    g_unix_signal_add(SIGTERM, Quit, loop);
    printf("serving rtsp://127.0.0.1:8086/\n");
    fflush(stdout);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_object_unref(server);
    return 0;
}
