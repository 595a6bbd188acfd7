/* The full repository fixture: every object is found by name with the values the file gives,
   every policy and service-point setting in word and number forms (full.expect). */
#include <fstream>
#include <sstream>
#include <vector>

#include "rps_test.h"

namespace {

// Each line becomes its words, split at white space; blank lines and those starting with '#' are
// dropped. Splitting cannot produce an empty word, so a lone "-" stands for one: "a - b" gives
// "a", "" and "b". The first word names the kind of line, and each test picks out its own.
std::vector<std::vector<std::string>> readExpect() {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(fixture("full.expect"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s == "-" ? "" : s);
        lines.push_back(w);
    }
    return lines;
}

class FullRepository : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body but not TearDown, which is why the tree starts as
    // null and is tested before its release.
    void SetUp() override {
        tree = openTree(scratch() + "/full.xml");
        ASSERT_NE(nullptr, tree);
        expect = readExpect();
        // The tests loop over these lines, so a missing or truncated file would otherwise let them
        // pass with little or nothing compared.
        ASSERT_GT(expect.size(), 200u);
    }
    void TearDown() override {
        if (tree) releaseTree(tree);
    }

    /* Applies the named object to a fresh double and returns it. */
    FakeObject applied(const std::string& label, int objectType, int handleType) {
        // A new double for each call, so what the snapshot holds comes from this one object.
        int32_t h = fakeCreate(handleType);
        EXPECT_EQ(KL_ERR_OK, updateObject(tree, label, objectType, h)) << label;
        return fakeSnapshot(h);
    }

    KLHRPS tree = nullptr;
    std::vector<std::vector<std::string>> expect;
};

TEST_F(FullRepository, PolicySettingsReachThePolicy) {
    std::map<std::string, FakeObject> policies;
    // The number of integer lines for each policy, compared at the end with the number of integers
    // the double received. The loop proves that each expected setting arrived, and the equal
    // counts prove that no other integer did.
    std::map<std::string, size_t> intLines;
    int checked = 0;
    for (const auto& w : expect) {
        if (w[0] != "pol" || (w[2] != "int" && w[2] != "str")) continue;
        // A policy has many lines in the expectation file but is applied once, at its first line;
        // later lines read the stored snapshot.
        if (!policies.count(w[1])) policies[w[1]] = applied(w[1], KLRPS_POLICY, KL_HTYPE_POLICY);
        const FakeObject& p = policies[w[1]];
        int id = std::stoi(w[3]);
        if (w[2] == "int") {
            intLines[w[1]]++;
            // Tells a setting that never arrived from one with a wrong value, and stops before
            // at() would throw.
            ASSERT_TRUE(p.ints.count(id)) << w[1] << " " << id;
            EXPECT_EQ(std::stoi(w[4]), p.ints.at(id)) << w[1] << " " << id;
        } else {
            ASSERT_TRUE(p.strings.count(id)) << w[1] << " " << id;
            EXPECT_EQ(w[4], p.strings.at(id)) << w[1] << " " << id;
        }
        checked++;
    }
    // Four different policies have to appear in the file, so the loss of one policy's lines is
    // noticed.
    EXPECT_EQ(4u, policies.size());
    /* Nothing beyond the file's settings: words a table lacks set nothing. */
    for (const auto& p : policies) EXPECT_EQ(intLines[p.first], p.second.ints.size()) << p.first;
    EXPECT_GT(checked, 100);
}

TEST_F(FullRepository, ConnectionDefinitions) {
    std::map<std::string, ConnDefn> defns;
    for (const auto& w : expect) {
        if (w[0] != "pol" || w[2] != "conn") continue;
        // The first line of a policy fetches its definition and checks its connection count; the
        // later ones compare a field each against the stored copy.
        if (!defns.count(w[1])) {
            ConnDefn d;
            memset(&d, 0, sizeof d);
            d.connType = d.connMode = d.trusted = 99; /* the caller's defaults */
            KLERRCODE st;
            EXPECT_TRUE(klRpsGetConnectionDefn(tree, 0, -1, w[1].c_str(), 0, 0, &d, &st))
                << std::hex << st.code;
            int32_t count = 0;
            EXPECT_EQ(KL_ERR_OK, countOf(tree, w[1], KLRPS_POLICY, KLRPS_CONNECTION, &count));
            EXPECT_EQ(1, count);
            defns[w[1]] = d;
        }
        const ConnDefn& d = defns[w[1]];
        if (w[3] == "name") {
            // The string and its reported length are checked separately, since the length is an
            // output of its own.
            EXPECT_EQ(w[4], d.name);
            EXPECT_EQ((int)w[4].size(), d.nameLen);
            std::string name;
            // The connection name can be read in two ways, by object name and through the
            // definition, and both must give the same text.
            EXPECT_EQ(KL_ERR_OK, objectName(tree, w[1], KLRPS_POLICY, KLRPS_CONNECTION, 0, &name));
            EXPECT_EQ(w[4], name);
        } else if (w[3] == "chan") {
            EXPECT_EQ(w[4], d.chanName);
            EXPECT_EQ((int)w[4].size(), d.chanNameLen);
        } else if (w[3] == "adr") {
            EXPECT_EQ(w[4], d.svrAdr);
            EXPECT_EQ((int)w[4].size(), d.svrAdrLen);
        } else {
            // The name and address lines are handled above. Of the rest, "mode" and "type" pick
            // their own fields and any other word falls through to the trusted option.
            const int32_t got = w[3] == "mode"   ? d.connMode
                                : w[3] == "type" ? d.connType
                                                 : d.trusted;
            EXPECT_EQ(std::stoi(w[4]), got) << w[1] << " " << w[3];
        }
    }
    EXPECT_EQ(4u, defns.size());
    /* A word the table does not have leaves the caller's value: POL.W2 and POL.W3 have no
       trusted option, POL.W3 no connection type. */
    EXPECT_EQ(99, defns["POL.W2"].trusted);
    EXPECT_EQ(99, defns["POL.W3"].connType);
}

TEST_F(FullRepository, HandlerInvocationsInDocumentOrder) {
    for (const auto& w : expect) {
        if (w[0] != "pol") continue;
        KLERRCODE st;
        if (w[2] == "invcount") {
            int32_t count = -1;
            EXPECT_EQ(KL_ERR_OK, countOf(tree, w[1], KLRPS_POLICY, KLRPS_INVOCATION, &count));
            EXPECT_EQ(std::stoi(w[3]), count) << w[1];
        } else if (w[2] == "inv") {
            KLLIBINV inv;
            memset(&inv, 0, sizeof inv);
            // The lengths go in as -1 and must come back as the sizes of the two strings, so an
            // untouched field cannot be mistaken for a result.
            inv.handlerNameLen = inv.parmsLen = -1;
            // The fourth word is the invocation's index, so the file fixes the order as well as
            // the contents. Fatal, because the comparisons below read the strings this call fills
            // in.
            ASSERT_TRUE(klRpsGetLibraryInv(tree, 0, -1, w[1].c_str(), std::stoi(w[3]), &inv, &st));
            EXPECT_EQ(w[4], inv.handlerName);
            EXPECT_EQ((int)w[4].size(), inv.handlerNameLen);
            EXPECT_EQ(w[5], inv.parms);
            EXPECT_EQ((int)w[5].size(), inv.parmsLen);
        }
    }
    KLLIBINV inv;
    KLERRCODE st;
    // POL.W0 has no third invocation, so index 2 is refused, and a negative index gets the same
    // code.
    EXPECT_FALSE(klRpsGetLibraryInv(tree, 0, -1, "POL.W0", 2, &inv, &st));
    EXPECT_EQ(KL_ERR_RPS_INVALID_INDEX, st.code);
    EXPECT_FALSE(klRpsGetLibraryInv(tree, 0, -1, "POL.W0", -1, &inv, &st));
    EXPECT_EQ(KL_ERR_RPS_INVALID_INDEX, st.code);
}

TEST_F(FullRepository, ServicePointSettingsReachTheService) {
    std::map<std::string, FakeObject> services;
    for (const auto& w : expect) {
        if (w[0] != "srv") continue;
        if (!services.count(w[1])) services[w[1]] = applied(w[1], KLRPS_SERVICE, KL_HTYPE_SERVICE);
        const FakeObject& s = services[w[1]];
        int id = std::stoi(w[3]);
        if (w[2] == "int") {
            ASSERT_TRUE(s.ints.count(id)) << w[1] << " " << id;
            EXPECT_EQ(std::stoi(w[4]), s.ints.at(id)) << w[1] << " " << id;
        } else {
            ASSERT_TRUE(s.strings.count(id)) << w[1] << " " << id;
            EXPECT_EQ(w[4], s.strings.at(id)) << w[1] << " " << id;
        }
    }
    EXPECT_EQ(5u, services.size());
    for (const auto& s : services) {
        // The lines checked above prove that the listed settings arrived. The fixed totals of 5
        // integers and 10 strings also catch a setting that the service received and the file does
        // not list.
        EXPECT_EQ(5u, s.second.ints.size()) << s.first;
        EXPECT_EQ(10u, s.second.strings.size()) << s.first;
    }
}

TEST_F(FullRepository, ListsPublishersSubscribersAndHandlers) {
    for (const auto& w : expect) {
        std::string name;
        if (w[0] == "dl") {
            int32_t count = -1;
            EXPECT_EQ(KL_ERR_OK, countOf(tree, w[1], KLRPS_DISTLIST, KLRPS_SENDER, &count));
            // Fatal, because count bounds the reads of the words that follow. For a list with
            // three members the third word is 3 and the names are words four to six, w[3] to w[5].
            ASSERT_EQ(std::stoi(w[2]), count);
            for (int i = 0; i < count; i++) {
                EXPECT_EQ(KL_ERR_OK,
                          objectName(tree, w[1], KLRPS_DISTLIST, KLRPS_SENDER, i, &name));
                EXPECT_EQ(w[3 + i], name) << w[1] << " " << i; /* '|' references resolve too */
            }
            // Indexes run from 0 to count - 1, so the count itself is the first one refused: with
            // three members, 0 to 2 give names and 3 is an error.
            EXPECT_EQ(KL_ERR_RPS_INVALID_INDEX,
                      objectName(tree, w[1], KLRPS_DISTLIST, KLRPS_SENDER, count, &name));
        } else if (w[0] == "pub") {
            EXPECT_EQ(KL_ERR_OK, objectName(tree, w[1], KLRPS_PUBLISHER, KLRPS_SENDER, 0, &name));
            EXPECT_EQ(w[2], name);
        } else if (w[0] == "sub") {
            EXPECT_EQ(KL_ERR_OK, objectName(tree, w[1], KLRPS_SUBSCRIBER, KLRPS_SENDER, 0, &name));
            EXPECT_EQ(w[2], name);
            EXPECT_EQ(KL_ERR_OK,
                      objectName(tree, w[1], KLRPS_SUBSCRIBER, KLRPS_RECEIVER, 0, &name));
            EXPECT_EQ(w[3], name);
        } else if (w[0] == "ph") {
            FakeObject l = applied(w[1], KLRPS_POLICY_HANDLER, KL_HTYPE_LIBRARY);
            EXPECT_EQ(w[2], l.strings[5002]);
            // An empty word in the file means that the setting must be absent, not present with an
            // empty value. The count has to be taken before operator[] is used on this key,
            // because that would insert it.
            EXPECT_EQ(w[3].empty() ? 0u : 1u, l.strings.count(5003));
            if (!w[3].empty()) {
                EXPECT_EQ(w[3], l.strings[5003]);
            }
        }
    }
    int32_t count = -1;
    // The handler list is the repository's own, so the name given does not matter: two unrelated
    // names are accepted here and below.
    EXPECT_EQ(KL_ERR_OK,
              countOf(tree, "any name at all", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, &count));
    EXPECT_EQ(2, count);
    std::string name;
    // Index 1 is the second of the two handlers.
    EXPECT_EQ(KL_ERR_OK,
              objectName(tree, "ignored", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, 1, &name));
    EXPECT_EQ("PH.2", name);
}

} // namespace
