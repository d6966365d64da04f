/* The comparison peer: GStreamer's RTSP server on TCP 8086 serving a looped
 * raw NV12 1280x720 clip and a test tone with the encoder settings of
 * nuvstream's pipelines. The clip is fed through appsrc by a thread that
 * reads one frame per 1/30 s with pread, as nuvstream's test camera does, so
 * the source is live and paced by the clock and no whole-file buffer is held
 * (multifilesrc reads each file into one buffer: 414 MB for 10 s).
 * Usage: nuv-gst-peer CLIP.yuv */
#include <fcntl.h>
#include <glib-unix.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kWidth = 1280, kHeight = 720, kFps = 30, kFrameBytes = kWidth * kHeight * 3 / 2 };

static const char *clipPath;

/* One per media (session); lives on its feeder thread, stopped from the
 * media's "unprepared" signal on the server's thread. */
typedef struct {
    GstAppSrc *source;
    int fd;
    guint64 frames;
    volatile gint stop;
    pthread_t thread;
} Feeder;

static void AddNanoseconds(struct timespec *t, long ns) {
    t->tv_nsec += ns;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        t->tv_sec++;
    }
}

static void *Feed(void *argument) {
    Feeder *feeder = argument;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (guint64 frame = 0; !g_atomic_int_get(&feeder->stop); ++frame) {
        AddNanoseconds(&next, 1000000000L / kFps);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        GstBuffer *buffer = gst_buffer_new_allocate(NULL, kFrameBytes, NULL);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        const off_t offset = (off_t)((frame % feeder->frames) * kFrameBytes);
        const ssize_t got = pread(feeder->fd, map.data, kFrameBytes, offset);
        gst_buffer_unmap(buffer, &map);
        if (got != kFrameBytes) {
            fprintf(stderr, "nuv-gst-peer: short read of frame %llu\n", (unsigned long long)frame);
            gst_buffer_unref(buffer);
            break;
        }
        if (gst_app_src_push_buffer(feeder->source, buffer) != GST_FLOW_OK) break;
    }
    return NULL;
}

static void StopFeeder(GstRTSPMedia *media, gpointer data) {
    (void)media;
    Feeder *feeder = data;
    g_atomic_int_set(&feeder->stop, 1);
    pthread_join(feeder->thread, NULL);
    close(feeder->fd);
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

static void OnMediaConfigure(GstRTSPMediaFactory *factory, GstRTSPMedia *media, gpointer data) {
    (void)factory;
    (void)data;
    GstElement *bin = gst_rtsp_media_get_element(media);
    GstElement *source = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "cam");
    gst_object_unref(bin);
    struct stat info;
    const int fd = open(clipPath, O_RDONLY | O_CLOEXEC);
    if (source == NULL || fd < 0 || fstat(fd, &info) != 0 || info.st_size < kFrameBytes) {
        fprintf(stderr, "nuv-gst-peer: cannot play clip %s\n", clipPath);
        if (fd >= 0) close(fd);
        if (source) gst_object_unref(source);
        return;
    }
    Feeder *feeder = g_new0(Feeder, 1);
    feeder->source = GST_APP_SRC(source);
    g_signal_connect(source, "seek-data", G_CALLBACK(AcceptSeek), NULL);
    feeder->fd = fd;
    feeder->frames = (guint64)info.st_size / kFrameBytes;
    pthread_create(&feeder->thread, NULL, Feed, feeder);
    g_signal_connect(media, "unprepared", G_CALLBACK(StopFeeder), feeder);
}

static gboolean Quit(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s CLIP.yuv (raw NV12 %dx%d)\n", argv[0], kWidth, kHeight);
        return 2;
    }
    clipPath = argv[1];
    /* x264: Baseline, ultrafast + zerolatency, one thread, CBR 3000 kbit/s with
     * a one-second VBV, IDR every 60 frames and no scene cuts; SPS/PPS before
     * every IDR. AAC-LC 96 kbit/s, 48 kHz stereo. */
    gchar *launch = g_strdup_printf(
        "( appsrc name=cam is-live=true stream-type=seekable format=time min-latency=0 max-latency=100000000 do-timestamp=true block=false max-bytes=%d "
        "caps=video/x-raw,format=NV12,width=%d,height=%d,framerate=%d/1 "
        "! x264enc speed-preset=ultrafast tune=zerolatency threads=1 sliced-threads=false bitrate=3000 "
        "key-int-max=60 vbv-buf-capacity=1000 option-string=scenecut=0:keyint-min=6 name=enc "
        "! video/x-h264,profile=constrained-baseline "
        "! rtph264pay name=pay0 pt=96 config-interval=-1 mtu=1314 "
        "audiotestsrc is-live=true ! audio/x-raw,rate=48000,channels=2 ! queue "
        "! avenc_aac bitrate=96000 ! rtpmp4gpay name=pay1 pt=97 )",
        4 * kFrameBytes, kWidth, kHeight, kFps);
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
