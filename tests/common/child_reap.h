// Waiting for a child process with a bound, so that a child that hangs fails its test instead
// of the whole run. Used by the tests of the queue manager and of fork().
#pragma once
#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Milliseconds on the monotonic clock. */
inline int64_t hvqmMonoMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Waits for a process at most timeoutMs, then kills it: its wait status (-1 when killed). */
inline int hvqmReap(pid_t pid, int timeoutMs = 20000) {
    int status = 0;
    for (int64_t until = hvqmMonoMs() + timeoutMs; hvqmMonoMs() < until; usleep(2000))
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}
