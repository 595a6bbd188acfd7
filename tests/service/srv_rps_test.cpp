// Services filled from the repository's service points: senders and receivers by their own
// name, publishers and subscribers through the service points they reference, reserved names.
#include <fstream>

#include "klrps.h"
#include "srv_fixture.h"

using namespace srvtest;

namespace {

// The entries carry values on purpose that must be ignored or refused: sp1 is predefined yet names
// a model queue and prefix, sp2 is dynamic yet names a queue, and sp5 has a CCSID that is not
// accepted. Publishers and subscribers hold no queue data, just references to service points by
// xmi.id.
const char* kRepository = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE Repository SYSTEM "klt.dtd">
<Repository>
  <ServicePoint xmi.label="SRV.PRE" xmi.id="sp1">
    <ServicePoint_serviceType value="HVRFH2"/>
    <ServicePoint_definitionType value="Predefined"/>
    <ServicePoint_queueName value="Q.PRE"/>
    <ServicePoint_modelQueueName value="MODEL.PRE"/>
    <ServicePoint_dynamicQueuePrefix value="PRE.*"/>
    <ServicePoint_CCSID value="1208"/>
    <ServicePoint_encoding value="Reversed"/>
    <ServicePoint_simulatedGroupSupport value="Yes"/>
    <ServicePoint_defaultMCDDomain value="xml"/>
    <ServicePoint_customParameters value="c=1"/>
  </ServicePoint>
  <ServicePoint xmi.label="SRV.DYN" xmi.id="sp2">
    <ServicePoint_serviceType value="Native"/>
    <ServicePoint_definitionType value="Dynamic"/>
    <ServicePoint_queueName value="Q.DYN"/>
    <ServicePoint_modelQueueName value="MODEL.DYN"/>
    <ServicePoint_dynamicQueuePrefix value="DYN.*"/>
  </ServicePoint>
  <ServicePoint xmi.label="KLT.SYSTEM.SENDER" xmi.id="sp3">
    <ServicePoint_definitionType value="Predefined"/>
    <ServicePoint_queueName value="Q.SYS"/>
  </ServicePoint>
  <ServicePoint xmi.label="SYSTEM.DEFAULT.SENDER" xmi.id="sp4">
    <ServicePoint_queueName value="Q.SYSDEF"/>
  </ServicePoint>
  <ServicePoint xmi.label="SRV.BADCCSID" xmi.id="sp5">
    <ServicePoint_queueName value="Q.BAD"/>
    <ServicePoint_CCSID value="1000000000"/>
  </ServicePoint>
  <ServicePoint xmi.label="SRV.LONGCUST" xmi.id="sp6">
    <ServicePoint_queueName value="Q.LONG"/>
    <ServicePoint_customParameters value="ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"/>
  </ServicePoint>
  <Publisher xmi.label="PUB.OK" xmi.id="pub1">
    <Publisher_SenderRef href="sp2"/>
  </Publisher>
  <Publisher xmi.label="PUB.RESERVED" xmi.id="pub2">
    <Publisher_SenderRef href="sp4"/>
  </Publisher>
  <Subscriber xmi.label="SUB.OK" xmi.id="sub1">
    <Subscriber_SenderRef href="sp2"/>
    <Subscriber_ReceiverRef href="sp1"/>
  </Subscriber>
</Repository>
)";

class SrvRps : public SrvTest {
  public:
    KLHRPS tree = nullptr;
    void SetUp() override {
        SrvTest::SetUp();
        std::string repos = dir + "/klt.xml", host = dir + "/klthost.xml";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before klRpsCreate reads it.
        std::ofstream(repos) << kRepository;
        // The DOCTYPE names klt.dtd by a relative path, so a copy is placed beside the repository
        // file.
        std::ifstream dtd(std::string(KLT_FIXTURES) + "/repository/klt.dtd");
        std::ofstream(dir + "/klt.dtd") << dtd.rdbuf();
        std::ifstream hostIn(std::string(KLT_FIXTURES) + "/repository/klthost.xml");
        std::ofstream(host) << hostIn.rdbuf();
        tree = klRpsCreate(ses, 0, 0, -1, "SRV.SESSION", -1, repos.c_str(), -1, host.c_str(), &st);
        ASSERT_NE(nullptr, tree) << std::hex << st.code;
        int32_t isOpen = 0;
        klRpsGetIsOpen(tree, 0, &isOpen, &st);
        // The tree may already be open after its creation; it is opened here only if it is not.
        if (!isOpen) {
            ASSERT_TRUE(klRpsOpen(tree, 0, 0, -1, repos.c_str(), -1, host.c_str(), &st))
                << std::hex << st.code;
        }
    }
    void TearDown() override {
        // The tree was created on the session of the base fixture, so it is deleted before the
        // base fixture is torn down.
        klRpsDelete(&tree, 0, &st);
        SrvTest::TearDown();
    }
};

// The definition type decides which names are taken. For a predefined service point the queue name
// is kept, and the model queue and prefix are left empty although the repository gives both.
TEST_F(SrvRps, PredefinedServicePointFillsASenderWithoutModelAndPrefix) {
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.PRE");
    ASSERT_TRUE(klTzSrvUpdateFromRepos(h, tree, &st)) << std::hex << st.code;
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_EQ("Q.PRE", getStr(h, KLSRV_STR_Q_NAME));
    EXPECT_EQ("", getStr(h, KLSRV_STR_MODEL_Q_NAME));
    // Starting from -1 shows that the call really wrote the length; with no buffer passed, only
    // the length is asked for.
    int len = -1;
    ASSERT_TRUE(klTzSrvGetStringProp(h, KLSRV_STR_DYNAMIC_PREFIX, 0, &len, nullptr, &st));
    EXPECT_EQ(0, len);
    EXPECT_EQ(KLSRV_SND_HVRFH2, getInt(h, KLSRV_INT_SND_TYPE));
    EXPECT_EQ(KLSRV_DEFN_PREDEFINED, getInt(h, KLSRV_INT_DEFN_TYPE));
    EXPECT_EQ(1208, getInt(h, KLSRV_INT_CCSID));
    // The repository's words become numbers: "Reversed" gives encoding 1, and "Yes" gives 1 for
    // simulated groups.
    EXPECT_EQ(1, getInt(h, KLSRV_INT_ENCODING));
    EXPECT_EQ(1, getInt(h, KLSRV_INT_SIMGRP));
    EXPECT_EQ("xml", getStr(h, KLSRV_STR_MCD_DOMAIN));
    EXPECT_EQ("c=1", getStr(h, KLSRV_STR_CUST_PARMS));
}

TEST_F(SrvRps, DynamicServicePointOpensFromItsModelQueue) {
    // The open creates its queue from this model, so the model must exist by then.
    defineModel("MODEL.DYN", HVQDT_PERMANENT_DYNAMIC);
    KLHSRV h = service(KLSRV_TYPE_RECEIVER, "SRV.DYN");
    ASSERT_TRUE(klTzSrvUpdateFromRepos(h, tree, &st));
    // Q.DYN from the repository is not used. The name stays empty until the open, when the created
    // queue's name is filled in.
    EXPECT_EQ("", getStr(h, KLSRV_STR_Q_NAME));
    EXPECT_EQ("MODEL.DYN", getStr(h, KLSRV_STR_MODEL_Q_NAME));
    EXPECT_EQ(KLSRV_DEFN_PERM_DYNAMIC, getInt(h, KLSRV_INT_DEFN_TYPE));
    ASSERT_TRUE(klTzSrvOpen(h, 0, &st)) << std::hex << st.code;
    // rfind with position 0 can match only at the start, so 0 means the name begins with "DYN.",
    // the prefix "DYN.*" without its asterisk.
    EXPECT_EQ(0u, getStr(h, KLSRV_STR_Q_NAME).rfind("DYN.", 0)) << getStr(h, KLSRV_STR_Q_NAME);
}

// A name that is not found still returns true: the service keeps its own name as queue name, and
// the code tells which kind was missing, except for a subscriber's receiver, which gets KL_ERR_OK.
// Reserved names and refused values return false.
TEST_F(SrvRps, NotFoundAndReservedNames) {
    const struct {
        int type;
        const char* name;
        int32_t code;
        bool ok;
        const char* queue;
        int sndType;
    } cases[] = {
        {KLSRV_TYPE_RECEIVER, "SRV.NOWHERE", KL_ERR_RECEIVER_NOT_IN_REPOS, true, "SRV.NOWHERE", 1},
        {KLSRV_TYPE_SENDER, "SRV.NOWHERE", KL_ERR_SENDER_NOT_IN_REPOS, true, "SRV.NOWHERE", 1},
        {KLSRV_TYPE_SUB_RECEIVER, "SRV.NOWHERE", KL_ERR_OK, true, "SRV.NOWHERE", 4},
        {KLSRV_TYPE_PUBLISHER, "PUB.MISSING", KL_ERR_RPS_PUBLISHER_NOT_FOUND, true, "PUB.MISSING",
         4},
        {KLSRV_TYPE_SUBSCRIBER, "SUB.MISSING", KL_ERR_RPS_SUBS_NOT_FOUND, true, "SUB.MISSING", 4},
        {KLSRV_TYPE_PUBLISHER, "PUB.RESERVED", KL_ERR_RESERVED_NAME_IN_REPOS, false, "PUB.RESERVED",
         4},
        {KLSRV_TYPE_SENDER, "KLT.SYSTEM.SENDER", KL_ERR_RESERVED_NAME_IN_REPOS, false, "Q.SYS", 1},
        {KLSRV_TYPE_SENDER, "SRV.BADCCSID", KL_ERR_RPS_PROP_UPDATE_ERROR, false, nullptr, 1},
        // custom parameters of 513 bytes: the service's own reason (229), not an internal one
        {KLSRV_TYPE_SENDER, "SRV.LONGCUST", KL_ERR_CUST_PARM_LEN_ERR, false, "Q.LONG", 1},
    };
    for (const auto& c : cases) {
        KLHSRV h = service(c.type, c.name);
        EXPECT_EQ(c.ok, (bool)klTzSrvUpdateFromRepos(h, tree, &st)) << c.name;
        EXPECT_EQ(c.code, st.code) << c.name << " " << std::hex << st.code;
        EXPECT_EQ(0, st.secondary);
        // The SRV.BADCCSID row has no expected queue name, so this check is skipped for it.
        if (c.queue) {
            EXPECT_EQ(c.queue, getStr(h, KLSRV_STR_Q_NAME)) << c.name;
        }
        // The send type is 1 for the senders and receivers here and 4 for publishers, subscribers
        // and their receivers.
        EXPECT_EQ(c.sndType, getInt(h, KLSRV_INT_SND_TYPE)) << c.name;
        EXPECT_EQ(0, getInt(h, KLSRV_INT_CCSID)) << c.name; // a refused value changes nothing
    }
}

// PUB.OK and SUB.OK both take their sending side from sp2. The subscriber's receiver takes its
// values from sp1, through the second reference.
TEST_F(SrvRps, PublisherAndSubscriberFollowTheirReferences) {
    KLHSRV pub = service(KLSRV_TYPE_PUBLISHER, "PUB.OK");
    ASSERT_TRUE(klTzSrvUpdateFromRepos(pub, tree, &st)) << std::hex << st.code;
    EXPECT_EQ(KLSRV_SND_HVRFH, getInt(pub, KLSRV_INT_SND_TYPE)); // the sender says Native
    EXPECT_EQ("MODEL.DYN", getStr(pub, KLSRV_STR_MODEL_Q_NAME));

    KLHSRV sub = service(KLSRV_TYPE_SUBSCRIBER, "SUB.OK");
    KLHSRV rcv = service(KLSRV_TYPE_SUB_RECEIVER, "SUB.OK.RECEIVER");
    // The link must be in place before the update: the call names just the subscriber, and the
    // receiver is filled through this handle. Its own name, SUB.OK.RECEIVER, does not occur in the
    // repository.
    klTzSrvSetSubReceiverHandle(sub, rcv, &st);
    ASSERT_TRUE(klTzSrvUpdateFromRepos(sub, tree, &st)) << std::hex << st.code;
    EXPECT_EQ(KLSRV_SND_HVRFH, getInt(sub, KLSRV_INT_SND_TYPE));
    EXPECT_EQ("DYN.*", getStr(sub, KLSRV_STR_DYNAMIC_PREFIX));
    EXPECT_EQ("Q.PRE", getStr(rcv, KLSRV_STR_Q_NAME));
    EXPECT_EQ(KLSRV_SND_HVRFH2, getInt(rcv, KLSRV_INT_SND_TYPE));
    // The rule for predefined service points holds for the linked receiver too: MODEL.PRE is left
    // out.
    EXPECT_EQ("", getStr(rcv, KLSRV_STR_MODEL_Q_NAME));
}

} // namespace
