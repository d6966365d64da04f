/* LD_PRELOAD shim for tests: appends every path below /dev/snd or /dev/video
 * (or /dev itself, which the V4L2 listing reads) that the process opens, or
 * tries to, as one line to the file NUV_DEVICE_OPEN_RECORD names; then does
 * the real call. Without the variable it only passes calls on. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int watched(const char *path) {
    if (path == NULL) return 0;
    return strncmp(path, "/dev/snd", 8) == 0 || strncmp(path, "/dev/video", 10) == 0 || strcmp(path, "/dev") == 0 ||
           strcmp(path, "/dev/") == 0;
}

static void record(const char *call, const char *path) {
    if (!watched(path)) return;
    const char *file = getenv("NUV_DEVICE_OPEN_RECORD");
    if (file == NULL || *file == '\0') return;
    /* One write per line with O_APPEND, so threads do not mix their lines. */
    char line[512];
    const int length = snprintf(line, sizeof line, "%s %s\n", call, path);
    static int (*real_open)(const char *, int, ...);
    if (real_open == NULL) real_open = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    const int fd = real_open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (length > 0) (void)!write(fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    close(fd);
}

static mode_t mode_of(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

int open(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    record("open", path);
    return NEXT("open", int (*)(const char *, int, ...))(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    record("open64", path);
    return NEXT("open64", int (*)(const char *, int, ...))(path, flags, mode);
}

int openat(int folder, const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    record("openat", path);
    return NEXT("openat", int (*)(int, const char *, int, ...))(folder, path, flags, mode);
}

int openat64(int folder, const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    record("openat64", path);
    return NEXT("openat64", int (*)(int, const char *, int, ...))(folder, path, flags, mode);
}

FILE *fopen(const char *path, const char *mode) {
    record("fopen", path);
    return NEXT("fopen", FILE * (*)(const char *, const char *))(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    record("fopen64", path);
    return NEXT("fopen64", FILE * (*)(const char *, const char *))(path, mode);
}

DIR *opendir(const char *path) {
    record("opendir", path);
    return NEXT("opendir", DIR * (*)(const char *))(path);
}
