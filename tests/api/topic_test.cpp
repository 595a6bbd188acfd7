// Topics and filters of a message: the "HVPSTopic" and "HVPSFilter" elements, numbered apart
// from each other and from the other elements; over libklt.so.
#include <string>

#include "sub_fixture.h"

using namespace apitest;

namespace {

// Checks how topics and filters are added, read, counted and deleted by index, and how refused
// calls answer. Each test gets a new message m, and the helpers wrap the reading calls on it:
// those that return text answer "!" on failure, and the counters return their preset -77 if the
// call wrote nothing. The helpers put their codes into the shared c, so c has to be checked before
// the next helper call overwrites it. Tests that compare codes in a loop mostly use a local pair
// instead.
class ApiTopic : public SubApiTest {
  protected:
    KLHMSG m = 0;
    void SetUp() override {
        SubApiTest::SetUp();
        m = message("TOPICS");
    }
    // A handle of 0 stands for m, because a default argument cannot name a member. The string is
    // built from the returned length, not up to a NUL.
    std::string topic(KLLONG index, KLHMSG h = 0) {
        char buf[64] = {0};
        KLLONG len = -77;
        if (!klMsgGetTopic(h ? h : m, index, sizeof buf, &len, buf, &c.cc, &c.rr)) return "!";
        return std::string(buf, len);
    }
    std::string filter(KLLONG index) {
        char buf[64] = {0};
        KLLONG len = -77;
        if (!klMsgGetFilter(m, index, sizeof buf, &len, buf, &c.cc, &c.rr)) return "!";
        return std::string(buf, len);
    }
    KLLONG topics() {
        KLLONG n = -77;
        klMsgGetTopicCount(m, &n, &c.cc, &c.rr);
        return n;
    }
    KLLONG filters() {
        KLLONG n = -77;
        klMsgGetFilterCount(m, &n, &c.cc, &c.rr);
        return n;
    }
    // Name and value of the element at a position.
    std::string elementAt(KLLONG index) {
        char name[32] = {0}, value[32] = {0};
        KLELEM e = elemBlock();
        e.nameBuffLen = e.valueBuffLen = 32;
        e.pName = name;
        e.pValue = value;
        if (!klMsgGetElement(m, index, &e, &c.cc, &c.rr)) return "!";
        return std::string(name, e.nameLength) + "=" + std::string(value, e.valueLength);
    }
};

// Counting nothing succeeds with 0, while reading or deleting index 0 is refused, as no index
// exists yet.
TEST_F(ApiTopic, EmptyMessage) {
    EXPECT_EQ(0, topics());
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(0, filters());
    EXPECT_EQ("!", topic(0));
    EXPECT_EQ(C(2, 38), c);
    EXPECT_EQ(0, klMsgDeleteTopic(m, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 38), c);
}

// Topic A, filter F, topic B: each numbered among its own kind, all three in the elements.
TEST_F(ApiTopic, OrderAndDelete) {
    // Length -1 takes the text up to its NUL. A positive length cuts it: 9 bytes of the filter
    // leave "price > 3", and 6 bytes of the second topic leave "news/B".
    ASSERT_EQ(1, klMsgAddTopic(m, -1, (char*)"news/A", &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klMsgAddFilter(m, 9, (char*)"price > 3 and more", &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klMsgAddTopic(m, 6, (char*)"news/Bxyz", &c.cc, &c.rr)) << c;
    EXPECT_EQ(2, topics());
    EXPECT_EQ(1, filters());
    EXPECT_EQ("news/A", topic(0));
    EXPECT_EQ("news/B", topic(1));
    EXPECT_EQ("price > 3", filter(0));
    // An index past the end and a negative one have different reasons, 2/38 and 2/42.
    EXPECT_EQ("!", topic(2));
    EXPECT_EQ(C(2, 38), c);
    EXPECT_EQ("!", filter(-1));
    EXPECT_EQ(C(2, 42), c);
    EXPECT_EQ("HVPSTopic=news/A", elementAt(0));
    EXPECT_EQ("HVPSFilter=price > 3", elementAt(1));
    EXPECT_EQ("HVPSTopic=news/B", elementAt(2));

    EXPECT_EQ(0, klMsgDeleteTopic(m, -1, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 42), c);
    // Index 1 is past the end for filters although there is a second topic and an element at
    // position 1.
    EXPECT_EQ(0, klMsgDeleteFilter(m, 1, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 38), c);
    // Removing topic 0 moves "news/B" from topic 1 to topic 0. Once the filter is gone too, it is
    // also the element at position 0.
    EXPECT_EQ(1, klMsgDeleteTopic(m, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ("news/B", topic(0));
    EXPECT_EQ(1, topics());
    EXPECT_EQ(1, klMsgDeleteFilter(m, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(0, filters());
    EXPECT_EQ("HVPSTopic=news/B", elementAt(0));
}

// The value buffer: a size query, exact fit without terminator, too short (length 0).
TEST_F(ApiTopic, TopicBuffer) {
    ASSERT_EQ(1, klMsgAddTopic(m, -1, (char*)"sport/ski", &c.cc, &c.rr)) << c;
    struct Row {
        KLLONG buffLen;
        Codes want;
        KLLONG length;
        std::string bytes;
    };
    // The topic has 9 bytes. Length 0 reports that size and leaves the buffer alone, 8 is too
    // short and writes no text, 9 fits without a NUL, and with 11 the two spare bytes become NUL.
    // The last string gives its size of 12, since it would otherwise end at the first NUL.
    const Row rows[] = {{0, C(0, 0), 9, "############"},
                        {8, C(2, 48), 0, "############"},
                        {9, C(0, 0), 9, "sport/ski###"},
                        {11, C(0, 0), 9, std::string("sport/ski\0\0#", 12)}};
    for (const Row& r : rows) {
        // The buffer is longer than any length passed, so a write beyond that length would show as
        // a lost '#'.
        std::string buf(12, '#');
        KLLONG len = -77;
        Codes got;
        EXPECT_EQ(r.want.cc == 0,
                  klMsgGetTopic(m, 0, r.buffLen, &len, &buf[0], &got.cc, &got.rr) == 1);
        EXPECT_EQ(r.want, got) << r.buffLen;
        EXPECT_EQ(r.length, len) << r.buffLen;
        EXPECT_EQ(r.bytes, buf) << r.buffLen;
    }
    // A null buffer with a length of 9 is refused like one that is too short, and the length is
    // set to 0.
    KLLONG len = -77;
    EXPECT_EQ(0, klMsgGetTopic(m, 0, 9, &len, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 48), c);
    EXPECT_EQ(0, len);
}

TEST_F(ApiTopic, AddRefusals) {
    // Only -1 asks for the text up to its NUL; another negative length is refused just as 0 is.
    for (KLLONG len : {0, -2}) {
        EXPECT_EQ(0, klMsgAddTopic(m, len, (char*)"x", &c.cc, &c.rr));
        EXPECT_EQ(C(2, 46), c);
        EXPECT_EQ(0, klMsgAddFilter(m, len, (char*)"x", &c.cc, &c.rr));
        EXPECT_EQ(C(2, 46), c);
    }
    // With -1 the empty text is measured as 0 bytes and gets the same reason as an explicit 0.
    EXPECT_EQ(0, klMsgAddTopic(m, -1, (char*)"", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 46), c);
    EXPECT_EQ(0, klMsgAddFilter(m, 3, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 46), c);
    // The element count shows that no refused add left anything behind.
    KLLONG n = -77;
    EXPECT_EQ(1, klMsgGetElementCount(m, &n, nullptr, nullptr));
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, klMsgGetFilterCount(m, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 39), c);
    EXPECT_EQ(0, klMsgGetTopicCount(m, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 39), c);
    // The refusal is also kept as the message's last error, not just returned in the codes.
    EXPECT_EQ(C(2, 39), lastOf(klMsgGetLastError, m));
}

// A topic's type is "string"; an element of the exact name counts as a topic however it was
// added, one that differs in letter case does not.
TEST_F(ApiTopic, ElementsAsTopics) {
    ASSERT_EQ(1, klMsgAddTopic(m, -1, (char*)"a/b", &c.cc, &c.rr)) << c;
    char type[16] = {0};
    KLELEM e = elemBlock();
    e.typeBuffLen = sizeof type;
    e.pType = type;
    ASSERT_EQ(1, klMsgGetElement(m, 0, &e, &c.cc, &c.rr)) << c;
    EXPECT_EQ(std::string("string"), std::string(type, e.typeLength));
    // Each element carries its own name as its value, so the value read back tells which one was
    // counted. Only the exact name joins "a/b", which makes 1 + 1 = 2 topics; the last name fails
    // by its trailing blank.
    for (const char* name : {"HVPSTopic", "hvpstopic", "HVPSTOPIC", "HVPSTopic "}) {
        KLELEM add = addBlock(name, name);
        ASSERT_EQ(1, klMsgAddElement(m, &add, 0, &c.cc, &c.rr)) << c;
    }
    EXPECT_EQ(2, topics());
    EXPECT_EQ("HVPSTopic", topic(1));
}

// Bad handles: the element call's frame answers, and the out-parameters are still written.
TEST_F(ApiTopic, BadHandles) {
    KLHMSG gone = deletedMessage();
    struct Row {
        int32_t h;
        KLLONG reason;
    };
    // Zero, a deleted message, -2 and 0x03FFFFFF give 13. The two default handles give 422, even
    // the one for the send message.
    for (const Row& r : {Row{0, 13}, Row{gone, 13}, Row{-2, 13}, Row{0x03FFFFFF, 13},
                         Row{KLH_DEFAULT_POLICY, 422}, Row{KLH_DEFAULT_SEND_MESSAGE, 422}}) {
        const Codes want = C(2, r.reason);
        Codes got;
        KLLONG n = -77, len = -77;
        char buf[8];
        EXPECT_EQ(0, klMsgGetTopicCount(r.h, &n, &got.cc, &got.rr));
        EXPECT_EQ(want, got) << r.h;
        EXPECT_EQ(0, klMsgGetFilter(r.h, 0, sizeof buf, &len, buf, &got.cc, &got.rr));
        EXPECT_EQ(want, got) << r.h;
        // The length started at -77, so 0 proves that the failed call wrote it.
        EXPECT_EQ(0, len) << r.h;
        // The codes are cleared so that a call that wrote none could not pass on those of the call
        // before.
        got = Codes();
        EXPECT_EQ(0, klMsgAddFilter(r.h, -1, (char*)"f", &got.cc, &got.rr));
        EXPECT_EQ(want, got) << r.h;
        got = Codes();
        EXPECT_EQ(0, klMsgDeleteTopic(r.h, 0, &got.cc, &got.rr));
        EXPECT_EQ(want, got) << r.h;
        // Null code pointers are accepted, and the return value alone tells of the failure.
        EXPECT_EQ(0, klMsgAddTopic(r.h, -1, (char*)"t", nullptr, nullptr));
    }
}

// The element converters need the session open: a message of a session not open.
TEST_F(ApiTopic, SessionNotOpen) {
    KLHSES closed = subSession("CLOSED", false);
    Codes k;
    // Creating the message works without an open session; adding to it and even counting its
    // topics are refused with 2/57.
    KLHMSG h = klSesCreateMessage(closed, (char*)"M", &k.cc, &k.rr);
    ASSERT_NE(0, h) << k;
    KLLONG n = -77;
    EXPECT_EQ(0, klMsgAddTopic(h, -1, (char*)"t", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 57), c);
    EXPECT_EQ(0, klMsgGetTopicCount(h, &n, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 57), c);
    klSesDelete(&closed, nullptr, nullptr);
}

} // namespace
