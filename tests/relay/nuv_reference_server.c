/* GStreamer's own RTSP server serving a live test stream shaped like the
 * server's test devices (H.264 Constrained Baseline 1280x720 at 30 fps, AAC
 * 48 kHz stereo): a peer to put in the server's place behind the same relay
 * and viewers, to tell the server's faults from the relay's.
 * Ends on SIGINT or SIGTERM.
 * Usage: nuv-reference-server PORT
 *   clients play rtsp://127.0.0.1:PORT/reference */
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>
#include <stdlib.h>

static gboolean Quit(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    if (argc != 2 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: nuv-reference-server PORT\n");
        return 2;
    }
    GstRTSPServer *server = gst_rtsp_server_new();
    gst_rtsp_server_set_service(server, argv[1]);
    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(
        factory,
        "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=1280,height=720,framerate=30/1 ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=60 ! video/x-h264,profile=constrained-baseline ! "
        "rtph264pay name=pay0 pt=96 config-interval=-1 "
        "audiotestsrc is-live=true samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! "
        "rtpmp4gpay name=pay1 pt=97 )");
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, "/reference", factory);
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "nuv-reference-server: cannot listen on port %s\n", argv[1]);
        return 1;
    }
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    g_unix_signal_add(SIGINT, Quit, loop);
    g_unix_signal_add(SIGTERM, Quit, loop);
    printf("serving rtsp://127.0.0.1:%s/reference\n", argv[1]);
    fflush(stdout);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_object_unref(server);
    return 0;
}
