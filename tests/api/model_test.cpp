// A seeded random run of sends (singles and groups, through a sender and through a list),
// commits, back-outs, receives that wait for whole groups and browses, on the queue manager's
// own groups and on simulated ones, checked step by step against a model of what was
// committed. A handful of seeds run here; KLT_MODEL_RUNS (seeds, from KLT_MODEL_SEED) and
// KLT_MODEL_STEPS (steps of each run) make a longer run by hand (README).
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file_fixture.h"

using namespace apitest;

namespace {

// ---- the model -------------------------------------------------------------------------

enum State { kUncommittedPut, kThere, kUncommittedTake, kGone };

struct Msg {
    int unit, seq; // seq 0: a single
    bool last;
    State state = kUncommittedPut;
    int taker = -1; // the receiver of an uncommitted take
};

// What one queue holds, in the order the messages arrived.
struct Queue {
    std::vector<Msg> msgs;
    Msg* find(int unit, int seq) {
        for (Msg& m : msgs)
            if (m.unit == unit && m.seq == seq && m.state == kThere) return &m;
        return nullptr;
    }
    // Every message of the unit there, from its first to its last (messages gone with a
    // back-out are no longer the unit's).
    bool whole(int unit) {
        for (const Msg& m : msgs) {
            if (m.unit != unit || !m.last || m.state != kThere) continue;
            for (int seq = 1; seq < m.seq; seq++)
                if (find(unit, seq) == nullptr) return false;
            return true;
        }
        return false;
    }
    // The first message of the first whole unit, in the order units began.
    Msg* firstWhole() {
        for (Msg& m : msgs)
            if ((m.seq == 0 || m.seq == 1) && m.state == kThere && whole(m.unit)) return &m;
        return nullptr;
    }
    int held() const {
        int n = 0;
        for (const Msg& m : msgs) n += m.state != kGone;
        return n;
    }
};

// A group in progress: its unit and the number of its next message (0: none).
struct Position {
    int unit = -1, next = 0;
    bool in() const { return next > 0; }
};

struct Sender {
    Position pos, atUowStart;
    bool kept = false; // a send of this unit of work kept the position it started from
    bool sync = false; // the group's messages go under syncpoint (chosen at its first)
};

struct Receiver {
    int queue = 0;
    Position pos, atUowStart;
    bool kept = false;
};

std::string text(int unit, int seq) {
    return "u" + std::to_string(unit) + "#" + std::to_string(seq);
}

// ---- the run ---------------------------------------------------------------------------

class ModelRun : public FileTest {
  protected:
    std::mt19937 rnd;
    bool simulated = false, oneList = true;
    KLHSES s = 0;
    KLHSRV snd = 0, rcvs[4] = {0, 0, 0, 0};
    KLHDST list = 0;
    KLHPOL syncPol = 0, nowPol = 0;   // receives wait for whole groups
    KLHPOL syncPart = 0, nowPart = 0; // receives that do not
    KLHMSG out = 0, in = 0;
    static constexpr int kQueues = 3, kReceivers = 4;
    Queue queues[kQueues];
    Sender senders[2]; // 0: the sender of Q.API.1, 1: the list DL.THREE (Q.API.1 to Q.API.3)
    Receiver receivers[kReceivers]; // two of Q.API.1, one of each other queue
    int units = 0;
    std::ostringstream log; // the steps so far, for a failure's message

    int pick(int n) { return (int)(rnd() % (unsigned)n); }

    void start(unsigned seed, bool sim, bool lists) {
        rnd.seed(seed);
        simulated = sim;
        oneList = lists;
        for (Queue& q : queues) q.msgs.clear();
        for (Sender& sd : senders) sd = Sender();
        for (int i = 0; i < kReceivers; i++) {
            receivers[i] = Receiver();
            receivers[i].queue = i < 2 ? 0 : i - 1;
        }
        units = 0;
        log.str("");
        // the fixture's session shares this thread's connection: gone, each run connects anew
        if (ses != 0) klSesDelete(&ses, nullptr, nullptr);
        ASSERT_EQ(0, hvqmCtlEmptyStore());
        for (const char* q : {"Q.API.1", "Q.API.2", "Q.API.3"}) defineQueue(q, false);
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, sim ? 1 : 3));
        hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, lists);
        s = openSession("MODEL");
        Codes k;
        snd = klSesCreateSender(s, (char*)"SP.Q1", &k.cc, &k.rr);
        list = klSesCreateDistList(s, (char*)"DL.THREE", &k.cc, &k.rr);
        ASSERT_NE(0, list) << k;
        const char* names[kReceivers] = {"SP.Q1", "MODEL.Q1", "SP.Q2", "SP.Q3"};
        for (int i = 0; i < kReceivers; i++) {
            rcvs[i] = klSesCreateReceiver(s, (char*)names[i], &k.cc, &k.rr);
            ASSERT_NE(0, rcvs[i]) << k;
        }
        ASSERT_EQ(1, klRcvSetQueueName(rcvs[1], -1, "Q.API.1", &k.cc, &k.rr)) << k;
        std::vector<KLHSRV> services(rcvs, rcvs + kReceivers);
        services.push_back(snd);
        for (int i = 0; i < 3; i++) services.push_back(klDstGetSenderHandle(list, i, &k.cc, &k.rr));
        for (KLHSRV h : services)
            ASSERT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, sim, &k.cc, &k.rr)) << k;
        syncPol = klSesCreatePolicy(s, (char*)"MODEL.SYNC", &k.cc, &k.rr);
        nowPol = klSesCreatePolicy(s, (char*)"MODEL.NOW", &k.cc, &k.rr);
        syncPart = klSesCreatePolicy(s, (char*)"MODEL.SYNC.PART", &k.cc, &k.rr);
        nowPart = klSesCreatePolicy(s, (char*)"MODEL.NOW.PART", &k.cc, &k.rr);
        for (KLHPOL p : {syncPol, nowPol, syncPart, nowPart}) {
            int sync = p == syncPol || p == syncPart, whole = p == syncPol || p == nowPol;
            ASSERT_EQ(1, klxPolSetIntProp(p, KLPOL_INT_SYNCPOINT, sync, &k.cc, &k.rr)) << k;
            ASSERT_EQ(1, klxPolSetIntProp(p, KLPOL_INT_WAIT_WHOLE_GROUP, whole, &k.cc, &k.rr)) << k;
            ASSERT_EQ(1, klPolSetWaitTime(p, 0, &k.cc, &k.rr)) << k;
        }
        ASSERT_EQ(1, klSndOpen(snd, nowPol, &k.cc, &k.rr)) << k;
        ASSERT_EQ(1, klDstOpen(list, nowPol, &k.cc, &k.rr)) << k;
        for (KLHSRV r : rcvs) ASSERT_EQ(1, klRcvOpen(r, nowPol, &k.cc, &k.rr)) << k;
        out = klSesCreateMessage(s, (char*)"MODEL.OUT", &k.cc, &k.rr);
        in = klSesCreateMessage(s, (char*)"MODEL.IN", &k.cc, &k.rr);
    }
    void TearDown() override {
        if (s != 0) klSesDelete(&s, nullptr, nullptr);
        FileTest::TearDown();
    }

    // ---- steps -------------------------------------------------------------------------

    // The next message of a sender: a single or a group's first outside a group, else the
    // group's next or last.
    void send(int who, bool sync) {
        Sender& sd = senders[who];
        int status, unit, seq;
        bool last;
        if (!sd.pos.in()) {
            bool single = pick(3) == 0;
            unit = units++;
            seq = single ? 0 : 1;
            status = single ? 0 : 3;
            last = single;
            sd.sync = sync;
        } else {
            sync = sd.sync; /* a group goes under syncpoint or not as a whole */
            unit = sd.pos.unit;
            seq = sd.pos.next;
            last = pick(3) == 0;
            status = last ? 5 : 1;
        }
        log << (who ? "L" : "S") << (sync ? "s" : "") << ":" << text(unit, seq) << (last ? "." : "")
            << " ";
        if (sync && !sd.kept) {
            sd.atUowStart = sd.pos;
            sd.kept = true;
        }
        std::string data = text(unit, seq);
        Codes k;
        ASSERT_EQ(1, klMsgSetGroupStatus(out, status, &k.cc, &k.rr)) << k;
        int ok = who == 0 ? klSndSend(snd, sync ? syncPol : nowPol, 0, 0, (KLLONG)data.size(),
                                      (const unsigned char*)data.data(), out, &k.cc, &k.rr)
                          : klDstSend(list, sync ? syncPol : nowPol, 0, (KLLONG)data.size(),
                                      (const unsigned char*)data.data(), out, &k.cc, &k.rr);
        ASSERT_EQ(1, ok) << k << "\n" << log.str();
        ASSERT_EQ(C(0, 0), k) << log.str();
        for (int q = 0; q < (who == 0 ? 1 : kQueues); q++) {
            Msg m;
            m.unit = unit, m.seq = seq, m.last = last;
            m.state = sync ? kUncommittedPut : kThere;
            queues[q].msgs.push_back(m);
        }
        sd.pos.unit = unit;
        sd.pos.next = last ? 0 : seq + 1;
    }

    // The message a receiver takes now, or nullptr: in a group its next message; else, waiting
    // for whole groups, the first message of the first whole one; else the first message that
    // starts something. The queue manager's groups go by arrival, a group's rest starting
    // where no lower message of the group is left and no receiver of the queue is in it;
    // simulated groups put first messages ahead of the rest, which a receive takes only when
    // no first message is there, from the lowest message of the first group no other receiver
    // of the queue is in.
    Msg* expected(Receiver& r, bool whole) {
        Queue& q = queues[r.queue];
        if (r.pos.in()) return q.find(r.pos.unit, r.pos.next);
        if (whole) return q.firstWhole();
        for (Msg& m : q.msgs)
            if (m.state == kThere && (m.seq <= 1 || (!simulated && rest(r.queue, m)))) return &m;
        if (!simulated) return nullptr;
        for (Msg& m : q.msgs)
            if (m.state == kThere && !heldBy(r.queue, m.unit)) return lowest(q, m.unit);
        return nullptr;
    }
    bool rest(int queue, const Msg& m) {
        for (const Msg& o : queues[queue].msgs)
            if (o.unit == m.unit && o.seq < m.seq && o.state != kGone) return false;
        return !heldBy(queue, m.unit);
    }
    bool heldBy(int queue, int unit) {
        for (const Receiver& r : receivers)
            if (r.queue == queue && r.pos.in() && r.pos.unit == unit) return true;
        return false;
    }
    static Msg* lowest(Queue& q, int unit) {
        Msg* low = nullptr;
        for (Msg& m : q.msgs)
            if (m.unit == unit && m.state == kThere && (low == nullptr || m.seq < low->seq))
                low = &m;
        return low;
    }
    int statusOf(const Msg& m) const {
        if (m.seq == 0) return simulated ? 7 : 0;
        return m.seq == 1 ? 3 : m.last ? 5 : 1;
    }

    void receive(int who, bool sync, bool whole) {
        Receiver& r = receivers[who];
        Msg* m = expected(r, whole);
        log << "R" << who << (sync ? "s" : "") << (whole ? "" : "p") << ":"
            << (m ? text(m->unit, m->seq) : "-") << " ";
        unsigned char buf[64];
        KLLONG len = 0, status = -1;
        Codes k;
        KLHPOL p = whole ? (sync ? syncPol : nowPol) : (sync ? syncPart : nowPart);
        int ok = klRcvReceive(rcvs[who], p, 0, sizeof buf, &len, buf, in, 0, &k.cc, &k.rr);
        if (m == nullptr) {
            ASSERT_EQ(0, ok) << std::string((const char*)buf, (size_t)len) << "\n" << log.str();
            ASSERT_EQ(C(2, 35), k) << log.str();
            return;
        }
        ASSERT_EQ(1, ok) << k << "\n" << log.str();
        // received again after a back-out, with any back-out counted: 64, or 117 in a group
        ASSERT_TRUE(k.cc == 0 || (k.cc == 1 && (k.rr == 64 || k.rr == 117))) << k << log.str();
        ASSERT_EQ(text(m->unit, m->seq), std::string((const char*)buf, (size_t)len)) << log.str();
        klMsgGetGroupStatus(in, &status, nullptr, nullptr);
        ASSERT_EQ(statusOf(*m), status) << log.str();
        if (sync && !r.kept) {
            r.atUowStart = r.pos;
            r.kept = true;
        }
        m->state = sync ? kUncommittedTake : kGone;
        m->taker = who;
        r.pos.unit = m->unit;
        r.pos.next = m->seq == 0 || m->last ? 0 : m->seq + 1;
    }

    // A browse of the first message: that of the first whole unit, whatever the receiver is in.
    void browse(int who) {
        Msg* m = queues[receivers[who].queue].firstWhole();
        log << "B" << who << ":" << (m ? text(m->unit, m->seq) : "-") << " ";
        unsigned char buf[64];
        KLLONG len = 0;
        Codes k;
        int ok =
            klRcvBrowse(rcvs[who], nowPol, KLBRW_FIRST, sizeof buf, &len, buf, in, 0, &k.cc, &k.rr);
        if (m == nullptr) {
            ASSERT_EQ(C(2, 35), k) << log.str();
            return;
        }
        ASSERT_EQ(1, ok) << k << "\n" << log.str();
        ASSERT_EQ(text(m->unit, m->seq), std::string((const char*)buf, (size_t)len)) << log.str();
    }

    void endUow(bool commit) {
        log << (commit ? "C " : "X ");
        Codes k;
        ASSERT_EQ(1, commit ? klSesCommit(s, 0, &k.cc, &k.rr) : klSesRollback(s, 0, &k.cc, &k.rr))
            << k << "\n"
            << log.str();
        for (Queue& q : queues)
            for (Msg& m : q.msgs) {
                if (m.state == kUncommittedPut) m.state = commit ? kThere : kGone;
                if (m.state == kUncommittedTake) m.state = commit ? kGone : kThere;
            }
        for (Sender& sd : senders) {
            if (!commit && sd.kept) sd.pos = sd.atUowStart;
            sd.kept = false;
        }
        for (Receiver& r : receivers) {
            if (!commit && r.kept) r.pos = r.atUowStart;
            r.kept = false;
        }
    }

    void step() {
        int what = pick(20);
        if (what < 6)
            send(0, pick(2) == 0);
        else if (what < 9)
            send(1, pick(2) == 0);
        else if (what < 14)
            receive(pick(kReceivers), pick(2) == 0, pick(3) != 0);
        else if (what < 16)
            browse(pick(kReceivers));
        else
            endUow(what < 18);
    }

    // The run; at its end everything committed is received, and what stays on each queue is
    // what the model holds.
    void run(unsigned seed, bool sim, bool lists, int steps) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (sim ? ", simulated" : ", own groups") +
                     (lists ? ", one-list puts" : ", member by member"));
        start(seed, sim, lists);
        if (HasFatalFailure()) return;
        for (int i = 0; i < steps && !HasFatalFailure(); i++) step();
        if (HasFatalFailure()) return;
        endUow(true);
        for (int who = 0; who < kReceivers && !HasFatalFailure(); who++)
            while (!HasFatalFailure() && expected(receivers[who], true) != nullptr)
                receive(who, false, true);
        const char* names[kQueues] = {"Q.API.1", "Q.API.2", "Q.API.3"};
        for (int q = 0; q < kQueues; q++) {
            int32_t total = -1;
            hvqmCtlQueueDepth(kQmgr, names[q], &total, nullptr);
            EXPECT_EQ(queues[q].held(), total) << names[q] << "\n" << log.str();
        }
        klSesDelete(&s, nullptr, nullptr);
    }
};

TEST_F(ModelRun, SendsReceivesAndUnitsOfWorkMatchTheModel) {
    long first = envOr("KLT_MODEL_SEED", 1), runs = envOr("KLT_MODEL_RUNS", 3);
    int steps = (int)envOr("KLT_MODEL_STEPS", 120);
    for (long seed = first; seed < first + runs && !HasFatalFailure(); seed++)
        for (bool sim : {false, true})
            for (bool lists : {true, false})
                if (!HasFatalFailure()) run((unsigned)seed, sim, lists, steps);
}

} // namespace
