// Named objects of a session through the exported calls: creation, lookup and deletion, one
// table over every family.
#include "ses_api.h"

using namespace sestest;

namespace {

// Runs the same creation, lookup and deletion checks over the rows of families, which supply each
// family's calls, default name and expected reason codes. The helper create returns a handle, or 0
// when refused, while lookup and del return the reason code, 0 on success. A successful del also
// sets the caller's handle to -1. A second session, other, shows that a handle counts only in the
// session that made it.
TEST_F(SesObjects, BlankNamesTakeTheDefaultAndDuplicatesAreNotUnique) {
    for (const auto& f : families) {
        int32_t h1 = create(f, nullptr), h2 = create(f, "  "), found = -5;
        ASSERT_NE(0, h1) << f.label;
        ASSERT_NE(0, h2) << f.label;
        EXPECT_NE(h1, h2);
        // Two objects now share the default name, so lookup refuses to choose and writes 0 over
        // the preset -5. Deleting h1 makes the name unique again, and lookup then returns h2.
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

// A name has at most 256 characters, may end but not start with blanks or contain them, and must
// not begin with SYSTEM. in capitals. That test needs both the dot and the start of the name, so
// SYSTEMX and KLT.SYSTEM.X pass.
TEST_F(SesObjects, NameRules) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {std::string(256, 'N'), true},
        {std::string(257, 'N'), false},
        {"SYSTEM.X", false},
        {"SYSTEM.", false},
        {"system.x", true},
        {"SYSTEMX", true},
        {"A B", false},
        {" AB", false},
        {"A*", false},
        {"A-B", false},
        {"AB  ", true},
        {"KLT.SYSTEM.X", true},
        {"a/b%c_d.9", true},
    };
    for (const auto& f : families) {
        for (const auto& c : cases) {
            int32_t h = create(f, c.name.c_str(), c.ok ? 0 : 2), found = -5;
            EXPECT_EQ(c.ok, h != 0) << f.label << " [" << c.name << "]";
            if (!c.ok) {
                KLLONG cc, rr;
                // Repeated directly because the helper does not hand back the reason code. Nothing
                // was created, so there is nothing to delete.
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
        // Lookup does not apply the creation rules: a null name is invalid, but an empty or
        // 300-character name is simply not found.
        EXPECT_EQ(f.invalidReason, lookup(f, nullptr, &found)) << f.label;
        EXPECT_EQ(f.notFoundReason, lookup(f, "", &found)) << f.label;
        EXPECT_EQ(f.notFoundReason, lookup(f, std::string(300, 'L').c_str(), &found));
        int32_t h = create(f, "Name.A ");
        EXPECT_EQ(f.notFoundReason, lookup(f, "Name.A", &found)) << f.label;
        EXPECT_EQ(f.notFoundReason, lookup(f, "name.A ", &found)) << f.label;
        EXPECT_EQ(0, lookup(f, "Name.A ", &found)) << f.label;
        EXPECT_EQ(h, found);
        del(f, &h);
        if (f.systemName != nullptr) { // the system default is found by name
            EXPECT_EQ(0, lookup(f, f.systemName, &found)) << f.label;
            EXPECT_GT(found, 0);
        }
    }
    int32_t found;
    // The default subscriber's own receiver is kept in no table, so its name gives 18, not found.
    EXPECT_EQ(18, lookup(families[F_RECEIVER], "SYSTEM.DEFAULT.SUBSCRIBER.RECEIVER", &found));
}

TEST_F(SesObjects, DeleteFindsOnlyItsOwnTable) {
    const Family& sender = families[F_SENDER];
    const Family& receiver = families[F_RECEIVER];
    int32_t rcv = create(receiver, "R"), snd = create(sender, "S");
    for (const auto& f : families) {
        int32_t mine = create(f, "MINE"), keep;
        KLLONG cc, rr;
        int32_t foreign = f.create(other, str("THEIRS"), &cc, &rr);
        ASSERT_NE(0, foreign);
        // The family's synonym, which delete does not translate, other negative values, a handle
        // from the other session and one of a different family. Receivers are tried with the
        // sender handle, the other families with the receiver handle.
        int32_t values[] = {f.synonym ? f.synonym : -2, -1, -11, foreign,
                            &f == &receiver ? snd : rcv};
        for (int32_t v : values) {
            keep = v;
            EXPECT_EQ(f.notFoundReason, del(f, &keep)) << f.label << " " << v;
            // A refused delete leaves the caller's handle as it was; success alone turns it into
            // -1.
            EXPECT_EQ(v, keep);
        }
        keep = 0;
        // 0 is the open policy of a session that was never opened: the delete keeps it.
        EXPECT_EQ(&f == &families[F_POLICY] ? 0 : f.notFoundReason, del(f, &keep)) << f.label;
        EXPECT_EQ(0, del(f, &foreign, other)); // still alive in its own session
        EXPECT_EQ(0, del(f, &mine));
        EXPECT_EQ(-1, mine);
        // mine is already -1 here, so the repeat passes -1 and not the old handle value.
        EXPECT_EQ(f.notFoundReason, del(f, &mine)); // twice
        EXPECT_EQ(-1, mine);
    }
    int32_t found;
    EXPECT_EQ(0, lookup(receiver, "R", &found)); // never touched by the sender deletes
    EXPECT_EQ(rcv, found);
}

TEST_F(SesObjects, BadSessionHandle) {
    KLHSES dead = newSession("DEAD");
    KLLONG cc, rr;
    klSesDelete(&dead, &cc, &rr);
    for (const auto& f : families) {
        // Besides 0 and -1, this tries a handle of another type and that of a deleted session.
        // Each gives 14, and the delete leaves v at 5.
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

} // namespace
