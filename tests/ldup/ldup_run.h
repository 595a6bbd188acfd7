/* Runs the built kltldup as a shell user would: its own process, its own argv[0], the test's
   environment plus a few variables, standard output and standard error captured apart. With
   input, the program reads it on standard input and has no terminal of its own. */
#ifndef KLT_TESTS_LDUP_RUN_H
#define KLT_TESTS_LDUP_RUN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "child_reap.h"

struct ToolRun {
    int exitCode = -1; /* -1 when it did not end by itself */
    std::string out;
    std::string err;
    std::string ended; /* how it ended, for a failure message: "exit 0", "killed after 60 s" */
};

inline ToolRun runTool(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {},
                       const std::string& argv0 = KLTLDUP_PATH, int timeoutSeconds = 60,
                       const std::string& input = std::string()) {
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    ToolRun r;
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
    if (!input.empty() && pipe(inPipe) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        if (!input.empty()) {
            setsid(); /* no controlling terminal: a prompt reads standard input */
            dup2(inPipe[0], 0);
            close(inPipe[0]);
            close(inPipe[1]);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        // Sanitizer builds: the XML parser library keeps a few blocks it never frees.
        setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" KLT_LDUP_TESTS "/lsan.supp", 0);
        std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KLTLDUP_PATH, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (!input.empty()) {
        close(inPipe[0]);
        ssize_t put = write(inPipe[1], input.data(), input.size());
        (void)put;
        close(inPipe[1]);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        int n = poll(fds, 2, 200);
        if (std::chrono::steady_clock::now() > deadline && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, (size_t)got);
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!killed && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.ended = hvqmEnded(killed ? -1 : status, timeoutSeconds * 1000);
    return r;
}

#endif
