/* Preloaded into LoginLoader.exe by the kill-and-heal test: kills the process at a chosen moment
 * of its work on the disk, just before or just after one of its renames or deletions, moments a
 * kill at a random time hits only by chance.
 *
 *   LL_KILL_LOG=FILE           appends one line per call once it has returned: "rename\tRESULT\tFROM\tTO"
 *                              or "unlink\tRESULT\tPATH" (RESULT 0 or -1)
 *   LL_KILL_AT=N:before|after  kills the process (SIGKILL) before or after the N-th such call
 *                              (counted from 1, renames and deletions together, in call order)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_long calls;

static void logCall(const char* what, int result, const char* first, const char* second) {
    const char* log = getenv("LL_KILL_LOG");
    if (log == NULL) return;
    char line[4200];
    const int length = second != NULL
                           ? snprintf(line, sizeof line, "%s\t%d\t%s\t%s\n", what, result, first, second)
                           : snprintf(line, sizeof line, "%s\t%d\t%s\n", what, result, first);
    if (length <= 0 || (size_t)length >= sizeof line) return;
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, line, (size_t)length) < 0) { /* a lost line only shortens the list of moments */ }
    close(fd);
}

/* True when the call numbered `call` is the chosen one, at the chosen side of it. */
static int chosen(long call, const char* side) {
    const char* at = getenv("LL_KILL_AT");
    if (at == NULL) return 0;
    char* rest = NULL;
    const long number = strtol(at, &rest, 10);
    return number == call && rest != NULL && *rest == ':' && strcmp(rest + 1, side) == 0;
}

static long begin(void) {
    const long call = atomic_fetch_add(&calls, 1) + 1;
    if (chosen(call, "before")) raise(SIGKILL);
    return call;
}

static void end(long call, const char* what, int result, const char* first, const char* second) {
    const int error = errno;  /* the caller may look at it */
    logCall(what, result, first, second);
    errno = error;
    if (chosen(call, "after")) raise(SIGKILL);
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*) = NULL;
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "rename"); /* POSIX's way to a function */
    const long call = begin();
    const int result = real(from, to);
    end(call, "rename", result, from, to);
    return result;
}

int unlink(const char* path) {
    static int (*real)(const char*) = NULL;
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "unlink");
    const long call = begin();
    const int result = real(path);
    end(call, "unlink", result, path, NULL);
    return result;
}

int unlinkat(int folder, const char* path, int flags) {
    static int (*real)(int, const char*, int) = NULL;
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "unlinkat");
    const long call = begin();
    const int result = real(folder, path, flags);
    end(call, "unlink", result, path, NULL);
    return result;
}
