// Named elements and the reset through the exported message functions. The elements and the
// user context are put in place with the message layer's own calls, which no export offers;
// the program therefore links the library's areas rather than libklt.so.
#include <string>

#include "api_fixture.h"
#include "klmsg.h"

using namespace apitest;

namespace {

// Starts each test with an open session and a message holding three elements, at positions 0 to 2:
// Topic, topic, Topic. Their values equal their names, so a result shows which spelling was found.
// The tests count, delete and reset from that state, and the positions and occurrence numbers they
// use depend on this order.
class ApiElem : public ApiTest {
  protected:
    KLHMSG m = 0;
    Codes c;
    void SetUp() override {
        ApiTest::SetUp();
        session();
        m = message("M1");
        ASSERT_EQ(1, klSesOpen(ses, 0, &c.cc, &c.rr)) << c;
        for (const char* n : {"Topic", "topic", "Topic"}) add(n, n);
    }
    // The lengths of -1 stand for terminated strings; the type is left out, as a null pointer with
    // length 0.
    void add(const std::string& name, const std::string& value) {
        KLERRCODE st;
        ASSERT_EQ(1, klTzMsgAddElement(m, -1, name.c_str(), KLELEM_KIND_CCSID, -1, value.c_str(),
                                       KLELEM_KIND_CCSID, 0, nullptr, KLELEM_KIND_CCSID, &st));
    }
    // Leaves the codes of the count in c, so that a test can check them after the call.
    KLLONG named(const char* name) {
        KLLONG n = -77;
        EXPECT_EQ(1, klMsgGetNamedElementCount(m, -1, (char*)name, &n, &c.cc, &c.rr)) << c;
        return n;
    }
    // Gives the element at a zero-based position as "name=value", cut by the returned lengths. If
    // nothing is delivered, both lengths stay 0 and the result is "=", which matches no expected
    // text.
    std::string nameAt(int index) {
        KLERRCODE st;
        char name[32] = {0}, value[32] = {0};
        int nl = 0, vl = 0, tl = 0;
        klTzMsgGetElement(m, index, sizeof name, sizeof value, 0, &nl, name, KLELEM_KIND_CCSID, &vl,
                          value, KLELEM_KIND_CCSID, &tl, nullptr, KLELEM_KIND_CCSID, &st);
        return std::string(name, nl) + "=" + std::string(value, vl);
    }
};

TEST_F(ApiElem, NamesAreCaseSensitive) {
    EXPECT_EQ(2, named("Topic"));
    EXPECT_EQ(1, named("topic"));
    EXPECT_EQ(0, named("TOPIC"));
    // A name that does not occur is a successful count of 0, not an error.
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(0, named("Topi"));
    // The length counts bytes: "Topic" cut to four.
    KLLONG n = -77;
    EXPECT_EQ(1, klMsgGetNamedElementCount(m, 4, (char*)"Topic", &n, &c.cc, &c.rr));
    EXPECT_EQ(0, n);
}

TEST_F(ApiElem, DeleteByOccurrenceAndPosition) {
    // Occurrences count from 0, so 2 asks for a third "Topic" where there are two.
    EXPECT_EQ(0, klMsgDeleteNamedElement(m, 2, -1, (char*)"Topic", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 38), c);
    // Occurrence 1 of "Topic" is the element at position 2. Removing it leaves Topic and topic at
    // 0 and 1, which is why position 2 is refused below. Deleting position 0 then moves topic down
    // to 0.
    EXPECT_EQ(1, klMsgDeleteNamedElement(m, 1, -1, (char*)"Topic", &c.cc, &c.rr));
    KLLONG count = -77;
    klMsgGetElementCount(m, &count, nullptr, nullptr);
    EXPECT_EQ(2, count);
    EXPECT_EQ("topic=topic", nameAt(1));
    EXPECT_EQ(0, klMsgDeleteElement(m, 2, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 38), c);
    EXPECT_EQ(1, klMsgDeleteElement(m, 0, &c.cc, &c.rr));
    EXPECT_EQ("topic=topic", nameAt(0));
    klMsgGetElementCount(m, &count, nullptr, nullptr);
    EXPECT_EQ(1, count);
}

TEST_F(ApiElem, ResetOptions) {
    KLERRCODE st;
    int id = KLMSG_INT_USER_CONTEXT, ctx = 4711;
    ASSERT_EQ(1, klTzMsgSetIntProps(m, 1, &id, &ctx, &st));
    unsigned char d[3] = {1, 2, 3};
    klMsgWriteBytes(m, 3, d, nullptr, nullptr);
    // The order of the rows matters, as the elements are not added again: options 1 and -1 keep
    // all three, and 0, which removes them, has to come last. The data is written once, so the
    // first reset is the one that empties it.
    struct Row {
        KLLONG options;
        KLLONG elements;
    } rows[] = {{1, 3}, {-1, 3}, {0, 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(1, klMsgReset(m, r.options, &c.cc, &c.rr));
        KLLONG count = -77, len = -77;
        klMsgGetElementCount(m, &count, nullptr, nullptr);
        klMsgGetDataLength(m, &len, nullptr, nullptr);
        EXPECT_EQ(r.elements, count) << r.options;
        EXPECT_EQ(0, len);
    }
    // Starting from 0, back can reach 4711 only if the user context outlived all three resets,
    // including the one that dropped the elements.
    int back = 0;
    klTzMsgGetIntProps(m, 1, &id, &back, &st);
    EXPECT_EQ(4711, back);
}

} // namespace
