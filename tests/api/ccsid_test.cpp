// Encodings and CCSIDs of services, from the full repository fixture; message CCSIDs and
// element CCSIDs with the session closed and open.
#include <map>
#include <sstream>
#include <utility>

#include "api_exports.h"

using namespace apitest;

namespace {

// Signature shared by the exports of shape INTGET: handle, value, completion code and reason code
// in, 1 or 0 back. The export table holds untyped function pointers, so each one is cast to this
// type before it is called, and the cast is valid only while those exports really have these
// parameters.
typedef int (*IntGetFn)(int32_t, KLLONG*, KLLONG*, KLLONG*);

// Builds the expected values from the fixture's expect file and compares them with what the
// service getters return. readExpect has to run before points, pubs or subs are used, as they
// start empty; expectValues needs only a handle and a pair.
class ApiCcsid : public ApiTest {
  protected:
    // Encoding and CCSID of each service point of the full repository, from its expect file.
    std::map<std::string, std::pair<KLLONG, KLLONG>> points;
    // The second string of an entry is a key into points, through which a publisher or subscriber
    // is held to the values of its sender point.
    std::vector<std::pair<std::string, std::string>> pubs, subs; // label, sender point

    void readExpect() {
        std::istringstream in(readFile(std::string(KLT_FIXTURES) + "/repository/full.expect"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string kind, label, what;
            KLLONG id = 0, value = 0;
            l >> kind >> label >> what;
            // The numbers are extracted inside this condition, and the CCSID branch below reuses
            // the id read here. With the two branches swapped, id would still be 0 when tested.
            // The values of one point arrive on separate lines, and points[label] creates a zeroed
            // pair on the first of them.
            if (kind == "srv" && what == "int" && (l >> id >> value) && id == KLSRV_INT_ENCODING)
                points[label].first = value;
            else if (kind == "srv" && what == "int" && id == KLSRV_INT_CCSID)
                points[label].second = value;
            else if (kind == "pub" && what != "-")
                pubs.push_back({label, what});
            else if (kind == "sub")
                subs.push_back({label, what});
        }
    }

    // Every encoding and CCSID member on the handle gives the point's values.
    void expectValues(int32_t h, const std::pair<KLLONG, KLLONG>& want) {
        // Going through the export table instead of a written list means that the sender,
        // publisher and subscriber getters are all tried on the same handle, whatever kind of
        // service it was made for.
        for (const Export& e : kExports) {
            if (e.shape != INTGET || e.kind != SRV) continue;
            // A sentinel, so that a getter that reports success without writing the value fails
            // the comparison.
            KLLONG value = -77;
            Codes c;
            EXPECT_EQ(1, reinterpret_cast<IntGetFn>(e.fn)(h, &value, &c.cc, &c.rr)) << e.name;
            EXPECT_EQ(C(0, 0), c) << e.name;
            // The name alone decides which half of the pair applies: without "Encoding" in it, a
            // getter is taken to return the CCSID. An integer getter for another service property
            // would need its own case here.
            bool encoding = std::string(e.name).find("Encoding") != std::string::npos;
            EXPECT_EQ(encoding ? want.first : want.second, value) << e.name;
        }
    }
};

TEST_F(ApiCcsid, ServicePointsPublishersAndSubscribersOfTheFullRepository) {
    ses = newSession("FULL", "repository/full.xml");
    readExpect();
    // Stops the test if the expect file gave no points or a different number; with an empty map
    // the loop below would pass without checking anything. The two checks on pubs and subs serve
    // the same end.
    ASSERT_EQ(5u, points.size());
    for (const auto& p : points) {
        SCOPED_TRACE(p.first);
        expectValues(sender(p.first.c_str()), p.second);
    }
    ASSERT_FALSE(pubs.empty());
    ASSERT_FALSE(subs.empty());
    for (const auto& p : pubs) {
        SCOPED_TRACE(p.first);
        expectValues(publisher(p.first.c_str()), points[p.second]);
    }
    for (const auto& s : subs) {
        SCOPED_TRACE(s.first);
        expectValues(subscriber(s.first.c_str()), points[s.second]);
    }
}

TEST_F(ApiCcsid, UndefinedServiceAndNullPointers) {
    session();
    // A service the repository does not define still yields readable values: unspecified encoding
    // and CCSID 0, both with codes 0/0.
    expectValues(sender("SND.UNDEFINED"), {KLSRV_ENC_UNSPECIFIED, 0});
    KLHSRV h = sender("SND.Q1");
    expectValues(h, {1, 500}); // "Reversed", 500
    // A null value pointer is reported with 101 by the encoding getters and 100 by the CCSID
    // getters, also when the publisher and subscriber forms are given a sender's handle.
    struct Case {
        const char* member;
        KLLONG reason;
    } cases[] = {{"klSndGetEncoding", 101}, {"klPubGetEncoding", 101}, {"klSubGetEncoding", 101},
                 {"klSndGetCCSID", 100},    {"klPubGetCCSID", 100},    {"klSubGetCCSID", 100}};
    for (const Case& c : cases) {
        // Clears what the previous case left, so that the last error read below can only come from
        // this case's call.
        klSndClearErrorCodes(h, nullptr, nullptr);
        Codes codes;
        EXPECT_EQ(0, reinterpret_cast<IntGetFn>(exportNamed(c.member).fn)(h, nullptr, &codes.cc,
                                                                          &codes.rr));
        EXPECT_EQ(C(2, c.reason), codes) << c.member;
        KLLONG sec = -1;
        EXPECT_EQ(1, klSndGetLastError(h, 0, nullptr, nullptr, &sec, &codes.cc, &codes.rr));
        EXPECT_EQ(C(2, c.reason), codes) << c.member;
        EXPECT_EQ(0, sec);
    }
}

TEST_F(ApiCcsid, MessageCcsidKeepsItsRange) {
    session();
    KLHMSG h = message("MSG.A");
    KLLONG value = -77;
    Codes c;
    EXPECT_EQ(1, klMsgGetCCSID(h, &value, &c.cc, &c.rr));
    EXPECT_EQ(0, value);
    // The rows run in order on one message, so a refused value must read back as the last accepted
    // one: -3 leaves 1208, 1000000000 leaves 0, and INT32_MIN leaves 999999999. The accepted ends
    // of the range are -2 and 999999999.
    struct Case {
        KLLONG set;
        int rc;
        KLLONG reads; // after the call
    } cases[] = {{-2, 1, -2},
                 {1208, 1, 1208},
                 {-3, 0, 1208},
                 {-1, 1, -1},
                 {0, 1, 0},
                 {1000000000, 0, 0},
                 {999999999, 1, 999999999},
                 {INT32_MIN, 0, 999999999}};
    for (const Case& k : cases) {
        EXPECT_EQ(k.rc, klMsgSetCCSID(h, k.set, &c.cc, &c.rr)) << k.set;
        EXPECT_EQ(k.rc ? C(0, 0) : C(2, 103), c) << k.set;
        EXPECT_EQ(1, klMsgGetCCSID(h, &value, &c.cc, &c.rr));
        EXPECT_EQ(k.reads, value) << k.set;
    }
    EXPECT_EQ(0, klMsgGetCCSID(h, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 100), c);
    // The session is still closed here, yet the reason is 100 and not 57: the null pointer is
    // noticed before the state of the session.
    EXPECT_EQ(0, klMsgGetElementCCSID(h, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 100), c);
    KLLONG sec = -1;
    EXPECT_EQ(1, klMsgGetLastError(h, 0, nullptr, nullptr, &sec, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 100), c);
}

TEST_F(ApiCcsid, ElementCcsidNeedsAnOpenSessionOnceAndKeepsTheOldOneOnFailure) {
    session();
    KLHMSG h = message("MSG.A");
    KLLONG value = -77;
    Codes c;
    EXPECT_EQ(0, klMsgGetElementCCSID(h, &value, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 57), c);
    // The refused read left the caller's variable untouched.
    EXPECT_EQ(-77, value);
    EXPECT_EQ(0, klMsgSetElementCCSID(h, 1208, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 57), c);
    ASSERT_EQ(1, klSesOpen(ses, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, klMsgGetElementCCSID(h, &value, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(819, value); // the queue manager's CCSID is the session's default
    EXPECT_EQ(1, klMsgSetElementCCSID(h, 1208, &c.cc, &c.rr));
    // The element CCSID is stricter than the message CCSID, which accepts 0 and -1. A refusal
    // gives 139, and the 1208 set before stays in force.
    for (KLLONG bad : {0, -1, 999999}) {
        EXPECT_EQ(0, klMsgSetElementCCSID(h, bad, &c.cc, &c.rr)) << bad;
        EXPECT_EQ(C(2, 139), c) << bad;
        EXPECT_EQ(1, klMsgGetElementCCSID(h, &value, &c.cc, &c.rr));
        EXPECT_EQ(1208, value) << bad;
    }
    // Set once, the element CCSID is changed also while the session is closed.
    ASSERT_EQ(1, klSesClose(ses, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, klMsgSetElementCCSID(h, 850, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, klMsgGetElementCCSID(h, &value, &c.cc, &c.rr));
    EXPECT_EQ(850, value);
}

} // namespace
