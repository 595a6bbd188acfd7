// A seeded random run of threads whose sessions share one connection to the queue manager,
// and so one unit of work: each sends singles and groups (of the queue manager's own, or
// simulated) through a sender and a list, receives (waiting or not, for whole groups or not,
// under syncpoint or not), browses, commits and backs out, and now and then has a policy
// handler end the unit at one of its points. Whichever way the threads interleave, what was
// committed must come out as the model of a unit of work says: each committed message
// received exactly once (a message received again after a back-out says how often it was
// backed out), every group whole and in order, nothing received that was not sent, and
// nothing left on the queues once every sender has closed its group and every receiver has
// drained what it can. A handful of seeds run here; KLT_MODEL_SEED, KLT_MODEL_RUNS and
// KLT_MODEL_STEPS (steps of each thread) make a longer run by hand (README).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "api_fixture.h"

using namespace apitest;

namespace modelshare {

enum { kFirst = 3, kMiddle = 1, kLast = 5, kOnly = 7 }; // group status of a message
constexpr int kQueues = 2;                              // Q.API.1 and Q.API.2
const char* const kQueueNames[kQueues] = {"Q.API.1", "Q.API.2"};
const char* const kPoints[kQueues] = {"SND.Q1", "SND.Q2"};

// The order of the calls of all threads: each call takes a tick as it starts and as it ends.
std::atomic<long> ticks{0};

// A message a receive delivered.
struct Receipt {
    std::string text, group; // group: "" outside a group
    int queue = 0, who = 0, status = 0, backouts = 0, seq = 0;
    long start = 0, end = 0;
};

// The handler's work in the call that armed it: at the first time its point runs, the unit
// of work is committed or backed out through the thread's own session.
struct Armed {
    int index = -1;
    bool commit = false;
    KLHSES ses = 0;
    Codes codes;
};
thread_local Armed* armed = nullptr;

void atPoint(void* arg) {
    Armed* a = armed;
    if (a == nullptr || a->index != (int)(intptr_t)arg) return;
    a->index = -1;
    (a->commit ? klSesCommit : klSesRollback)(a->ses, 0, &a->codes.cc, &a->codes.rr);
}

// The points PH.GROUPS serves (tests/fixtures/api/groups.xml).
const int kHandled[] = {KLIP_SENDER_SEND,
                        KLIP_RECEIVER_RECEIVE,
                        KLIP_DIST_LIST_SEND,
                        KLIP_INDEX(KLIP_PRE_HVCLOSE),
                        KLIP_INDEX(KLIP_POST_HVCLOSE),
                        KLIP_INDEX(KLIP_PRE_HVGET),
                        KLIP_INDEX(KLIP_POST_HVGET),
                        KLIP_INDEX(KLIP_PRE_HVOPEN),
                        KLIP_INDEX(KLIP_POST_HVOPEN),
                        KLIP_INDEX(KLIP_PRE_HVPUT),
                        KLIP_INDEX(KLIP_POST_HVPUT)};

// One thread's session and objects: a sender of groups to Q.API.1, a sender of singles to
// Q.API.2, the list DL.TWO (to both; it sends groups in even threads, singles in odd ones),
// a receiver of each queue, a policy without handlers and POL.GROUPS.
struct Worker {
    int id = 0;
    bool simulated = false;
    KLHSES ses = 0;
    KLHSRV groups = 0, singles = 0, rcv[kQueues] = {0, 0};
    KLHDST list = 0;
    KLHPOL plain = 0, handled = 0;
    KLHMSG out = 0, in = 0;
    std::mt19937 rnd;
    // Whether each sender of groups (the sender, the list) and each receiver works under
    // syncpoint, for the whole run: a back-out puts a group back where the unit found it, and
    // the next messages go on with it, whatever group the program meant them for; a group that
    // went partly outside syncpoint would not come back in order.
    bool groupSync[2] = {false, false}, rcvSync[kQueues] = {false, false};
    bool inGroup[2] = {false, false};
    int made = 0;
    std::vector<Receipt> receipts;
    std::set<std::pair<int, std::string>> sent; // (queue, text) of every send that succeeded
    std::vector<std::string> faults, log;
    Armed arm;

    int pick(int n) { return (int)(rnd() % (unsigned)n); }
    bool listGroups() const { return id % 2 == 0; }

    void note(const std::string& what) { log.push_back(std::to_string(ticks.load()) + " " + what); }
    void fault(const std::string& what, const Codes& k) {
        std::ostringstream s;
        s << "worker " << id << ": " << what << " answered " << k;
        faults.push_back(s.str());
    }

    // The policy of the next call, with its handler armed now and then.
    KLHPOL policy(bool sync, bool whole, int wait) {
        KLHPOL p = plain;
        arm = Armed();
        if (pick(8) == 0) {
            p = handled;
            arm.index = kHandled[pick((int)(sizeof kHandled / sizeof kHandled[0]))];
            arm.commit = pick(2) == 0;
            arm.ses = ses;
        }
        Codes k;
        klxPolSetIntProp(p, KLPOL_INT_SYNCPOINT, sync, &k.cc, &k.rr);
        klxPolSetIntProp(p, KLPOL_INT_WAIT_WHOLE_GROUP, whole, &k.cc, &k.rr);
        klPolSetWaitTime(p, wait, &k.cc, &k.rr);
        armed = &arm;
        return p;
    }
    void disarm(const char* what) {
        armed = nullptr;
        if (arm.codes.cc != -1 && !(arm.codes == C(0, 0)))
            fault(std::string("the handler's unit end in a ") + what, arm.codes);
    }

    // A send of one message; onList: through the list. The group status of a group's next
    // message follows what this thread sent (the library may have put the group back to
    // where a unit began since; it goes on from there).
    void send(bool onList, bool grouped, bool close = false) {
        int status = 0;
        bool sync;
        bool& in = inGroup[onList];
        if (!grouped) {
            sync = pick(2) == 0;
        } else if (close) {
            status = kLast, sync = true, in = false;
        } else if (!in) {
            status = pick(5) == 0 ? kOnly : kFirst;
            sync = groupSync[onList];
            in = status == kFirst;
        } else {
            sync = groupSync[onList];
            status = pick(3) == 0 ? kLast : kMiddle;
            in = status != kLast;
        }
        std::string text = "w" + std::to_string(id) + "." + std::to_string(made++);
        KLHPOL p = close ? plain : policy(sync, false, 0);
        if (close) {
            arm = Armed();
            Codes k;
            klxPolSetIntProp(p, KLPOL_INT_SYNCPOINT, 1, &k.cc, &k.rr);
        }
        Codes k;
        klMsgSetGroupStatus(out, status, &k.cc, &k.rr);
        long start = ++ticks;
        if (onList)
            klDstSend(list, p, 0, (KLLONG)text.size(), (const unsigned char*)text.data(), out,
                      &k.cc, &k.rr);
        else
            klSndSend(grouped ? groups : singles, p, 0, 0, (KLLONG)text.size(),
                      (const unsigned char*)text.data(), out, &k.cc, &k.rr);
        ++ticks;
        disarm("send");
        note((onList ? "L" : "S") + std::string(sync ? "s " : " ") + text + "/" +
             std::to_string(status) + " from " + std::to_string(start));
        if (!(k == C(0, 0))) return fault("the send of " + text, k);
        if (onList)
            for (int q = 0; q < kQueues; q++) sent.insert({q, text});
        else
            sent.insert({grouped ? 0 : 1, text});
    }

    // The group and number of the message just received: simulated groups carry the group's
    // id as correlation id and the number in the message id's last four bytes.
    void groupOf(Receipt& r) {
        if (r.status == 0) return;
        unsigned char id[24] = {0};
        KLLONG len = 0, seq = 0;
        Codes k;
        if (simulated) {
            klMsgGetCorrelId(in, sizeof id, &len, id, &k.cc, &k.rr);
            r.group = std::string((const char*)id, 16);
            klMsgGetMsgId(in, sizeof id, &len, id, &k.cc, &k.rr);
            r.seq = (id[20] << 24) | (id[21] << 16) | (id[22] << 8) | id[23];
        } else {
            klxMsgGetStringProp(in, KLMSG_STR_GROUP_ID, sizeof id, &len, (char*)id, &k.cc, &k.rr);
            r.group = std::string((const char*)id, 24);
            klxMsgGetIntProp(in, KLMSG_INT_SEQ_NO, &seq, &k.cc, &k.rr);
            r.seq = (int)seq;
        }
    }

    // A receive from one of the receivers; false when it found nothing.
    bool receive(int queue, int syncpoint, bool whole, int wait, bool drain = false) {
        bool sync = syncpoint < 0 ? rcvSync[queue] : syncpoint != 0;
        KLHPOL p = drain ? plain : policy(sync, whole, wait);
        if (drain) {
            arm = Armed();
            Codes k;
            klxPolSetIntProp(p, KLPOL_INT_SYNCPOINT, 0, &k.cc, &k.rr);
            klxPolSetIntProp(p, KLPOL_INT_WAIT_WHOLE_GROUP, 0, &k.cc, &k.rr);
            klPolSetWaitTime(p, 0, &k.cc, &k.rr);
        }
        unsigned char buf[64];
        KLLONG len = 0;
        Codes k;
        Receipt r;
        r.start = ++ticks;
        int ok = klRcvReceive(rcv[queue], p, 0, sizeof buf, &len, buf, in, 0, &k.cc, &k.rr);
        r.end = ++ticks;
        disarm("receive");
        bool nothing = k == C(2, 35);
        if (!ok && !nothing) {
            fault("a receive from " + std::string(kQueueNames[queue]), k);
            return false;
        }
        if (nothing) {
            note("R" + std::to_string(queue) + (sync ? "s" : "") + (whole ? "w" : "") + " -");
            return false;
        }
        if (!(k == C(0, 0)) && !(k == C(1, 64)) && !(k == C(1, 117)))
            fault("a receive from " + std::string(kQueueNames[queue]), k);
        KLLONG status = -1, backouts = -1;
        klMsgGetGroupStatus(in, &status, &k.cc, &k.rr);
        klxMsgGetIntProp(in, KLMSG_INT_BACKOUT_COUNT, &backouts, &k.cc, &k.rr);
        r.text = std::string((const char*)buf, (size_t)len);
        r.queue = queue, r.who = id, r.status = (int)status, r.backouts = (int)backouts;
        groupOf(r);
        receipts.push_back(r);
        note("R" + std::to_string(queue) + (sync ? "s" : "") + (whole ? "w" : "") + " " + r.text +
             "/" + std::to_string(r.status) + " #" + std::to_string(r.seq) + " b" +
             std::to_string(r.backouts) + " from " + std::to_string(r.start));
        return true;
    }

    void browse() {
        int queue = pick(kQueues);
        Codes k;
        unsigned char buf[64];
        KLLONG len = 0;
        KLHPOL p = policy(false, pick(2) == 0, 0);
        klRcvBrowse(rcv[queue], p, pick(2) == 0 ? KLBRW_FIRST : KLBRW_NEXT, sizeof buf, &len, buf,
                    in, 0, &k.cc, &k.rr);
        disarm("browse");
        if (!(k == C(0, 0)) && !(k == C(2, 35))) fault("a browse", k);
    }

    void end(bool commit) {
        Codes k;
        ++ticks;
        (commit ? klSesCommit : klSesRollback)(ses, 0, &k.cc, &k.rr);
        ++ticks;
        note(commit ? "C" : "X");
        if (!(k == C(0, 0))) fault(commit ? "a commit" : "a back-out", k);
    }

    void step() {
        int what = pick(20);
        if (what < 6)
            send(listGroups() && pick(2) == 0, true);
        else if (what < 9)
            send(!listGroups() && pick(2) == 0, false);
        else if (what < 16)
            receive(pick(kQueues), -1, pick(3) == 0, pick(2) == 0 ? 0 : 30);
        else if (what < 17)
            browse();
        else
            end(what < 19);
    }
};

class ModelShare : public ApiTest {
  protected:
    std::vector<Worker> workers;

    void TearDown() override {
        for (Worker& w : workers)
            if (w.ses != 0) klSesDelete(&w.ses, nullptr, nullptr);
        for (int index : kHandled)
            pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.GROUPS", index, nullptr,
                                                                nullptr);
        ApiTest::TearDown();
    }

    // The sessions are opened on this thread: they share its connection and unit of work.
    void start(unsigned seed, bool simulated, bool lists, int threads) {
        for (Worker& w : workers) klSesDelete(&w.ses, nullptr, nullptr);
        workers.assign((size_t)threads, Worker());
        ASSERT_EQ(0, hvqmCtlEmptyStore());
        for (const char* q : kQueueNames) defineQueue(q, false);
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, simulated ? 1 : 3));
        hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, lists);
        for (int i = 0; i < threads; i++) {
            Worker& w = workers[(size_t)i];
            w.id = i;
            w.simulated = simulated;
            w.rnd.seed(seed * 131 + (unsigned)i);
            for (bool& b : w.groupSync) b = w.pick(3) != 0;
            for (bool& b : w.rcvSync) b = w.pick(3) != 0;
            w.ses = newSession(("MODEL" + std::to_string(i)).c_str(), "api/groups.xml");
            Codes k;
            ASSERT_EQ(1, klSesOpen(w.ses, 0, &k.cc, &k.rr)) << k;
            w.groups = klSesCreateSender(w.ses, (char*)"SND.Q1", &k.cc, &k.rr);
            w.singles = klSesCreateSender(w.ses, (char*)"SND.Q2", &k.cc, &k.rr);
            w.list = klSesCreateDistList(w.ses, (char*)"DL.TWO", &k.cc, &k.rr);
            ASSERT_NE(0, w.list) << k;
            std::vector<KLHSRV> services = {w.groups, w.singles};
            for (int q = 0; q < kQueues; q++) {
                w.rcv[q] = klSesCreateReceiver(w.ses, (char*)kPoints[q], &k.cc, &k.rr);
                services.push_back(w.rcv[q]);
                services.push_back(klDstGetSenderHandle(w.list, q, &k.cc, &k.rr));
            }
            for (KLHSRV h : services)
                ASSERT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, simulated, &k.cc, &k.rr)) << k;
            w.plain = klSesCreatePolicy(w.ses, (char*)"MODEL.PLAIN", &k.cc, &k.rr);
            w.handled = klSesCreatePolicy(w.ses, (char*)"POL.GROUPS", &k.cc, &k.rr);
            for (KLHPOL p : {w.plain, w.handled}) {
                ASSERT_NE(0, p);
                ASSERT_EQ(1, klxPolSetIntProp(p, KLPOL_INT_RCV_LEAVE_OPEN, 1, &k.cc, &k.rr)) << k;
                ASSERT_EQ(1, klxPolSetIntProp(p, KLPOL_INT_SND_LEAVE_OPEN, 1, &k.cc, &k.rr)) << k;
            }
            ASSERT_EQ(1, klSndOpen(w.groups, w.plain, &k.cc, &k.rr)) << k;
            ASSERT_EQ(1, klSndOpen(w.singles, w.plain, &k.cc, &k.rr)) << k;
            ASSERT_EQ(1, klDstOpen(w.list, w.plain, &k.cc, &k.rr)) << k;
            for (KLHSRV r : w.rcv) ASSERT_EQ(1, klRcvOpen(r, w.plain, &k.cc, &k.rr)) << k;
            w.out = klSesCreateMessage(w.ses, (char*)"MODEL.OUT", &k.cc, &k.rr);
            w.in = klSesCreateMessage(w.ses, (char*)"MODEL.IN", &k.cc, &k.rr);
        }
        for (int index : kHandled)
            pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.GROUPS", index, atPoint,
                                                                (void*)(intptr_t)index);
    }

    // Every sender closes the group it may be in (a back-out may have put it back in one it
    // had closed), the unit is committed, and the receivers take what they can, in turn,
    // until none takes anything.
    void finish() {
        for (Worker& w : workers) {
            w.send(false, true, true);
            if (w.listGroups()) w.send(true, true, true);
        }
        workers[0].end(true);
        for (bool any = true; any;) {
            any = false;
            for (Worker& w : workers)
                for (int q = 0; q < kQueues; q++)
                    while (w.receive(q, 0, false, 0, true)) any = true;
        }
    }

    std::string logs() {
        std::ostringstream s;
        for (Worker& w : workers) {
            s << "worker " << w.id << ":";
            size_t from = w.log.size() > 60 ? w.log.size() - 60 : 0;
            for (size_t i = from; i < w.log.size(); i++) s << " [" << w.log[i] << "]";
            s << "\n";
        }
        return s.str();
    }

    // Every step of any thread that names one of the messages, in the order the steps ended.
    std::string story(const std::set<std::string>& texts) {
        std::map<long, std::string> lines;
        for (Worker& w : workers)
            for (const std::string& l : w.log)
                for (const std::string& t : texts)
                    if (l.find(" " + t + "/") != std::string::npos) {
                        lines[std::stol(l)] = "worker " + std::to_string(w.id) + ": " + l;
                        break;
                    }
        std::ostringstream s;
        for (auto& l : lines) s << "  " << l.second << "\n";
        return s.str();
    }

    // What the run delivered against the model of what was committed.
    void check() {
        std::vector<Receipt> all;
        std::set<std::pair<int, std::string>> sent;
        for (Worker& w : workers) {
            for (const std::string& f : w.faults) ADD_FAILURE() << f;
            all.insert(all.end(), w.receipts.begin(), w.receipts.end());
            sent.insert(w.sent.begin(), w.sent.end());
        }
        // A message is received once more after each back-out of its receive: the receipts of
        // one message count its back-outs 0, 1, 2 ... and the last one is what was committed.
        std::map<std::pair<int, std::string>, std::vector<const Receipt*>> byMessage;
        for (const Receipt& r : all) byMessage[{r.queue, r.text}].push_back(&r);
        std::map<std::string, std::map<int, const Receipt*>> groups;
        for (auto& m : byMessage) {
            EXPECT_TRUE(sent.count(m.first)) << m.first.second << " was received from "
                                             << kQueueNames[m.first.first] << ", never sent";
            std::vector<int> counts;
            for (const Receipt* r : m.second) counts.push_back(r->backouts);
            std::sort(counts.begin(), counts.end());
            for (size_t i = 0; i < counts.size(); i++)
                EXPECT_EQ((int)i, counts[i])
                    << m.first.second << " from " << kQueueNames[m.first.first] << ": received "
                    << counts.size() << " times";
            const Receipt* last = m.second.front();
            for (const Receipt* r : m.second)
                if (r->backouts > last->backouts) last = r;
            if (last->status == 0) continue;
            std::string key = std::to_string(last->queue) + "/" + last->group;
            EXPECT_EQ(0u, groups[key].count(last->seq))
                << "two messages numbered " << last->seq
                << " in one group: " << groups[key][last->seq]->text << " and " << last->text;
            groups[key][last->seq] = last;
        }
        // Every group committed whole: numbered from 1 on, first and last marked, and taken in
        // order (a later member never taken before an earlier one was asked for).
        for (auto& g : groups) {
            int expect = 1;
            const Receipt* prev = nullptr;
            std::set<std::string> members;
            for (auto& m : g.second) members.insert(m.second->text);
            SCOPED_TRACE("the steps of the group's messages:\n" + story(members));
            for (auto& m : g.second) {
                const Receipt* r = m.second;
                bool lastOne = expect == (int)g.second.size();
                EXPECT_EQ(expect, m.first) << "a member missing before " << r->text;
                int status = expect == 1 ? (lastOne ? kOnly : kFirst) : lastOne ? kLast : kMiddle;
                EXPECT_EQ(status, r->status) << r->text << " in its group";
                if (prev != nullptr) {
                    EXPECT_FALSE(r->end < prev->start)
                        << r->text << " taken before " << prev->text << ", the member before it";
                }
                prev = r;
                expect++;
            }
        }
        for (const char* q : kQueueNames) {
            int32_t total = -1;
            hvqmCtlQueueDepth(kQmgr, q, &total, nullptr);
            EXPECT_EQ(0, total) << "messages left on " << q;
        }
    }

    void run(unsigned seed, bool simulated, bool lists, int threads, int steps) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (simulated ? ", simulated" : ", own groups") +
                     (lists ? ", one-list puts" : ", member by member"));
        start(seed, simulated, lists, threads);
        if (HasFatalFailure()) return;
        std::vector<std::thread> running;
        for (Worker& w : workers)
            running.emplace_back([&w, steps] {
                for (int i = 0; i < steps; i++) w.step();
            });
        for (std::thread& t : running) t.join();
        finish();
        check();
        if (HasFailure()) ADD_FAILURE() << "the last steps of each thread:\n" << logs();
    }
};

TEST_F(ModelShare, ThreadsSharingAUnitOfWorkMatchTheModel) {
    long first = envOr("KLT_MODEL_SEED", 1), runs = envOr("KLT_MODEL_RUNS", 2);
    int steps = (int)envOr("KLT_MODEL_STEPS", 60);
    for (long seed = first; seed < first + runs && !HasFailure(); seed++)
        for (bool simulated : {true, false})
            for (bool lists : {true, false})
                if (!HasFailure()) run((unsigned)seed, simulated, lists, 3, steps);
}

} // namespace modelshare
