// Simulated message groups: ids, priorities and extensions of groups as they are prepared for
// the put, the extension taken out of received data, and the accounting of a whole-group wait
// on given time stamps.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "klsgp.h"

namespace {

// Leads every id built by idOf, whatever the sequence number.
const unsigned char kHvz[4] = {0xC8, 0xE5, 0xE9, 0x40};
// The group part of the expected id for sequence number 1. The first message's id therefore says
// nothing about the generated group id, which shows only from message 2 on.
const unsigned char kFirst[16] = {0xC6, 0xC9, 0xD9, 0xE2, 0xE3, 0x40, 0xC7, 0xD9,
                                  0xD7, 0xD4, 0xC5, 0xE2, 0xE2, 0xC1, 0xC7, 0xC5};

// Both records are changed in place by the prepare call, so prep returns them together for the
// test to inspect.
struct Put {
    HVMD md = HVMD_DEFAULT;
    HVMDE mde = HVMDE_DEFAULT;
};

class SgpTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_EQ(0, InitCommonServices("KLT", "0", "")); }
    // A test that leaves its group open still holds a context here. After a completed group ctx is
    // already null, so this call also runs on the address of a null pointer.
    void TearDown() override { klDXRFreeContext(&ctx); }

    // Prepares one message of a group: flags 8, or 0x18 for the last.
    Put prep(const char* qm, bool last, int priority = 4, int persistence = 1) {
        Put p;
        p.md.Priority = priority;
        p.md.Persistence = persistence;
        p.mde.MsgFlags = HVMF_MSG_IN_GROUP | (last ? HVMF_LAST_MSG_IN_GROUP : 0);
        HVPMO pmo{};
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning Put cannot do.
        EXPECT_TRUE(klDXRPrepGroupMsg(&ctx, (char*)qm, &p.md, &p.mde, &pmo, &st));
        return p;
    }
    // Builds the expected 24-byte message id: 4 fixed bytes, 16 group bytes and a 4-byte sequence
    // number. The group is not read when n is 1, so callers may pass null then.
    static std::vector<unsigned char> idOf(const unsigned char* group, int n) {
        std::vector<unsigned char> id(kHvz, kHvz + 4);
        if (n == 1)
            id.insert(id.end(), kFirst, kFirst + 16);
        else
            id.insert(id.end(), group, group + 16);
        // The number has its most significant byte first, so message 2 ends in 0, 0, 0, 2. Only
        // the last byte is filled, which limits n to 255.
        id.push_back(0), id.push_back(0), id.push_back(0), id.push_back((unsigned char)n);
        return id;
    }
    // Copies the bytes into a vector so that a comparison covers the whole content and a failure
    // prints it.
    static std::vector<unsigned char> v(const unsigned char* p, int n) { return {p, p + n}; }

    // Carries the group from one prepare call to the next: null before the first message, set
    // while the group is open, null again after the last.
    SimGrpContext* ctx = nullptr;
    KLERRCODE st{};
};

TEST_F(SgpTest, GroupOfThreeHasIdsPrioritiesAndExtensions) {
    // The elements of a braced list are evaluated from left to right, so the three calls continue
    // one group in this order.
    Put m[3] = {prep("", false, 9), prep("", false, 9), prep("", true, 9)};
    EXPECT_EQ(nullptr, ctx);
    const unsigned char* gid = m[0].mde.GroupId;
    EXPECT_EQ(0, memcmp(gid, "VKEL", 4));
    for (int i = 4; i < 16; i++)
        EXPECT_TRUE(isalnum(gid[i]) || gid[i] == '-' || gid[i] == '_') << i;
    // The first message goes out at 9 and the later ones at 8. The flags 0x18 are the in-group bit
    // 8 plus the last-message bit 0x10.
    const int prio[3] = {9, 8, 8}, flags[3] = {8, 8, 0x18};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(idOf(gid, i + 1), v(m[i].md.MsgId, 24));
        EXPECT_EQ(v(gid, 16), v(m[i].md.CorrelId, 16));
        // The group id fills 16 of the 24 bytes; the remainder must be zero, not left over from
        // earlier content.
        EXPECT_EQ(std::vector<unsigned char>(8, 0), v(m[i].md.CorrelId + 16, 8));
        EXPECT_EQ(v(m[i].md.CorrelId, 24), v(m[i].mde.GroupId, 24));
        EXPECT_EQ(i + 1, m[i].mde.MsgSeqNumber);
        EXPECT_EQ(prio[i], m[i].md.Priority);
        EXPECT_EQ(flags[i], m[i].mde.MsgFlags);
    }
}

// Each pass is a complete group, made without a pause, so ids that depended on a coarse clock
// alone would repeat and fail here.
TEST_F(SgpTest, GroupOfOneAndBackToBackGroupsDiffer) {
    std::vector<std::string> seen;
    for (int i = 0; i < 50; i++) {
        Put p = prep("QM", true, 2);
        // With a context left over, the next pass would continue this group instead of starting a
        // new one.
        ASSERT_EQ(nullptr, ctx);
        EXPECT_EQ(idOf(nullptr, 1), v(p.md.MsgId, 24));
        // Priority 2 was asked for, so the 9 of a first message does not come from the caller.
        EXPECT_EQ(9, p.md.Priority);
        std::string g((const char*)p.mde.GroupId, 16);
        EXPECT_EQ("QM  ", g.substr(0, 4)); // a short name is padded, not cut at its NUL
        for (const auto& s : seen) ASSERT_NE(s, g);
        seen.push_back(g);
    }
}

TEST_F(SgpTest, LaterMessageMustKeepPersistenceAndPriority) {
    prep("QM1", false, 4, 1);
    // Each pair departs from the opening message (4, 1) in one value: first the persistence, then
    // the priority.
    for (auto change : {std::pair<int, int>{4, 0}, {5, 1}}) {
        Put p;
        p.md.Priority = change.first;
        p.md.Persistence = change.second;
        p.mde.MsgFlags = HVMF_MSG_IN_GROUP;
        EXPECT_FALSE(klDXRPrepGroupMsg(&ctx, (char*)"QM1", &p.md, &p.mde, nullptr, &st));
        EXPECT_EQ(KL_ERR_PROPERTY_ID_ERR, st.code);
    }
    // A refused message neither ends the group nor uses up a number: the sequence is still 1 after
    // two refusals.
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(1, ctx->sequence);
    HVMD md = HVMD_DEFAULT;
    EXPECT_FALSE(klDXRPrepGroupMsg(&ctx, nullptr, &md, nullptr, nullptr, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
}

TEST_F(SgpTest, ReceiveIdsAdvanceTheContext) {
    HVMD md = HVMD_DEFAULT;
    // Without a context the id is that of a group's first message, which needs no group id.
    ASSERT_TRUE(klDXRReceiveGroupMsgId(nullptr, &md, nullptr, &st));
    EXPECT_EQ(idOf(nullptr, 1), v(md.MsgId, 24));
    // A context on the stack, kept apart from the fixture's ctx so that TearDown does not try to
    // free it.
    SimGrpContext c{};
    memcpy(c.groupId, "ABCD121314151617", 16);
    c.sequence = 1;
    ASSERT_TRUE(klDXRReceiveGroupMsgId(&c, &md, nullptr, &st));
    // The number is advanced before the id is built, so a context at 1 yields the id of message 2.
    EXPECT_EQ(2, c.sequence);
    EXPECT_EQ(idOf((const unsigned char*)c.groupId, 2), v(md.MsgId, 24));
}

TEST_F(SgpTest, SwapReversesBytes) {
    EXPECT_EQ(0x04030201, klSwap32(0x01020304));
    EXPECT_EQ((int32_t)0x78563412, klSwap32(0x12345678));
    // All bytes are 0xFF, so the result must be unchanged, sign included.
    EXPECT_EQ(-1, klSwap32(-1));
}

// A received group message: extension in front of the data, in either byte order.
std::vector<unsigned char> received(bool bigEndian, bool ebcdicId, int32_t flags, int32_t seq,
                                    const std::string& body) {
    HVMDE e = HVMDE_DEFAULT;
    memcpy(e.GroupId, "QMX 121314151617", 16);
    memcpy(e.Format, "HVSTR   ", 8);
    e.Encoding = 0x222;
    e.CodedCharSetId = 1208;
    e.MsgSeqNumber = seq;
    e.MsgFlags = flags;
    // Only the representation changes: 0x222 is stored as 0x22020000, which reads as 0x222 again
    // once swapped.
    if (bigEndian) {
        for (int32_t* f : {&e.Encoding, &e.CodedCharSetId, &e.MsgSeqNumber, &e.MsgFlags})
            *f = klSwap32(*f);
    }
    std::vector<unsigned char> b(sizeof e);
    memcpy(b.data(), &e, sizeof e);
    if (ebcdicId) memcpy(b.data(), "\xD4\xC4\xC5\x40", 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The cases share ctx and depend on their order: the first two leave it set, the third ends that
// group, and the fourth is first and last message at once.
TEST_F(SgpTest, ExtensionIsTakenOutOfReceivedData) {
    struct Case {
        bool big, ebcdic;
        int32_t flags, seq;
        bool contextAfter;
    } cases[] = {{false, false, 8, 1, true},
                 {true, false, 8, 2, true},
                 {false, true, 0x18, 3, false},
                 {true, true, 0x18, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.big * 10 + c.ebcdic);
        std::string body = "payload";
        auto b = received(c.big, c.ebcdic, c.flags, c.seq, body);
        HVMD md = HVMD_DEFAULT;
        memcpy(md.Format, "HVHMDE  ", 8);
        // This encoding gives the byte order of the extension itself. The extension carries the
        // encoding of the data behind it, which replaces this one in md.
        md.Encoding = c.big ? 0x111 : 0x222;
        md.CodedCharSetId = 1208;
        HVMDE mde = HVMDE_DEFAULT;
        ASSERT_TRUE(klDXRGetHvmdeFromMsg(&ctx, &md, &mde, b.data(), (int)b.size(), 1208, &st));
        EXPECT_EQ(c.seq, mde.MsgSeqNumber);
        EXPECT_EQ(c.flags, mde.MsgFlags);
        EXPECT_EQ(0x222, md.Encoding);
        EXPECT_EQ(1208, md.CodedCharSetId);
        EXPECT_EQ(0, memcmp(md.Format, "HVSTR   ", 8));
        EXPECT_EQ(body, std::string((char*)b.data(), body.size()));
        // The payload moves to the front and the freed tail is cleared: of 79 bytes, 7 are payload
        // and 72 are zero.
        EXPECT_EQ(std::vector<unsigned char>(72, 0), v(b.data() + body.size(), 72));
        EXPECT_EQ(c.contextAfter, ctx != nullptr);
        if (ctx) {
            EXPECT_EQ(0, memcmp(ctx->groupId, "QMX 121314151617", 16));
            EXPECT_EQ(c.seq, ctx->sequence);
        }
    }
}

TEST_F(SgpTest, DataWithoutAWholeExtensionIsRefused) {
    // One byte of body behind the 72-byte extension makes 73 bytes, the upper limit for the
    // lengths below.
    auto good = received(false, false, 8, 1, "x");
    struct Case {
        const char* name;
        const char* format;
        int length;
        const char* id;
    } cases[] = {{"short", "HVHMDE  ", 71, "MDE "},
                 {"empty", "HVHMDE  ", 0, "MDE "},
                 {"format", "HVSTR   ", 73, "MDE "},
                 {"strucid", "HVHMDE  ", 73, "MD  "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only `length` bytes exist: the sanitizers catch any read beyond them.
        std::vector<unsigned char> b(good.begin(), good.begin() + c.length);
        // The empty case has no bytes to overwrite.
        if (c.length >= 4) memcpy(b.data(), c.id, 4);
        HVMD md = HVMD_DEFAULT;
        memcpy(md.Format, c.format, 8);
        HVMDE mde = HVMDE_DEFAULT;
        EXPECT_FALSE(klDXRGetHvmdeFromMsg(&ctx, &md, &mde, b.data(), c.length, 1208, &st));
        EXPECT_EQ(KL_ERR_NO_SIM_GROUP_MDE_DATA, st.code);
        EXPECT_EQ(nullptr, ctx);
    }
}

// Only a browsed message flagged as last makes the call copy its correlation id into mine and
// widen the match options from 1 to 3. Otherwise both stay as they were.
TEST_F(SgpTest, LastInGroupSelectsTheGroupsCorrelationId) {
    for (bool big : {false, true}) {
        for (int32_t flags : {8, 0x18}) {
            auto b = received(big, false, flags, 2, "");
            HVMD mine = HVMD_DEFAULT, browsed = HVMD_DEFAULT;
            browsed.Encoding = big ? 0x111 : 0x222;
            memcpy(browsed.CorrelId, "GROUPID", 7);
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.MatchOptions = HVMO_MATCH_MSG_ID;
            int last = klDXRCheckLastInGroup(&mine, browsed, b.data(), &gmo);
            EXPECT_EQ(flags == 0x18, last == 1) << big;
            EXPECT_EQ(last ? 3 : 1, gmo.MatchOptions);
            EXPECT_EQ(last == 1, memcmp(mine.CorrelId, "GROUPID", 7) == 0);
        }
    }
}

TEST(SgpTime, ExpiryIsAccountedOnGivenStamps) {
    struct Case {
        const char *start, *end;
        // Stamps count hundredths of a second, the remaining time milliseconds. The margin is 400
        // ms: 4.5 seconds use 4900 of 5000 and leave 100, while 5 seconds would need 5400 and
        // expire.
        int remaining, expired, left;
    } cases[] = {
        {"121410000000", "121410000100", 5000, 0, 5000 - 1400}, // one second and the margin
        {"121410000000", "121410000450", 5000, 0, 100},
        {"121410000000", "121410000500", 5000, 1, 5000},       // used up: left as it was
        {"121423595990", "121500000010", 1000, 0, 1000 - 600}, // over midnight
        {"121412000000", "121411595999", 2000, 1, 2000},       // end before start
    };
    ASSERT_EQ(0, InitCommonServices("KLT", "0", ""));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end);
        // The zeroed buffers keep the 12 copied characters terminated.
        char s[20] = {0}, e[20] = {0};
        memcpy(s, c.start, 12), memcpy(e, c.end, 12);
        int remaining = c.remaining;
        EXPECT_EQ(c.expired, klDXRCheckExpired(s, e, &remaining));
        EXPECT_EQ(c.left, remaining);
    }
}

TEST(SgpTime, StampIsMonthDayAndTimeOfDay) {
    ASSERT_EQ(0, InitCommonServices("KLT", "0", ""));
    char stamp[20] = {0};
    EXPECT_EQ(0, klDXRGetPelcorTime(stamp));
    // The value comes from the running clock, so only its length and digits can be checked.
    EXPECT_EQ(12u, strlen(stamp));
    for (int i = 0; i < 12; i++) EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9');
}

} // namespace
