// Named objects of a session: creation, lookup and deletion, one table over every family.
#include "obj_doubles.h"
#include "ses_fixture.h"

using namespace sestest;

namespace {

typedef int32_t (*CreateFn)(KLHSES, char*, KLLONG*, KLLONG*);
typedef int (*DeleteFn)(KLHSES, int32_t*, KLLONG*, KLLONG*);

struct Family {
    const char* label;
    CreateFn create;
    CreateFn get;
    DeleteFn del;
    const char* defaultName;
    KLLONG invalidReason, notFoundReason, notUniqueReason;
    int synonym;                    // 0: none
    const char* systemName;         // the session's default of this family
    KLLONG reposReason;             // creation under an undefined name with a repository
};

const Family families[] = {
    {"policy", klSesCreatePolicy, klSesGetPolicyHandle, klSesDeletePolicy, "KLT.SYSTEM.POLICY",
     7, 20, 26, KLH_DEFAULT_POLICY, "SYSTEM.DEFAULT.POLICY", 405},
    {"message", klSesCreateMessage, klSesGetMessageHandle, klSesDeleteMessage,
     "DEFAULT.MESSAGE.NAME", 8, 19, 25, KLH_DEFAULT_SEND_MESSAGE, "SYSTEM.DEFAULT.SEND.MESSAGE", 0},
    {"sender", klSesCreateSender, klSesGetSenderHandle, klSesDeleteSender, "KLT.SYSTEM.SENDER", 3,
     18, 21, KLH_DEFAULT_SENDER, "SYSTEM.DEFAULT.SENDER", 406},
    {"receiver", klSesCreateReceiver, klSesGetReceiverHandle, klSesDeleteReceiver,
     "KLT.SYSTEM.RECEIVER", 4, 18, 22, KLH_DEFAULT_RECEIVER, "SYSTEM.DEFAULT.RECEIVER", 407},
    {"distlist", klSesCreateDistList, klSesGetDistListHandle, klSesDeleteDistList,
     "DEFAULT.DISTRIBUTION.LIST.NAME", 10, 18, 27, 0, nullptr, 408},
    {"publisher", klSesCreatePublisher, klSesGetPublisherHandle, klSesDeletePublisher,
     "KLT.SYSTEM.PUBLISHER", 5, 18, 23, KLH_DEFAULT_PUBLISHER, "SYSTEM.DEFAULT.PUBLISHER", 409},
    {"subscriber", klSesCreateSubscriber, klSesGetSubscriberHandle, klSesDeleteSubscriber,
     "KLT.SYSTEM.SUBSCRIBER", 6, 18, 24, KLH_DEFAULT_SUBSCRIBER, "SYSTEM.DEFAULT.SUBSCRIBER", 410},
};

char* str(const std::string& s) { return const_cast<char*>(s.c_str()); }

class SesObjects : public ::testing::Test {
protected:
    void SetUp() override {
        dataDir();
        ses = newSession();
        other = newSession("OTHER");
    }
    void TearDown() override {
        KLLONG cc, rr;
        klSesDelete(&ses, &cc, &rr);
        klSesDelete(&other, &cc, &rr);
    }
    int32_t create(const Family& f, const char* name, KLLONG expectCc = 0) {
        KLLONG cc = -1, rr = -1;
        int32_t h = f.create(ses, const_cast<char*>(name), &cc, &rr);
        EXPECT_EQ(expectCc, cc) << f.label << " [" << (name ? name : "NULL") << "] " << rr;
        return h;
    }
    KLLONG lookup(const Family& f, const char* name, int32_t* h) {
        KLLONG cc = -1, rr = -1;
        *h = f.get(ses, const_cast<char*>(name), &cc, &rr);
        return rr;
    }
    KLLONG del(const Family& f, int32_t* h, KLHSES in = 0) {
        KLLONG cc = -1, rr = -1;
        int ok = f.del(in ? in : ses, h, &cc, &rr);
        EXPECT_EQ(ok, cc != 2);
        return rr;
    }
    KLHSES ses = 0, other = 0;
};

TEST_F(SesObjects, BlankNamesTakeTheDefaultAndDuplicatesAreNotUnique) {
    for (const auto& f : families) {
        int32_t h1 = create(f, nullptr), h2 = create(f, "  "), found = -5;
        ASSERT_NE(0, h1) << f.label;
        ASSERT_NE(0, h2) << f.label;
        EXPECT_NE(h1, h2);
        EXPECT_EQ(f.notUniqueReason, lookup(f, f.defaultName, &found)) << f.label;
        EXPECT_EQ(0, found);
        EXPECT_EQ(0, del(f, &h1));
        EXPECT_EQ(-1, h1);
        EXPECT_EQ(0, lookup(f, f.defaultName, &found)) << f.label;
        EXPECT_EQ(h2, found);
        int32_t h3 = create(f, "");
        EXPECT_EQ(0, del(f, &h2));
        EXPECT_EQ(0, del(f, &h3));
        EXPECT_EQ(f.notFoundReason, lookup(f, f.defaultName, &found)) << f.label;
    }
}

TEST_F(SesObjects, NameRules) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {std::string(256, 'N'), true}, {std::string(257, 'N'), false}, {"SYSTEM.X", false},
        {"SYSTEM.", false},            {"system.x", true},              {"SYSTEMX", true},
        {"A B", false},                {" AB", false},                  {"A*", false},
        {"A-B", false},                {"AB  ", true},                  {"KLT.SYSTEM.X", true},
        {"a/b%c_d.9", true},
    };
    for (const auto& f : families) {
        for (const auto& c : cases) {
            int32_t h = create(f, c.name.c_str(), c.ok ? 0 : 2), found = -5;
            EXPECT_EQ(c.ok, h != 0) << f.label << " [" << c.name << "]";
            if (!c.ok) {
                KLLONG cc, rr;
                f.create(ses, str(c.name), &cc, &rr);
                EXPECT_EQ(f.invalidReason, rr) << f.label << " [" << c.name << "]";
                continue;
            }
            EXPECT_EQ(0, lookup(f, c.name.c_str(), &found)) << f.label << " [" << c.name << "]";
            EXPECT_EQ(h, found);
            EXPECT_EQ(0, del(f, &h));
        }
    }
}

TEST_F(SesObjects, LookupIsExact) {
    for (const auto& f : families) {
        int32_t found = -5;
        EXPECT_EQ(f.invalidReason, lookup(f, nullptr, &found)) << f.label;
        EXPECT_EQ(f.notFoundReason, lookup(f, "", &found)) << f.label;
        EXPECT_EQ(f.notFoundReason, lookup(f, std::string(300, 'L').c_str(), &found));
        int32_t h = create(f, "Name.A ");
        EXPECT_EQ(f.notFoundReason, lookup(f, "Name.A", &found)) << f.label;
        EXPECT_EQ(f.notFoundReason, lookup(f, "name.A ", &found)) << f.label;
        EXPECT_EQ(0, lookup(f, "Name.A ", &found)) << f.label;
        EXPECT_EQ(h, found);
        del(f, &h);
        if (f.synonym == 0) continue;
        // The system default is found by name under its real handle.
        EXPECT_EQ(0, lookup(f, f.systemName, &found)) << f.label;
        KLERRCODE st;
        EXPECT_EQ(klTzSesRemapHandle(ses, f.synonym, &st), found);
        EXPECT_GT(found, 0);
    }
    int32_t found;
    EXPECT_EQ(18, lookup(families[3], "SYSTEM.DEFAULT.SUBSCRIBER.RECEIVER", &found));
}

TEST_F(SesObjects, DeleteFindsOnlyItsOwnTable) {
    const Family& sender = families[2];
    const Family& receiver = families[3];
    int32_t rcv = create(receiver, "R"), snd = create(sender, "S");
    for (const auto& f : families) {
        int32_t mine = create(f, "MINE"), keep;
        KLLONG cc, rr;
        int32_t foreign = f.create(other, str("THEIRS"), &cc, &rr);
        ASSERT_NE(0, foreign);
        int32_t values[] = {f.synonym ? f.synonym : -2, -1, -11, foreign, &f == &receiver ? snd : rcv};
        for (int32_t v : values) {
            keep = v;
            EXPECT_EQ(f.notFoundReason, del(f, &keep)) << f.label << " " << v;
            EXPECT_EQ(v, keep);
        }
        keep = 0;
        // 0 is the open policy of a session that was never opened: the delete keeps it.
        EXPECT_EQ(&f == &families[0] ? 0 : f.notFoundReason, del(f, &keep)) << f.label;
        EXPECT_EQ(0, del(f, &foreign, other));   // still alive in its own session
        EXPECT_EQ(0, del(f, &mine));
        EXPECT_EQ(-1, mine);
        EXPECT_EQ(f.notFoundReason, del(f, &mine));   // twice
        EXPECT_EQ(-1, mine);
    }
    int32_t found;
    EXPECT_EQ(0, lookup(receiver, "R", &found));   // never touched by the sender deletes
    EXPECT_EQ(rcv, found);
}

// A default deleted by its real handle leaves no synonym on a handle that the next object
// of its type would receive.
TEST_F(SesObjects, DefaultDeletedByRealHandleLosesItsSynonym) {
    for (const auto& f : families) {
        if (f.synonym == 0) continue;
        int32_t real, found;
        ASSERT_EQ(0, lookup(f, f.systemName, &real));
        int32_t copy = real;
        EXPECT_EQ(0, del(f, &copy)) << f.label;
        EXPECT_EQ(f.notFoundReason, lookup(f, f.systemName, &found));
        KLERRCODE st;
        EXPECT_EQ(-1, klTzSesRemapHandle(ses, f.synonym, &st)) << f.label;
        int32_t next = create(f, "NEXT");
        EXPECT_EQ(real, next) << f.label;   // the freed handle value is reused
        EXPECT_EQ(-1, klTzSesRemapHandle(ses, f.synonym, &st));
    }
}

TEST_F(SesObjects, BadSessionHandle) {
    KLHSES dead = newSession("DEAD");
    KLLONG cc, rr;
    klSesDelete(&dead, &cc, &rr);
    for (const auto& f : families) {
        for (KLHSES h : {0, -1, KL_HANDLE(KL_HTYPE_POLICY, 1), dead}) {
            cc = rr = -1;
            EXPECT_EQ(0, f.create(h, str("X"), &cc, &rr));
            EXPECT_EQ(14, rr);
            EXPECT_EQ(0, f.get(h, str("X"), &cc, &rr));
            EXPECT_EQ(14, rr);
            int32_t v = 5;
            EXPECT_FALSE(f.del(h, &v, &cc, &rr));
            EXPECT_EQ(14, rr);
            EXPECT_EQ(5, v);
        }
        // NULL out-pointers still create; a NULL handle pointer is not found.
        int32_t h = f.create(ses, str("QUIET"), nullptr, nullptr);
        EXPECT_NE(0, h) << f.label;
        EXPECT_FALSE(f.del(ses, nullptr, &cc, &rr)) << f.label;
        EXPECT_EQ(f.notFoundReason, rr);
    }
}

TEST_F(SesObjects, SubscriberOwnsItsReceiver) {
    std::string name(256, 'S');
    KLLONG cc, rr;
    int32_t sub = klSesCreateSubscriber(ses, str(name), &cc, &rr);
    ASSERT_NE(0, sub);
    int ids[] = {107}, values[] = {0};
    KLERRCODE st;
    ASSERT_TRUE(klTzSrvGetIntProps(sub, 1, ids, values, &st));
    int32_t rcv = values[0];
    EXPECT_EQ(KL_HTYPE_SERVICE, KL_HANDLE_TYPE(rcv));
    EXPECT_EQ(6, objDoubleServiceType(rcv));
    EXPECT_EQ(name.substr(0, 247) + ".RECEIVER", objDoubleName(rcv));
    int32_t found;
    EXPECT_EQ(18, lookup(families[3], objDoubleName(rcv), &found));
    int32_t copy = rcv;
    EXPECT_EQ(18, del(families[3], &copy));   // the receiver is in no table
    EXPECT_EQ(18, del(families[5], &copy));   // a publisher's delete does not find it either
    EXPECT_TRUE(klSesDeleteSubscriber(ses, &sub, &cc, &rr));
    EXPECT_EQ(-1, sub);
    EXPECT_FALSE(klTzSrvGetIntProps(rcv, 1, ids, values, &st));   // gone with it
    // "SYSTEM." is refused before any default; an empty name is not.
    EXPECT_EQ(0, klSesCreateSubscriber(ses, str("SYSTEM.ABC"), &cc, &rr));
    EXPECT_EQ(6, rr);
}

}  // namespace
