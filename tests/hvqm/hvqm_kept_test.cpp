/* The broker's messages kept for want of room: however room comes on the subscriber's queue,
   a subscriber waiting there receives them, and a process that ends (killed at any write of
   the store) after work that makes room or puts a command, before the broker run it calls
   for, leaves none of them, and no command, waiting for an unrelated call. Commands are RFH
   publications built here. */
#include <thread>

#include "hvqm_fixture.h"
#include "hvqm_rfh.h"

class HvqmKept : public HvqmTest {
  protected:
    /* What follows the header of a copy: the publication's own data. */
    static std::string payload(const std::string& copy) {
        int32_t len = 0;
        if (copy.size() >= 12) memcpy(&len, &copy[8], 4);
        return len > 0 && (size_t)len <= copy.size() ? copy.substr(len) : copy;
    }
    /* The publications a subscriber receives from SUB.Q, in order, each get waiting up to
       waitMs, until `last` came or a get found none: their data, blank-separated. */
    static std::string receiveUntil(HCONN hc, const std::string& last, int32_t waitMs) {
        HOBJ q = 0;
        if (!(open(hc, "SUB.Q", HVOO_INPUT_SHARED, &q) == OK())) return "open failed";
        std::string got, d, p;
        while (p != last && get(hc, q, &d, nullptr, HVGMO_NO_SYNCPOINT, waitMs) == OK())
            got += (got.empty() ? "" : " ") + (p = payload(d));
        close(hc, &q);
        return got;
    }

    HCONN hc = 0;
    std::string store; /* the directory of the store in use */
    void TearDown() override {
        if (hc) disconnect(hc);
    }
    /* A store of its own in a directory below the test's: BROKER.IN read by the broker, the
       subscriber's queue SUB.Q (maximum depth 1; put inhibited when asked) subscribed to
       topic t, and a dead-letter queue that refuses everything, so that what SUB.Q does not
       take is kept. Leaves this thread connected (hc). */
    void freshStore(const std::string& name, bool inhibited = false) {
        if (hc) disconnect(hc);
        hc = 0;
        store = dir + "/" + name;
        mkdir(store.c_str(), 0700);
        setenv(HVQM_DATA_PATH_ENV, store.c_str(), 1);
        defineQ("BROKER.IN");
        ASSERT_EQ(0, hvqmCtlBrokerQueue(nullptr, "BROKER.IN", 1));
        defineQ(HVQM_DEFAULT_DLQ, [](HVQMQATTRS& a) { a.inhibitPut = 1; });
        defineSub(inhibited);
        hc = connect();
        EXPECT_EQ(OK(), publish(hc, "HVPSCommand RegSub HVPSTopic t HVPSQName SUB.Q", ""));
    }
    static void defineSub(bool inhibited = false) {
        defineQ("SUB.Q", inhibited ? [](HVQMQATTRS& a) {
            a.maxDepth = 1;
            a.inhibitPut = 1;
        } : [](HVQMQATTRS& a) { a.maxDepth = 1; });
    }
    /* A command put to BROKER.IN (a publication on topic t, unless `command` says other). */
    static Rc publish(HCONN c, const std::string& command, const std::string& data,
                      int32_t pmoOpts = HVPMO_NO_SYNCPOINT, int32_t expiry = HVEI_UNLIMITED) {
        HOBJ q = 0;
        Rc r = open(c, "BROKER.IN", HVOO_OUTPUT, &q);
        if (!(r == OK())) return r;
        HVMD md = HVMD_DEFAULT;
        memcpy(md.Format, HVFMT_RF_HEADER, 8);
        md.CodedCharSetId = 1208;
        md.Expiry = expiry;
        r = put(c, q, hvqmRfh(command) + data, &md, pmoOpts);
        close(c, &q);
        return r;
    }
    static Rc publish(HCONN c, const std::string& data, int32_t pmoOpts = HVPMO_NO_SYNCPOINT,
                      int32_t expiry = HVEI_UNLIMITED) {
        return publish(c, "HVPSCommand Publish HVPSTopic t", data, pmoOpts, expiry);
    }
    static int32_t available(const char* queue) {
        int32_t n = -1;
        hvqmCtlQueueDepth(nullptr, queue, nullptr, &n);
        return n;
    }
};

/* SUB.Q holds P1 and keeps P2 (put inhibited: keeps both); then room comes in each of three
   ways while a subscriber waits on the empty queue, and with no other broker command the
   subscriber receives what was kept, in order. P1 expires: the waiting get itself removes it.
   Put allowed again by another connection (HVSET). P1 taken under syncpoint by another
   connection, whose disconnect commits the take. */
TEST_F(HvqmKept, AWaitingSubscriberReceivesWhatWasKeptHoweverRoomComes) {
    struct Way {
        const char* what;
        bool inhibited;
        int32_t expiry;                     /* of P1, tenths of a second */
        std::function<void(HCONN&)> before; /* before the subscriber waits */
        std::function<void(HCONN&)> room;   /* while it waits */
        std::string received;
    } ways[] = {
        {"a copy expires", false, 3,
         [](HCONN&) {
             for (int64_t until = hvqmMonoMs() + 20000;
                  available("SUB.Q") != 0 && hvqmMonoMs() < until;)
                 usleep(20000);
         },
         nullptr, "P2"},
        {"put allowed again", true, HVEI_UNLIMITED, nullptr,
         [](HCONN& hc) {
             HOBJ q = openOk(hc, "SUB.Q", HVOO_SET);
             int32_t sel = HVIA_INHIBIT_PUT, allowed = HVQA_PUT_ALLOWED;
             Rc r;
             HVSET(hc, q, 1, &sel, 1, &allowed, 0, nullptr, &r.cc, &r.rc);
             EXPECT_EQ(OK(), r);
             close(hc, &q);
         },
         "P1 P2"},
        {"a take committed by a disconnect", false, HVEI_UNLIMITED,
         [](HCONN& hc) {
             HOBJ q = openOk(hc, "SUB.Q", HVOO_INPUT_SHARED);
             std::string d;
             EXPECT_EQ(OK(), get(hc, q, &d, nullptr, HVGMO_SYNCPOINT));
             EXPECT_EQ("P1", payload(d));
         },
         [](HCONN& hc) {
             disconnect(hc);
             hc = 0;
         },
         "P2"},
    };
    int n = 0;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        freshStore("way" + std::to_string(n++), w.inhibited);
        hvqmStderrOf([&] {
            EXPECT_EQ(OK(), publish(hc, "P1", HVPMO_NO_SYNCPOINT, w.expiry));
            EXPECT_EQ(OK(), publish(hc, "P2"));
        });
        if (w.before) w.before(hc);
        std::string got;
        int64_t roomAt = 0, receivedAt = 0;
        std::thread subscriber([&] {
            HCONN c = connect();
            got = receiveUntil(c, "P2", 20000);
            receivedAt = hvqmMonoMs();
            disconnect(c);
        });
        if (w.room) {
            EXPECT_TRUE(hvqmUntilAGetSleeps(store));
            roomAt = hvqmMonoMs();
            w.room(hc);
        }
        subscriber.join();
        EXPECT_EQ(w.received, got);
        if (w.room && got == w.received)
            std::cout << "[ FIGURES  ] " << w.what << ": received " << receivedAt - roomAt
                      << " ms after the room came" << std::endl;
    }
}

/* Work that makes room on SUB.Q or makes a command visible, done by another process that
   ends before the broker run its work calls for: a subscriber that then waits on SUB.Q
   receives every copy, in order, each once, although nothing else runs the broker. Room: a
   get; the commit of a get under syncpoint; the define of SUB.Q, for which the copies were
   kept while it was not defined. Commands: a publisher's put; a disconnect that commits a
   publication put under syncpoint. SUB.Q holds P0 and keeps P1 to P5 or (commands) receives
   P1 from the work and P2, put by this process with its broker switched off. The process
   ends right after its commit (its broker switched off), and this process's get, waiting
   since before, finds the run due. For a commit and a put the process is also killed at
   each write of the store in turn, until it completes, and this process connects anew:
   its connect finds the run due, and the subscriber receives the copies as if the work
   was done or as if it was not, and once done at some write, done at every later one. */
TEST_F(HvqmKept, ProcessEndingBeforeItsBrokerRunLeavesNothingWaiting) {
    enum Before { kKept, kKeptUndefined, kCommands };
    struct Op {
        const char* what;
        Before before;
        bool killed;                        /* also killed at each write */
        std::function<void(HCONN)> prepare; /* in the other process, before its work */
        std::function<void(HCONN)> work;
        std::string notDone, done; /* what the subscriber receives */
    };
    const std::string all = "P0 P1 P2 P3 P4 P5", rest = "P1 P2 P3 P4 P5";
    auto take = [](HCONN c, int32_t opts) {
        HOBJ q = 0;
        open(c, "SUB.Q", HVOO_INPUT_SHARED, &q);
        get(c, q, nullptr, nullptr, opts);
    };
    const Op ops[] = {
        {"a get", kKept, false, nullptr, [&](HCONN c) { take(c, HVGMO_NO_SYNCPOINT); }, all, rest},
        {"the commit of a get", kKept, true, [&](HCONN c) { take(c, HVGMO_SYNCPOINT); },
         [](HCONN c) {
             Rc r;
             HVCMIT(c, &r.cc, &r.rc);
         },
         all, rest},
        {"the define of the queue", kKeptUndefined, false, nullptr, [](HCONN) { defineSub(); }, all,
         all},
        {"a publisher's put", kCommands, true, nullptr, [](HCONN c) { publish(c, "P1"); }, "P2",
         "P1 P2"},
        {"a disconnect that commits a put", kCommands, false,
         [](HCONN c) { publish(c, "P1", HVPMO_SYNCPOINT); },
         [](HCONN c) {
             Rc r;
             HVDISC(&c, &r.cc, &r.rc);
         },
         "P2", "P1 P2"},
    };
    int stores = 0;
    /* The work killed at write nth, or (0) done with the broker switched off; what the
       subscriber then receives; `completed` when the work was not killed. */
    auto once = [&](const Op& op, int nth, bool& completed) -> std::string {
        bool commands = op.before == kCommands;
        freshStore("work" + std::to_string(stores++));
        if (op.before == kKeptUndefined) {
            EXPECT_EQ(0, hvqmCtlDeleteQueue(nullptr, "SUB.Q"));
        }
        hvqmStderrOf([&] {
            for (int i = 0; !commands && i <= 5; i++)
                EXPECT_EQ(OK(), publish(hc, "P" + std::to_string(i)));
        });
        pid_t pid = fork();
        if (pid == 0) {
            HCONN c = 0;
            Rc r;
            HVCONN((char*)"", &c, &r.cc, &r.rc);
            hvqmCtlSetFeature(HVQM_FEATURE_BROKER, nth > 0);
            if (op.prepare) op.prepare(c);
            hvqmCtlStoreKillAt(nth);
            op.work(c);
            _exit(0);
        }
        int status = hvqmReap(pid);
        completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!completed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        int32_t depth = 0;
        if (hvqmCtlQueueDepth(nullptr, "SUB.Q", &depth, nullptr) == HVRC_UNKNOWN_OBJECT_NAME)
            defineSub(); /* killed before the define committed */
        if (commands) {
            EXPECT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_BROKER, 0));
            hvqmStderrOf([&] { EXPECT_EQ(OK(), publish(hc, "P2")); });
            EXPECT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_BROKER, 1));
        }
        if (nth > 0) {
            disconnect(hc);
            hc = connect();
        }
        return receiveUntil(hc, commands ? "P2" : "P5", 20000);
    };
    for (const Op& op : ops) {
        bool completed = false, doneBefore = false;
        SCOPED_TRACE(op.what);
        EXPECT_EQ(op.done, once(op, 0, completed)) << "ended right after its commit";
        EXPECT_TRUE(completed);
        completed = !op.killed;
        for (int nth = 1; !completed && nth <= 80; nth++) {
            SCOPED_TRACE("killed at write " + std::to_string(nth));
            std::string got = once(op, nth, completed);
            if (doneBefore)
                EXPECT_EQ(op.done, got);
            else
                EXPECT_TRUE(got == op.notDone || got == op.done) << got;
            doneBefore = doneBefore || got == op.done;
        }
        EXPECT_TRUE(completed) << "never completed";
    }
}
