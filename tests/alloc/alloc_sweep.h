// Allocation-failure sweep: runs a flow once per N in a child process of its own, with the
// Nth allocation of the library failing, and checks each run in the child. A child starts
// from a process that has not touched the library or the stand-in, so its leak check (under
// AddressSanitizer) sees that one run alone and no store connection crosses the fork.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "klalloc.h"
#include "klcommon.h"

namespace allocsweep {

// The tag of the allocation that the last armed run failed, for the report of a child.
inline std::string& lastFailedTag() {
    static std::string tag;
    return tag;
}

// Failed assertions of the running test so far.
inline int failedParts() {
    const ::testing::TestResult* r =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); i++) n += r->GetTestPartResult(i).failed();
    return n;
}

// Runs body in a forked child and returns its wait status; the child exits 1 when a test
// assertion failed in it, and the leak check may end it with its own code.
inline int inChild(const std::function<void()>& body) {
    fflush(stdout);
    fflush(stderr);
    int before = failedParts();
    pid_t pid = fork();
    if (pid == 0) {
        body();
        int failed = failedParts() > before;
        if (failed) fprintf(stderr, "  (the failed allocation: [%s])\n", lastFailedTag().c_str());
        exit(failed);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

inline std::string describe(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status)) return "status " + std::to_string(status);
    int code = WEXITSTATUS(status);
    return code == 23 ? std::string("leak reported") : "exit " + std::to_string(code);
}

// The Ns of a sweep over a flow of `total` allocations: every N up to `dense`, then about
// `spread` more spaced evenly up to total, each shifted inside its step so that allocations
// that come in a fixed rhythm are not always hit at the same place; total itself always.
// KLT_ALLOC_SWEEP=full takes every N, KLT_ALLOC_SWEEP=<n> only that one (to look into it).
inline std::vector<long> sample(long total, long dense = 24, long spread = 24) {
    const char* full = getenv("KLT_ALLOC_SWEEP");
    if (full != nullptr && std::string(full) == "full") dense = total;
    if (full != nullptr && atol(full) > 0) return {atol(full)};
    std::vector<long> ns;
    for (long n = 1; n <= total && n <= dense; n++) ns.push_back(n);
    if (total > dense) {
        long step = (total - dense + spread - 1) / spread;
        for (long k = 0;; k++) {
            long n = dense + k * step + 1 + (k * 37) % step;
            if (n >= total) break;
            ns.push_back(n);
        }
        ns.push_back(total);
    }
    return ns;
}

// One run of a flow in the child: what it made and the codes of the call that ended it.
struct Outcome {
    bool ok = true;
    KLLONG cc = 0, rr = 0; // the first failure, else the last warning, else 0/0
    void note(int result, KLLONG c, KLLONG r) {
        if (!ok) return;
        if (!result) {
            ok = false;
            cc = c;
            rr = r;
        } else if (c == 1 && cc == 0) {
            cc = c;
            rr = r;
        }
    }
};

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer a child costs seconds and the flows run on one thread: a sparser
// sample there (the other builds take the full one).
constexpr long kDense = 6, kSpread = 6;
#else
constexpr long kDense = 24, kSpread = 24;
#endif

// The sweep of one flow. arm(n) runs the flow in a child with the nth allocation failing
// (n = LONG_MAX: none) and checks it there; count() learns how many allocations the flow
// makes. The child writes that number into a pipe.
struct Sweep {
    std::function<void(long n, int fd)> child; // runs in the child; writes the count to fd

    long count() {
        int p[2];
        if (pipe(p) != 0) return -1;
        int status = inChild([&] {
            close(p[0]);
            child(LONG_MAX, p[1]);
        });
        close(p[1]);
        long total = -1;
        if (read(p[0], &total, sizeof total) != (ssize_t)sizeof total) total = -1;
        close(p[0]);
        EXPECT_EQ(0, status) << "the flow without failures: " << describe(status);
        return total;
    }

    void run() {
        long total = count();
        ASSERT_GT(total, 0) << "the flow allocated nothing";
        std::vector<long> ns = sample(total, kDense, kSpread);
        ns.push_back(total + 1); // past the last allocation: the flow succeeds untouched
        int failures = 0;
        for (long n : ns) {
            int status = inChild([&] { child(n, -1); });
            if (status != 0 && ++failures <= 20)
                ADD_FAILURE() << "allocation " << n << " of " << total << ": " << describe(status);
        }
        ::testing::Test::RecordProperty("allocations", (int)total);
        ::testing::Test::RecordProperty("runs", (int)ns.size());
    }
};

// The reasons a call may give when the named allocation fails: 16 (out of memory), or the
// code of the step that failed where it has one of its own: a name that the session's name
// table cannot take is KL_ERR_HASH_TABLE_ERR (reason 1); a converter that the message layer
// cannot open is KL_ERR_CODEPAGE_NOT_SUPPORTED (139), or KL_ERR_UNEXPECTED_ERR (reason 1) for
// the literal code page's pair; a repository tree whose Initialize fails is
// KL_ERR_RPS_INIT_ERR (416); an element that a message's list cannot take while elements are
// saved, restored or decoded from a header is KL_ERR_UNEXPECTED_ERR or KL_ERR_HASH_TABLE_ERR
// (both reason 1).
inline std::vector<KLLONG> failedReasons(const std::string& tag) {
    if (tag == "klHashTableAddHandle()") return {1};
    if (tag == "KLCONVRT") return {16, 139, 1};
    if (tag == "CRefVector") return {16, 416};
    if (tag == "klUHashTableAddTriplet()" || tag == "klUHashTableAddString()") return {16, 1};
    return {16};
}

// Runs flow with the nth allocation failing and checks the outcome: success when the switch
// did not fire; else a failure with 2/16, or one of the warnings in `tolerated` (a warning
// that the flow reports and goes on from). Returns the outcome; count mode writes the
// number of allocations to fd.
inline Outcome armed(long n, int fd, const std::function<Outcome()>& flow,
                     const std::vector<std::pair<KLLONG, KLLONG>>& tolerated = {}) {
    klAllocFailAt(n);
    Outcome o = flow();
    const char* tag = klAllocFailedTag();
    long made = klAllocCount();
    klAllocFailAt(0);
    std::string failed = tag ? tag : "";
    lastFailedTag() = failed;
    SCOPED_TRACE("allocation " + std::to_string(n) + " failed: [" + failed + "]");
    if (fd >= 0) {
        if (write(fd, &made, sizeof made) != (ssize_t)sizeof made) ADD_FAILURE() << "pipe";
    }
    if (tag == nullptr) {
        EXPECT_TRUE(o.ok) << o.cc << "/" << o.rr;
        EXPECT_EQ(0, o.cc) << o.rr;
    } else if (!o.ok) {
        std::vector<KLLONG> reasons = failedReasons(failed);
        EXPECT_EQ(2, o.cc);
        EXPECT_NE(reasons.end(), std::find(reasons.begin(), reasons.end(), o.rr)) << o.rr;
    } else {
        // after the put or get, the engines report what they could not finish (the
        // message's elements given back, its properties set) as a warning of their own
        bool known = (o.cc == 1 && o.rr == 68) || (o.cc == 1 && o.rr == 67);
        for (auto& t : tolerated) known = known || (t.first == o.cc && t.second == o.rr);
        EXPECT_TRUE(known) << "the failure was swallowed: the flow ended with " << o.cc << "/"
                           << o.rr;
    }
    return o;
}

} // namespace allocsweep
