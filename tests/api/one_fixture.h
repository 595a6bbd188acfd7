// Helpers of the one-call tests: the repository one.xml with its queues on the stand-in, a
// session opened over it, lookups by name and the data of the queues.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "api_fixture.h"

namespace apitest {

class OneTest : public ApiTest {
  protected:
    Codes c;

    void SetUp() override {
        prepare(false);
        for (const char* q : {"Q.ONE.1", "Q.ONE.2", "Q.ONE.REPLY", "Q.ONE.BROKER", "Q.ONE.CMD",
                              "Q.ONE.SUB1", "Q.ONE.SUB2", "Q.ONE.SUB3", "SYSTEM.DEFAULT.RECEIVER"})
            defineQueue(q, false);
        for (int i = 0; i < 10; i++) defineQueue(("Q.ONE.B" + std::to_string(i)).c_str(), false);
        ASSERT_EQ(0, hvqmCtlBrokerQueue(kQmgr, "Q.ONE.BROKER", 1));
        copyFile(std::string(KLT_FIXTURES) + "/api/one.xml", dir + "/one.xml");
        // Sessions that klInitialize makes find the same files.
        setenv("KLT_DATA_PATH", dir.c_str(), 1);
        setenv("KLT_REPOSITORY", "one.xml", 1);
        setenv("KLT_HOST", "klthost.xml", 1);
        ses = opened("ONE");
    }

    // A session over one.xml, opened with its default policy.
    KLHSES opened(const char* name) {
        KLHSES h = newSession(name, "api/one.xml");
        Codes o;
        EXPECT_EQ(1, klSesOpen(h, 0, &o.cc, &o.rr)) << o;
        return h;
    }

    // The handle the session holds under a name, or the lookup's codes when none.
    enum Kind { SND, RCV, DST, POL, MSG, PUB, SUB };
    KLLONG lookup(Kind k, const char* name, Codes* out = nullptr, KLHSES s = 0) {
        Codes l;
        s = s ? s : ses;
        char* n = const_cast<char*>(name);
        KLLONG h = k == SND   ? klSesGetSenderHandle(s, n, &l.cc, &l.rr)
                   : k == RCV ? klSesGetReceiverHandle(s, n, &l.cc, &l.rr)
                   : k == DST ? klSesGetDistListHandle(s, n, &l.cc, &l.rr)
                   : k == POL ? klSesGetPolicyHandle(s, n, &l.cc, &l.rr)
                   : k == MSG ? klSesGetMessageHandle(s, n, &l.cc, &l.rr)
                   : k == PUB ? klSesGetPublisherHandle(s, n, &l.cc, &l.rr)
                              : klSesGetSubscriberHandle(s, n, &l.cc, &l.rr);
        if (out) *out = l;
        return h;
    }
    // The reason with which the session reports that it holds no object of the name.
    KLLONG missing(Kind k, const char* name) {
        Codes l;
        return lookup(k, name, &l) == 0 ? l.rr : 0;
    }

    Codes sessionLastError(KLHSES s = 0) {
        Codes l;
        KLLONG sec = 0, len = 0;
        klSesGetLastError(s ? s : ses, 0, &len, nullptr, &sec, &l.cc, &l.rr);
        return l;
    }

    static int32_t depth(const char* queue) {
        int32_t total = -1;
        hvqmCtlQueueDepth(kQmgr, queue, &total, nullptr);
        return total;
    }

    // klSendMsg of a string; the result.
    int sendMsg(const char* sender, const char* pol, const std::string& data,
                const char* msg = nullptr, KLHSES s = 0) {
        return klSendMsg(s ? s : ses, (char*)sender, (char*)pol, (KLLONG)data.size(),
                         (unsigned char*)data.data(), (char*)msg, &c.cc, &c.rr);
    }
    // klReceiveMsg into a 64 KiB buffer; the data, or "<none>" when the call failed.
    std::string receiveMsg(const char* rcv, const char* pol = "POL.WAIT", const char* msg = nullptr,
                           const char* sel = nullptr, KLHSES s = 0) {
        std::string buf(65536, '\0');
        KLLONG len = -77;
        if (!klReceiveMsg(s ? s : ses, (char*)rcv, (char*)pol, (char*)sel, (KLLONG)buf.size(), &len,
                          (unsigned char*)&buf[0], (char*)msg, &c.cc, &c.rr))
            return "<none>";
        return buf.substr(0, len);
    }
    // The stand-in's queue calls of a kind (nullptr: all) since the last clearJournal().
    static void clearJournal() { hvqmCtlJournalClear(); }
    static int calls(const char* kind = nullptr) {
        int n = 0;
        for (const HVQMJOURNAL& j : hvqmJournal(4096))
            n += kind == nullptr || std::string(j.call) == kind;
        return n;
    }
};

} // namespace apitest
