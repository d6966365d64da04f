/* A GStreamer rtspsrc viewer of an rtsps:// URL that trusts one CA file as
 * its TLS database (gst-launch cannot set that property): decodes the given
 * numbers of video and audio buffers, prints them, exits 0 at their end and
 * 1 on an error, the error's text on stderr.
 *
 *   nuv-tls-viewer URL CA-FILE VIDEO-BUFFERS AUDIO-BUFFERS [TIMEOUT-S]
 */
#include <gio/gio.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>

/* Plays one stream through a pipeline built from text: the source feeds a video branch that is
   decoded and an audio branch that is only depayloaded, each ending in a fakesink with its own
   buffer limit. Probes on the two sinks count buffers on GStreamer's streaming threads, while main
   waits on the bus. The pipeline reports end of stream only once both sinks have reached theirs,
   so exit status 0 needs both limits met. */
static guint videoBuffers;
static guint audioBuffers;

static GstPadProbeReturn count_buffer(GstPad *pad, GstPadProbeInfo *info, gpointer counter) {
    (void)pad;
    (void)info;
    /* Atomic because streaming threads add to the counters and main reads them while the pipeline
       is still playing. */
    g_atomic_int_inc((gint *)counter);
    return GST_PAD_PROBE_OK;
}

/* Both lookups return new references, dropped here; the pipeline keeps the sink, its pad and the
   probe alive. The counter must outlive the pipeline. */
static void count_at(GstElement *pipeline, const char *name, guint *counter) {
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_buffer, counter, NULL);
    gst_object_unref(pad);
    gst_object_unref(sink);
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s URL CA-FILE VIDEO-BUFFERS AUDIO-BUFFERS [TIMEOUT-S]\n", argv[0]);
        return 2;
    }
    gst_init(NULL, NULL);
    gchar *description = g_strdup_printf(
        "rtspsrc name=src location=%s src. ! rtph264depay ! h264parse ! avdec_h264 ! fakesink name=video "
        "num-buffers=%s src. ! rtpmp4gdepay ! fakesink name=audio num-buffers=%s",
        argv[1], argv[3], argv[4]);
    GError *error = NULL;
    GstElement *pipeline = gst_parse_launch(description, &error);
    g_free(description);
    if (pipeline == NULL) {
        fprintf(stderr, "pipeline: %s\n", error->message);
        return 1;
    }
    GTlsDatabase *database = g_tls_file_database_new(argv[2], &error);
    if (database == NULL) {
        fprintf(stderr, "CA file: %s\n", error->message);
        return 1;
    }
    /* The database has to be set before the change to PLAYING, during which the source connects. */
    GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    g_object_set(source, "tls-database", database, "tls-validation-flags", G_TLS_CERTIFICATE_VALIDATE_ALL, NULL);
    gst_object_unref(source);
    count_at(pipeline, "video", &videoBuffers);
    count_at(pipeline, "audio", &audioBuffers);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    /* In nanoseconds: an argument of 5 gives 5,000,000,000, and no argument means 60 seconds. */
    const GstClockTime timeout = (argc > 5 ? (GstClockTime)atoi(argv[5]) : 60) * GST_SECOND;
    GstBus *bus = gst_element_get_bus(pipeline);
    /* Blocks without a main loop, discarding other messages; NULL means the time ran out. */
    GstMessage *message =
        gst_bus_timed_pop_filtered(bus, timeout, (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    int status = 1;
    if (message == NULL) {
        fprintf(stderr, "timed out\n");
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *failure = NULL;
        gchar *debug = NULL;
        gst_message_parse_error(message, &failure, &debug);
        fprintf(stderr, "error: %s (%s)\n", failure->message, debug != NULL ? debug : "");
        g_error_free(failure);
        g_free(debug);
    } else {
        status = 0;
    }
    printf("video %u audio %u\n", g_atomic_int_get(&videoBuffers), g_atomic_int_get(&audioBuffers));
    if (message != NULL) gst_message_unref(message);
    gst_object_unref(bus);
    /* Elements must be back in the NULL state before their last reference goes; this also stops
       the streaming threads. */
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    g_object_unref(database);
    return status;
}
