/* What processes share of a queue beside its rows (kept in the turn file): the numbers that
   order its messages, a bound of its depth and the version of its attributes. Whatever happens
   to that file or to a process, messages keep their arrival order and numbers never repeat,
   a queue holds its maximum depth exactly, and a change of a queue made by another process
   applies to the next call. */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "hvqm_fixture.h"

namespace {

class HvqmShare : public HvqmTest {
  public:
    std::string turnFile() const { return dir + "/" + HVQM_STORE_FILE + ".turn"; }

    /* Changes the turn file's words in place, as another process (or a crash) would. */
    void patchTurns(const std::function<void(TurnWords&)>& f) const {
        int fd = ::open(turnFile().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        void* map = mmap(nullptr, kTurnFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(MAP_FAILED, map);
        f(*(TurnWords*)map);
        munmap(map, kTurnFileSize);
    }

  protected:
    /* Every message of the queue, taken in order, with the token (the store's order) of each. */
    static std::vector<std::string> takeAll(HCONN hc, HOBJ in, std::vector<int64_t>* tokens) {
        std::vector<std::string> got;
        for (;;) {
            HVMD md = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Version = HVGMO_VERSION_3;
            gmo.Options = HVGMO_NO_SYNCPOINT;
            char buf[64];
            int32_t len = 0;
            Rc r;
            HVGET(hc, in, &md, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
            if (!(r == OK())) break;
            got.emplace_back(buf, len);
            int64_t token;
            memcpy(&token, gmo.MsgToken, sizeof token);
            tokens->push_back(token);
        }
        return got;
    }

    /* The helper's next answer, past what the queue manager says on its error output. */
    static std::string answer(Child& c) {
        std::string l = c.line();
        while (l.rfind("hvqm: ", 0) == 0) l = c.line();
        return l;
    }

    static int32_t depthOf(const char* queue) {
        int32_t total = -1;
        hvqmCtlQueueDepth(nullptr, queue, &total, nullptr);
        return total;
    }
};

/* Processes putting at once to a queue with a small maximum: together they place exactly that
   many, and after one is taken exactly one more. */
TEST_F(HvqmShare, QueueFullHoldsAcrossProcesses) {
    const int kMax = 40, kProcs = 3;
    defineQ("Q1", [](HVQMQATTRS& a) { a.maxDepth = 40; });
    std::vector<Child*> kids;
    for (int i = 0; i < kProcs; i++) kids.push_back(new Child({"hold"}));
    for (Child* k : kids) ASSERT_EQ("ready", k->line());
    int placed = 0, refused = 0;
    for (int round = 0; round < kMax; round++) {
        for (Child* k : kids) k->send("put m");
        for (Child* k : kids) {
            std::string l = k->line();
            if (l.rfind("put ", 0) == 0)
                placed++;
            else if (l == "rc " + std::to_string(HVRC_Q_FULL))
                refused++;
            else
                ADD_FAILURE() << l;
        }
    }
    EXPECT_EQ(kMax, placed);
    EXPECT_EQ(kProcs * kMax - kMax, refused);
    EXPECT_EQ(kMax, depthOf("Q1"));
    HCONN hc = connect();
    HOBJ q = openOk(hc, "Q1", HVOO_INPUT_SHARED | HVOO_OUTPUT);
    EXPECT_EQ(OK(), get(hc, q, nullptr));
    kids[0]->send("put again");
    EXPECT_EQ(0u, kids[0]->line().rfind("put ", 0));
    kids[1]->send("put again");
    EXPECT_EQ("rc " + std::to_string(HVRC_Q_FULL), kids[1]->line());
    disconnect(hc);
    /* the last made first: the earlier ones' input pipes are open in the later ones too */
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) delete *k;
}

/* The lowering of a full queue's depth bound by a get that comes only after a put has
   counted the queue (the get's process stopped between its commit and the lowering, or works
   without turns) does not take the bound below the messages: the queue keeps its maximum. */
TEST_F(HvqmShare, ALateLoweringLeavesTheCountedBoundOfAFullQueue) {
    const int kMax = 5;
    defineQ("Q1", [](HVQMQATTRS& a) { a.maxDepth = kMax; });
    HCONN hc = connect();
    HOBJ q = openOk(hc, "Q1", HVOO_INPUT_SHARED | HVOO_OUTPUT);
    for (int i = 0; i < kMax; i++) ASSERT_EQ(OK(), put(hc, q, "m"));
    ASSERT_EQ(R(HVCC_FAILED, HVRC_Q_FULL), put(hc, q, "over"));
    ASSERT_EQ(0, hvqmCtlHoldQueueStates(1));
    ASSERT_EQ(OK(), get(hc, q, nullptr));
    ASSERT_EQ(OK(), put(hc, q, "counted"));
    ASSERT_EQ(0, hvqmCtlHoldQueueStates(0));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_FULL), put(hc, q, "past the maximum"));
    EXPECT_EQ(kMax, depthOf("Q1"));
    disconnect(hc);
}

struct Loss {
    const char* what;
    std::function<void(const HvqmShare&)> apply;
};

/* A process puts, another puts, the queues' shared state is lost or spoilt in one of the ways
   below, and both put again: the messages come in the order they were put, with tokens that
   ascend, and no put fails. */
TEST_F(HvqmShare, NumbersKeepArrivalOrderWhenTheSharedStateIsLost) {
    auto q1 = [](TurnWords& w, const std::function<void(TurnQueue&)>& f) {
        for (TurnQueue& q : w.queues)
            if (q.qid != 0) f(q);
    };
    const Loss kLosses[] = {
        {"turn file removed", [](const HvqmShare& t) { unlink(t.turnFile().c_str()); }},
        {"turn file damaged",
         [](const HvqmShare& t) { t.patchTurns([](TurnWords& w) { w.magic ^= 1; }); }},
        {"machine restarted",
         [](const HvqmShare& t) { t.patchTurns([](TurnWords& w) { w.boot ^= 1; }); }},
        {"another store's states",
         [](const HvqmShare& t) { t.patchTurns([](TurnWords& w) { w.store ^= 1; }); }},
        {"queue states emptied",
         [](const HvqmShare& t) {
             t.patchTurns([](TurnWords& w) { memset(w.queues, 0, sizeof w.queues); });
         }},
        {"a queue's next number set back",
         [q1](const HvqmShare& t) {
             t.patchTurns([q1](TurnWords& w) {
                 q1(w, [](TurnQueue& q) {
                     q.next = 1;
                     q.reserved = (int64_t)1 << 30;
                 });
             });
         }},
        {"a queue's next number negative",
         [q1](const HvqmShare& t) {
             t.patchTurns([q1](TurnWords& w) { q1(w, [](TurnQueue& q) { q.next = -1000; }); });
         }},
        {"a queue's numbers at their end (a full queue by its numbers)",
         [q1](const HvqmShare& t) {
             t.patchTurns([q1](TurnWords& w) {
                 q1(w, [](TurnQueue& q) {
                     q.next = ((int64_t)1 << 39) - 2;
                     q.reserved = ((int64_t)1 << 39) - 1;
                 });
             });
         }},
    };
    for (const Loss& loss : kLosses) {
        SCOPED_TRACE(loss.what);
        defineQ("Q1");
        HCONN hc = connect();
        HOBJ q = openOk(hc, "Q1", HVOO_INPUT_SHARED | HVOO_OUTPUT);
        Child other({"hold"});
        ASSERT_EQ("ready", other.line());
        ASSERT_EQ(OK(), put(hc, q, "a1"));
        other.send("put b1");
        ASSERT_EQ(0u, answer(other).rfind("put ", 0));
        ASSERT_EQ(OK(), put(hc, q, "a2"));
        loss.apply(*this);
        /* a process that comes afterwards finds what is left */
        EXPECT_EQ("", hvqmInChild([] {
                      disconnect(connect());
                      return std::string();
                  }));
        other.send("put b2");
        ASSERT_EQ(0u, answer(other).rfind("put ", 0));
        ASSERT_EQ(OK(), put(hc, q, "a3"));
        other.send("put b3");
        ASSERT_EQ(0u, answer(other).rfind("put ", 0));
        std::vector<int64_t> tokens;
        EXPECT_EQ((std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3"}),
                  takeAll(hc, q, &tokens));
        for (size_t i = 1; i < tokens.size(); i++) EXPECT_LT(tokens[i - 1], tokens[i]) << i;
        disconnect(hc);
        other.wait();
        ASSERT_EQ(0, hvqmCtlDeleteQueue(nullptr, "Q1"));
    }
}

struct AttrChange {
    const char* what;
    void (*change)(HVQMQATTRS&);
    Rc put, get;
};

/* A queue's attributes changed by another process, while this one holds the queue open and has
   used it: its next put and get follow them. */
TEST_F(HvqmShare, AttributesChangedByAnotherProcessApplyAtOnce) {
    const AttrChange kChanges[] = {
        {"puts inhibited", [](HVQMQATTRS& a) { a.inhibitPut = 1; },
         R(HVCC_FAILED, HVRC_PUT_INHIBITED), OK()},
        {"gets inhibited", [](HVQMQATTRS& a) { a.inhibitGet = 1; }, OK(),
         R(HVCC_FAILED, HVRC_GET_INHIBITED)},
        {"maximum depth at the depth", [](HVQMQATTRS& a) { a.maxDepth = 2; },
         R(HVCC_FAILED, HVRC_Q_FULL), OK()},
        {"messages limited in length", [](HVQMQATTRS& a) { a.maxMsgLength = 1; },
         R(HVCC_FAILED, HVRC_MSG_TOO_BIG_FOR_Q), OK()},
    };
    for (const AttrChange& c : kChanges) {
        SCOPED_TRACE(c.what);
        defineQ("Q1");
        HCONN hc = connect();
        HOBJ q = openOk(hc, "Q1", HVOO_INPUT_SHARED | HVOO_OUTPUT);
        ASSERT_EQ(OK(), put(hc, q, "m1"));
        ASSERT_EQ(OK(), put(hc, q, "m2"));
        EXPECT_EQ(
            "", hvqmInChild([&c] {
                HVQMQATTRS a;
                hvqmCtlDefaultAttrs(&a);
                c.change(a);
                return std::string(hvqmCtlDefineQueue(nullptr, "Q1", &a, 1) == 0 ? "" : "define");
            }));
        EXPECT_EQ(c.put, put(hc, q, "m3"));
        EXPECT_EQ(c.get, get(hc, q, nullptr));
        EXPECT_EQ(
            "", hvqmInChild([] {
                HVQMQATTRS a;
                hvqmCtlDefaultAttrs(&a);
                return std::string(hvqmCtlDefineQueue(nullptr, "Q1", &a, 1) == 0 ? "" : "define");
            }));
        EXPECT_EQ(OK(), put(hc, q, "m4"));
        disconnect(hc);
        ASSERT_EQ(0, hvqmCtlDeleteQueue(nullptr, "Q1"));
    }
}

/* A process killed at each write of its puts in turn (inside a transaction that raised the
   queue's depth bound, or between its commit and what follows): the queue then still takes
   exactly up to its maximum, and its depth is its messages. */
TEST_F(HvqmShare, ProcessKilledWhilePuttingLeavesTheMaximumDepthExact) {
    const int kMax = 12;
    defineQ("Q1", [](HVQMQATTRS& a) { a.maxDepth = 12; });
    for (int nth = 1; nth <= 6; nth++) {
        SCOPED_TRACE("killed at write " + std::to_string(nth));
        pid_t pid = fork();
        if (pid == 0) {
            HCONN hc = 0;
            Rc r;
            HVCONN((char*)"", &hc, &r.cc, &r.rc);
            HOBJ q = openOk(hc, "Q1", HVOO_OUTPUT);
            hvqmCtlStoreKillAt(nth);
            for (int i = 0; i < 4; i++) put(hc, q, "k");
            _exit(0);
        }
        ASSERT_NE(-1, hvqmReap(pid));
    }
    int32_t before = depthOf("Q1");
    HCONN hc = connect();
    HOBJ q = openOk(hc, "Q1", HVOO_OUTPUT);
    int placed = 0;
    while (placed <= kMax && put(hc, q, "f") == OK()) placed++;
    EXPECT_EQ(kMax, before + placed) << before;
    EXPECT_EQ(kMax, depthOf("Q1"));
    disconnect(hc);
}

/* More queues in use than the turn file keeps states of: the queues without one work from the
   store alone, with the same order, numbers and maximum depth, beside those with one. */
TEST_F(HvqmShare, MoreQueuesThanSharedStatesKeepOrderAndMaximum) {
    const int kQueues = 72;
    auto name = [](int i) { return "MQ" + std::to_string(i); };
    for (int i = 0; i < kQueues; i++) defineQ(name(i), [](HVQMQATTRS& a) { a.maxDepth = 3; });
    HCONN hc = connect();
    std::vector<HOBJ> qs;
    for (int i = 0; i < kQueues; i++)
        qs.push_back(openOk(hc, name(i), HVOO_INPUT_SHARED | HVOO_OUTPUT));
    for (int i = 0; i < kQueues; i++) ASSERT_EQ(OK(), put(hc, qs[i], "p1"));
    EXPECT_EQ("", hvqmInChild([&] {
                  HCONN c = 0;
                  Rc r;
                  HVCONN((char*)"", &c, &r.cc, &r.rc);
                  std::string err;
                  for (int i = 0; i < kQueues && err.empty(); i++) {
                      HOBJ o = 0;
                      open(c, name(i), HVOO_OUTPUT, &o);
                      if (!(put(c, o, "c1") == OK())) err = "put to " + name(i);
                  }
                  HVDISC(&c, &r.cc, &r.rc);
                  return err;
              }));
    for (int i = 0; i < kQueues; i++) {
        SCOPED_TRACE(name(i));
        ASSERT_EQ(OK(), put(hc, qs[i], "p2"));
        EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_FULL), put(hc, qs[i], "p3"));
        EXPECT_EQ(3, depthOf(name(i).c_str()));
        std::vector<int64_t> tokens;
        EXPECT_EQ((std::vector<std::string>{"p1", "c1", "p2"}), takeAll(hc, qs[i], &tokens));
    }
    disconnect(hc);
}

} // namespace
