/* The relay of the "many viewers" tests: GStreamer's RTSP server pulls one
 * stream from nuvstream (standard answer profile) and serves it to any number
 * of viewers, all sharing that one pull. Media is repacketized, not
 * re-encoded; with "decode" it is decoded and encoded again instead, the
 * pull keeping rtspsrc's default latency, as a transcoding relay would.
 * With "capture-time-sr" the relay's sender reports map RTP times to the
 * media's capture time instead of its send time (rtpbin's
 * rtcp-sync-send-time off): GStreamer's send-time mapping can build the
 * first report of a track from a packet that passed before the pipeline's
 * latency was known, off by that latency, and viewers that sync on the
 * reports (ffmpeg) then jump by it.
 * Ends on SIGINT or SIGTERM.
 * Usage: nuv-relay PORT tcp|udp SOURCE-URL [decode] [capture-time-sr]
 *   viewers play rtsp://127.0.0.1:PORT/relay */
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gboolean Quit(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

static void CaptureTimeReports(GstBin *bin, GstBin *parent, GstElement *element, gpointer unused) {
    (void)bin;
    (void)parent;
    (void)unused;
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory != NULL && strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "rtpbin") == 0) {
        g_object_set(element, "rtcp-sync-send-time", FALSE, NULL);
    }
}

static void ConfigureMedia(GstRTSPMediaFactory *factory, GstRTSPMedia *media, gpointer unused) {
    (void)factory;
    (void)unused;
    GstElement *element = gst_rtsp_media_get_element(media);
    GstObject *pipeline = gst_object_get_parent(GST_OBJECT(element));
    if (pipeline != NULL) {
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(CaptureTimeReports), NULL);
        gst_object_unref(pipeline);
    }
    gst_object_unref(element);
}

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    int decode = 0;
    int captureTimeReports = 0;
    int usable = argc >= 4 && argc <= 6;
    for (int i = 4; usable && i < argc; ++i) {
        if (strcmp(argv[i], "decode") == 0 && !decode) {
            decode = 1;
        } else if (strcmp(argv[i], "capture-time-sr") == 0 && !captureTimeReports) {
            captureTimeReports = 1;
        } else {
            usable = 0;
        }
    }
    if (!usable || (strcmp(argv[2], "tcp") != 0 && strcmp(argv[2], "udp") != 0) || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: nuv-relay PORT tcp|udp SOURCE-URL [decode] [capture-time-sr]\n");
        return 2;
    }
    /* The source URL goes into a launch line: refuse anything that could
     * end the element or add one. */
    if (strpbrk(argv[3], " !()\"'\\") != NULL) {
        fprintf(stderr, "nuv-relay: the source URL may not hold spaces, quotes, '!' or parentheses\n");
        return 2;
    }
    gchar *launch = decode ? g_strdup_printf(
                                 "( rtspsrc location=%s protocols=%s name=src "
                                 "src. ! rtph264depay ! avdec_h264 ! videoconvert ! x264enc tune=zerolatency ! "
                                 "rtph264pay name=pay0 pt=96 "
                                 "src. ! rtpmp4gdepay ! avdec_aac ! audioconvert ! audioresample ! avenc_aac ! "
                                 "rtpmp4gpay name=pay1 pt=97 )",
                                 argv[3], argv[2])
                           : g_strdup_printf(
                                 "( rtspsrc location=%s protocols=%s latency=200 name=src "
                                 "src. ! rtph264depay ! h264parse config-interval=-1 ! rtph264pay name=pay0 pt=96 "
                                 "src. ! rtpmp4gdepay ! aacparse ! rtpmp4gpay name=pay1 pt=97 )",
                                 argv[3], argv[2]);
    GstRTSPServer *server = gst_rtsp_server_new();
    gst_rtsp_server_set_service(server, argv[1]);
    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch);
    gst_rtsp_media_factory_set_shared(factory, TRUE); /* one pull for every viewer */
    if (captureTimeReports) {
        g_signal_connect(factory, "media-configure", G_CALLBACK(ConfigureMedia), NULL);
    }
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, "/relay", factory);
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "nuv-relay: cannot listen on port %s\n", argv[1]);
        return 1;
    }
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    g_unix_signal_add(SIGINT, Quit, loop);
    g_unix_signal_add(SIGTERM, Quit, loop);
    printf("relaying %s (%s) on rtsp://127.0.0.1:%s/relay\n", argv[3], argv[2], argv[1]);
    fflush(stdout);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_object_unref(server);
    g_free(launch);
    return 0;
}
