/* The relay of the "many viewers" tests: GStreamer's RTSP server pulls one
 * stream from nuvstream (standard answer profile) and serves it to any number
 * of viewers, all sharing that one pull. Media is repacketized, not
 * re-encoded; with "decode" it is decoded and encoded again instead, the
 * pull keeping rtspsrc's default latency, as a transcoding relay would.
 * Ends on SIGINT or SIGTERM.
 * Usage: nuv-relay PORT tcp|udp SOURCE-URL [decode]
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

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    const int decode = argc == 5 && strcmp(argv[4], "decode") == 0;
    if ((argc != 4 && !decode) || (strcmp(argv[2], "tcp") != 0 && strcmp(argv[2], "udp") != 0) || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: nuv-relay PORT tcp|udp SOURCE-URL [decode]\n");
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
