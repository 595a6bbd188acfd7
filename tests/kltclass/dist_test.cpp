// A distribution list of three through libklt.so, with the stand-in's list support on and off.
#include <fstream>
#include <string>

#include "cls_fixture.h"

using namespace clstest;

namespace {

class ClsDistList : public ClsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ClsDistList, SendsToEveryMember) {
    hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, GetParam());
    KlSession* s = openSession(GetParam() ? "LISTS" : "MEMBERS");
    KlDistributionList* list = s->createDistributionList("DL.THREE");
    EXPECT_EQ(3, list->getSenderCount());
    KlMessage* m = message("M", "to all", s);
    list->send(*m);
    const char* queues[] = {"Q.CLS.1", "Q.CLS.2", "Q.CLS.3"};
    for (const char* q : queues) EXPECT_EQ(1, depth(q)) << q;

    std::string file = dir + "/send.txt";
    std::ofstream(file) << "file for every member\n";
    list->sendFile(*message("F", "", s), file.c_str());
    int32_t first = depth(queues[0]);
    EXPECT_GT(first, 1);
    for (const char* q : queues) EXPECT_EQ(first, depth(q)) << q;

    // Members by index, each the same object every time.
    const char* names[] = {"SP.Q1", "SP.Q2", "SP.Q3"};
    for (int i = 0; i < 3; i++) {
        KlSender* member = list->getSender(i);
        ASSERT_NE(nullptr, member);
        EXPECT_EQ(member, list->getSender(i));
        EXPECT_EQ(names[i], str(member->getName()));
    }
    for (int bad : {-1, 3}) {
        try {
            list->getSender(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const KlErrorException& e) {
            EXPECT_EQ("getSender", str(e.getMethodName()));
            EXPECT_EQ("index out of bounds", str(e.getStatusText()));
            EXPECT_EQ(58, e.getReasonCode());
        }
        KlStatus last = list->getLastErrorStatus();
        EXPECT_EQ(2, last.getCompletionCode());
        EXPECT_EQ(58, last.getReasonCode());
    }

    // A member belongs to the list: the session does not delete it, and the list still sends.
    KlSender* member = list->getSender(1);
    EXPECT_THROW(s->deleteSender(&member), KlErrorException);
    EXPECT_EQ(list->getSender(1), member);
    list->send(*m);
    for (const char* q : queues) EXPECT_EQ(first + 1, depth(q)) << q;
    s->deleteDistributionList(&list);
    EXPECT_EQ(nullptr, list);
    release(s);
    factory->deleteSession(&s);
}

INSTANTIATE_TEST_SUITE_P(ListSupport, ClsDistList, ::testing::Values(1, 0));

// An index out of range replaces an earlier failure recorded as the list's last error.
TEST_F(ClsTest, ListIndexAfterEarlierFailure) {
    KlDistributionList* dl = list("DL.THREE");
    EXPECT_THROW(dl->sendFile(*message("M"), ""), KlErrorException);
    EXPECT_EQ(136, dl->getLastErrorStatus().getReasonCode());
    EXPECT_THROW(dl->getSender(7), KlErrorException);
    EXPECT_EQ(58, dl->getLastErrorStatus().getReasonCode());
}

} // namespace
