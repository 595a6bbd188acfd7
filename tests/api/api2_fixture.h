// Sessions over the repository of send/receive, publish/subscribe and list tests (klt2.xml),
// their queues, and the stand-in's journal and queue depths.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "api_fixture.h"

namespace apitest {

class Api2Test : public ApiTest {
  protected:
    Codes c;
    KLHPOL wait = 0;

    // Trace file on for the whole test (before the first session).
    virtual bool traced() const { return false; }

    void SetUp() override {
        prepare(traced());
        for (const char* q : {"Q.API.3", "Q.API.REPLY", "Q.API.BROKER", "Q.API.SUBQ"})
            defineQueue(q, false);
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        a.queueType = HVQT_MODEL;
        a.definitionType = HVQDT_TEMPORARY_DYNAMIC;
        ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, "Q.API.TMODEL", &a, 1));
        ses = openSession("API");
        wait = policy("POL.WAIT");
    }

    // A session over klt2.xml, opened.
    KLHSES openSession(const char* name) {
        KLHSES h = newSession(name, "api/klt2.xml");
        Codes o;
        EXPECT_EQ(1, klSesOpen(h, 0, &o.cc, &o.rr)) << o;
        return h;
    }

    // A session opened with the stand-in's list support on or off (the connection takes it at
    // the open) and its DL.THREE.
    KLHDST listSession(int dists, KLHSES* pSession) {
        hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, dists);
        *pSession = openSession(dists ? "LISTS" : "MEMBERS");
        Codes k;
        return klSesCreateDistList(*pSession, (char*)"DL.THREE", &k.cc, &k.rr);
    }

    static int32_t depth(const char* queue) {
        int32_t total = -1;
        hvqmCtlQueueDepth(kQmgr, queue, &total, nullptr);
        return total;
    }
    // The journal read into one buffer per thread: tests read it around every call, and
    // half a megabyte cleared each time is slow under the sanitizers.
    static int journalRead(int32_t after, HVQMJOURNAL** entries) {
        static thread_local std::vector<HVQMJOURNAL> j(4096);
        *entries = j.data();
        return hvqmCtlJournalRead(after, j.data(), (int32_t)j.size());
    }
    // Calls of a kind in the journal after seq.
    static int journalled(const char* call, int32_t after = 0) {
        HVQMJOURNAL* j;
        int n = journalRead(after, &j), hits = 0;
        for (int i = 0; i < n; i++) hits += std::strcmp(j[i].call, call) == 0;
        return hits;
    }
    static int32_t journalEnd() {
        HVQMJOURNAL* j;
        int n = journalRead(0, &j);
        return n > 0 ? j[n - 1].seq : 0;
    }

    int send(KLHSRV snd, const std::string& data, KLHMSG m = 0, KLHSRV resp = 0,
             KLHMSG request = 0) {
        return klSndSend(snd, 0, resp, request, (KLLONG)data.size(), (unsigned char*)data.data(), m,
                         &c.cc, &c.rr);
    }
    // One receive into a 64 KiB buffer; the data, or "" when nothing came.
    std::string receive(KLHSRV rcv, KLHPOL pol = 0, KLHMSG sel = 0, KLHSRV resp = 0,
                        KLHMSG into = 0) {
        std::string buf(65536, '\0');
        KLLONG len = -77;
        if (!klRcvReceive(rcv, pol ? pol : wait, sel, (KLLONG)buf.size(), &len,
                          (unsigned char*)&buf[0], into, resp, &c.cc, &c.rr))
            return "";
        return buf.substr(0, len);
    }
    static std::string msgData(KLHMSG m) {
        KLLONG len = 0, got = 0;
        klMsgGetDataLength(m, &len, nullptr, nullptr);
        std::string s(len, '\0');
        klMsgSetDataOffset(m, 0, nullptr, nullptr);
        if (len > 0) klMsgReadBytes(m, len, &got, (unsigned char*)&s[0], nullptr, nullptr);
        return s;
    }
};

} // namespace apitest
