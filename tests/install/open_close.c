/* Opens the server through the installed C interface, closes it again and
 * checks the status changes: (5, 0, 100000) on open, (x, 5, 100000) on close. */
#define _POSIX_C_SOURCE 200809L

#include <nuv_stream_server.h>

#include <pthread.h>
#include <stdio.h>
#include <time.h>

/* kMaxChanges bounds the array below. The others are status codes and a timeout in seconds that
   the checks in main compare against. */
enum { kMaxChanges = 64, kSuccess = 100000, kOpening = 0, kClosed = 5, kWaitSeconds = 20 };

struct change {
    int32_t oldState, newState, errorCode;
};

/* This lock guards changes and count, so the callback may run on another thread while main waits. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t arrived = PTHREAD_COND_INITIALIZER;
static struct change changes[kMaxChanges];
static int count;

static void on_status_changed(int32_t oldState, int32_t newState, int32_t errorCode) {
    pthread_mutex_lock(&lock);
    /* A full array drops further changes, so count never passes 64 and stored entries are never
       overwritten. The broadcast still wakes the waiter. */
    if (count < kMaxChanges) {
        changes[count++] = (struct change){oldState, newState, errorCode};
    }
    pthread_cond_broadcast(&arrived);
    pthread_mutex_unlock(&lock);
}

/* Waits until a change to newState arrives at or after index `from`; returns its index or -1. */
static int wait_for_state(int from, int32_t newState) {
    struct timespec deadline;
    /* pthread_cond_timedwait takes an absolute time, by default on CLOCK_REALTIME. Computing it
       once keeps repeated wake-ups from extending the 20 seconds. */
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kWaitSeconds;
    int found = -1;
    pthread_mutex_lock(&lock);
    for (;;) {
        /* Scanning before the first wait finds a change that came before this call. Holding the
           lock from scan to wait means no broadcast is missed in between. */
        for (int i = from; i < count && found < 0; ++i) {
            if (changes[i].newState == newState) found = i;
        }
        if (found >= 0 || pthread_cond_timedwait(&arrived, &lock, &deadline) != 0) break;
    }
    pthread_mutex_unlock(&lock);
    return found;
}

static void print_changes(void) {
    pthread_mutex_lock(&lock);
    for (int i = 0; i < count; ++i) {
        fprintf(stderr, "  (%d, %d, %d)\n", changes[i].oldState, changes[i].newState, changes[i].errorCode);
    }
    pthread_mutex_unlock(&lock);
}

/* Must be called without the lock held, since print_changes takes it on failure. */
static int check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "open_close: %s; status changes received:\n", what);
        print_changes();
    }
    return ok;
}

int main(void) {
    int32_t result = nuv_stream_server_open(on_status_changed, true, true);
    if (!check(result == kSuccess, "open did not return 100000")) return 1;
    int opened = wait_for_state(0, kOpening);
    /* Index 0 is required: this rejects both a timeout (-1) and an opening change preceded by
       another one. */
    if (!check(opened == 0, "no (5, 0, 100000) as the first change")) return 1;
    if (!check(changes[0].oldState == kClosed && changes[0].errorCode == kSuccess,
               "open change is not (5, 0, 100000)")) {
        return 1;
    }

    result = nuv_stream_server_close();
    if (!check(result == kSuccess, "close did not return 100000")) return 1;
    /* Starting at 1 skips the opening entry and passes over any states in between, so a timeout
       gives the only index that is not positive. */
    int closed = wait_for_state(1, kClosed);
    if (!check(closed > 0, "no change to 5 after close")) return 1;
    if (!check(changes[closed].errorCode == kSuccess, "close change has no code 100000")) return 1;

    nuv_stream_server_dispose();
    printf("open_close: (5, 0, 100000) on open, (%d, 5, 100000) on close\n", changes[closed].oldState);
    return 0;
}
