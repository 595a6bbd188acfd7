// Waiting for a child process with a bound, so that a child that hangs fails its test instead
// of the whole run. Used by the tests of the queue manager and of fork().
#pragma once
#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

/* How a process ended, for a failure message: its wait status as "exit 3" or "signal 11", or
   "killed after 20 s" for the -1 of a process killed at the end of a wait of timeoutMs. */
inline std::string hvqmEnded(int status, int timeoutMs) {
    if (status == -1) return "killed after " + std::to_string(timeoutMs / 1000) + " s";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}
