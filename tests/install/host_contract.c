/* A host written from the installed header alone: the named result codes and statuses, the
 * context pointer handed back to every callback, the refusals, and no callback after dispose. */
#define _POSIX_C_SOURCE 200809L

#include <nuv_stream_server.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Drives the stream server through its C interface as a host would and records what the status
   callback reports. The callback stores the newest state, its code and a running count under the
   lock, then wakes the waiting main thread. The checks read those fields through wait_for and
   changes, and main turns the failure count into the exit status. The steps share one server and
   one record, so their order matters: the close-when-closed check needs a server not yet opened. */
struct host {
    pthread_mutex_t lock;
    pthread_cond_t arrived;
    int changes;
    int32_t lastNew, lastCode;
    int foreignContext; /* callbacks that got another pointer */
};

/* lastNew starts at -1 so that a wait made before the first callback does not match a state
   numbered 0. */
static struct host host = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, -1, 0, 0};
static int failures;

static void on_status_changed(int32_t oldState, int32_t newState, int32_t errorCode, void *context) {
    (void)oldState;
    /* The record is reached through the global, not through the context, so a wrong pointer is
       counted and never dereferenced. */
    struct host *self = &host;
    pthread_mutex_lock(&self->lock);
    if (context != self) ++self->foreignContext;
    ++self->changes;
    self->lastNew = newState;
    self->lastCode = errorCode;
    /* Broadcasting with the lock held means a waiter wakes to find the state, code and count of
       the same change. */
    pthread_cond_broadcast(&self->arrived);
    pthread_mutex_unlock(&self->lock);
}

/* Waits up to 20 s for a change into `state`; returns its code, or -1. */
static int32_t wait_for(int32_t state) {
    /* The timed wait takes an absolute time, on the realtime clock by default, so waking early
       does not extend the 20 s. */
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 20;
    int32_t code = -1;
    pthread_mutex_lock(&host.lock);
    /* The state is tested again after each wake-up, since a wait may return without a matching
       change. Only the newest state is seen, so one already replaced by another is missed. */
    while (host.lastNew != state && pthread_cond_timedwait(&host.arrived, &host.lock, &deadline) == 0) {
    }
    if (host.lastNew == state) code = host.lastCode;
    pthread_mutex_unlock(&host.lock);
    return code;
}

static int changes(void) {
    pthread_mutex_lock(&host.lock);
    const int count = host.changes;
    pthread_mutex_unlock(&host.lock);
    return count;
}

/* Counts a failure and carries on, so one run reports all the broken expectations it reaches. */
static void expect(int ok, const char *what) {
    if (ok) return;
    fprintf(stderr, "host_contract: %s\n", what);
    ++failures;
}

static void names(void) {
    static const struct {
        int32_t value;
        const char *name;
    } codes[] = {{NUV_Success, "Success"},
                 {NUV_AlreadyOpen, "AlreadyOpen"},
                 {NUV_AlreadyClosed, "AlreadyClosed"},
                 {NUV_InvalidParameter, "InvalidParameter"},
                 {NUV_CameraError, "CameraError"},
                 {NUV_MicrophoneError, "MicrophoneError"},
                 {NUV_NetworkError, "NetworkError"},
                 {NUV_RtspServerStartFailed, "RtspServerStartFailed"}};
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
        expect(strcmp(nuv_error_code_name(codes[i].value), codes[i].name) == 0, codes[i].name);
    expect(strcmp(nuv_status_name(NUV_Listening), "Listening") == 0, "NUV_Listening");
    expect(strcmp(nuv_status_name(NUV_Closed), "Closed") == 0, "NUV_Closed");
}

static void open_close_with_context(void) {
    expect(nuv_stream_server_close() == NUV_AlreadyClosed, "close when closed is not NUV_AlreadyClosed");
    expect(nuv_stream_server_open_with_context(on_status_changed, &host, false, false) == NUV_InvalidParameter,
           "open without media is not NUV_InvalidParameter");
    expect(nuv_stream_server_set_credentials("viewer", "") == NUV_InvalidParameter,
           "an empty password is not NUV_InvalidParameter");
    expect(nuv_stream_server_open_with_context(on_status_changed, &host, true, true) == NUV_Success, "open");
    /* Listening is awaited before the second open, so that open meets a server that is already
       running. */
    expect(wait_for(NUV_Listening) == NUV_Success, "no Listening with NUV_Success");
    expect(nuv_stream_server_open_with_context(on_status_changed, &host, true, true) == NUV_AlreadyOpen,
           "a second open is not NUV_AlreadyOpen");
    expect(nuv_stream_server_close() == NUV_Success, "close");
    expect(wait_for(NUV_Closed) == NUV_Success, "no Closed with NUV_Success");
    /* A null callback keeps the earlier one and its context. */
    const int before = changes();
    expect(nuv_stream_server_open_with_context(NULL, NULL, true, false) == NUV_Success, "open with a null callback");
    expect(nuv_stream_server_close() == NUV_Success, "close");
    /* One change is expected for the open and one for the close: a count of 2 before must be 4
       here. Had the null context replaced the earlier one, the foreignContext check in main would
       fail. */
    expect(changes() == before + 2, "a null callback did not keep the earlier one");
}

static void nothing_after_dispose(void) {
    expect(nuv_stream_server_open_with_context(on_status_changed, &host, true, true) == NUV_Success, "open");
    nuv_stream_server_dispose();
    /* Counted once dispose has returned, so changes reported while it shuts down the open server
       are allowed. */
    const int before = changes();
    /* The null callback here has no earlier one to fall back on, unlike the null open before
       dispose, so the count must stand still. */
    expect(nuv_stream_server_open(NULL, true, true) == NUV_Success, "open after dispose");
    expect(nuv_stream_server_close() == NUV_Success, "close after dispose");
    expect(changes() == before, "a callback came after dispose");
    nuv_stream_server_dispose();
}

int main(void) {
    names();
    open_close_with_context();
    nothing_after_dispose();
    expect(host.foreignContext == 0, "a callback got another context pointer");
    if (failures == 0) printf("host_contract: passed\n");
    return failures == 0 ? 0 : 1;
}
