// A small repository as directory entries, in the layout the loader tool writes: one entry per
// object under cn=KELInfo,<suffix>, a policy's settings in its four sub-entries, list values in
// the reverse of the file's order.
#ifndef KLT_TESTS_LDADATA_H
#define KLT_TESTS_LDADATA_H

#include <string>

#include "slapdfix.h"

// Builds the LDIF text of a test repository below the given suffix, and a second function loads it
// into a running fixture server. The shared pieces (container name, common object classes, the
// policy's name) are built first, then joined into one string that runs from the container down to
// the policy's settings. Parents come before their children, because a directory refuses an entry
// whose parent does not exist yet. The read tests compare against these exact values and counts:
// one container, nine objects directly below it and four settings below the policy, 14 entries in
// all. A changed value or entry here needs a matching change there.
inline std::string repositoryLdif(const std::string& suffix) {
    const std::string base = "cn=KELInfo," + suffix;
    // Object classes common to the handlers, service points, distribution list, publisher and
    // subscriber. The text ends with a line feed, so the next literal must start a new attribute
    // line; the policy and its settings have other classes and write their own.
    const std::string sap =
        "objectClass: top\nobjectClass: cimManagedElement\n"
        "objectClass: cimManagedSystemElement\nobjectClass: cimLogicalElement\n";
    // Used both as the policy's own name and as the parent in its settings' names, so the two
    // cannot drift apart. The entry is named by its ID, p1, not by its display name P1.
    const std::string pol = "ostrel-KelID=p1," + base;
    // Makes one sub-entry of the policy. The caller passes complete attribute lines, each ending
    // in a line feed, because the description line follows them directly. The name goes into the
    // entry's DN and again into settingID, which must agree: "Send attributes" gives
    // settingID=Send attributes,ostrel-KelID=p1,cn=KELInfo,<suffix>.
    auto setting = [&](const std::string& name, const std::string& cls, const std::string& attrs) {
        // The class value has no line feed of its own; the literal after it begins with one. The
        // empty line at the end closes the LDIF record, without which the next dn line would run
        // into this entry.
        return "dn: settingID=" + name + "," + pol + "\nobjectClass: " + cls +
               "\nobjectClass: top\nobjectClass: cimManagedElement\nobjectClass: cimSetting\n"
               "objectClass: eProperty\n" +
               attrs + "description: P1\npropertyType: " + name + "\nsettingID: " + name +
               "\ncaption: " + name + "\n\n";
    };
    // The values are chosen so that a mix-up shows. Send and Receive hold opposite values for
    // ImplicitOpen and LeaveOpen, Publish and Subscribe for Anonymous and CorrelAsId, and the
    // subscriber's sender and receiver are different points. Attributes left out, such as the
    // model queue of SP1, let the tests see how an absent value reads.
    return "dn: " + base +
           "\nobjectClass: container\nobjectClass: top\ncn: KELInfo\n\n"
           // policy handlers
           "dn: ostrel-KelID=h1," +
           base + "\nobjectClass: ostrel-KelPolicyHandler\n" + sap +
           "objectClass: eSoftware\nostrel-KelName: H1\nostrel-KelID: h1\n"
           "ostrel-KelLibrary: libhandler1\nostrel-KelInitParms: mode=first\n"
           "description: first handler\nsoftware: H1\ncaption: first handler\n\n"
           "dn: ostrel-KelID=h2," +
           base + "\nobjectClass: ostrel-KelPolicyHandler\n" + sap +
           "objectClass: eSoftware\nostrel-KelName: H2\nostrel-KelID: h2\n"
           "ostrel-KelLibrary: libhandler2\n\n"
           // service points
           "dn: ostrel-KelID=s1," +
           base + "\nobjectClass: ostrel-KelServicePoint\n" + sap +
           "objectClass: eSAP\nostrel-KelName: SP1\nostrel-KelID: s1\n"
           "ostrel-KelServiceType: HVRFH2\nostrel-KelDefinitionType: Predefined\n"
           "ostrel-KelDefaultFormat: HVSTR\nostrel-KelEncoding: Normal\n"
           "ostrel-KelSimulatedGroupSupport: No\nostrel-KelDefaultMCDDomain: xml\n"
           "ostrel-KelCustomParameters: a=b\nostrel-KelQName: Q.ONE\nostrel-KelQMgrName: QM1\n"
           "ostrel-KelCcsid: 1208\ndescription: first point\nsapName: SP1\n\n"
           "dn: ostrel-KelID=s2," +
           base + "\nobjectClass: ostrel-KelServicePoint\n" + sap +
           "objectClass: eSAP\nostrel-KelName: SP2\nostrel-KelID: s2\n"
           "ostrel-KelDefinitionType: Dynamic\nostrel-KelModelQName: MODEL.Q\n"
           "ostrel-KelDynamicQueuePrefix: DYN.*\nostrel-KelQName: Q.TWO\n\n"
           "dn: ostrel-KelID=s3," +
           base + "\nobjectClass: ostrel-KelServicePoint\n" + sap +
           "objectClass: eSAP\nostrel-KelName: SP3\nostrel-KelID: s3\nostrel-KelQName: Q.THREE\n\n"
           // distribution list: members SP1 then SP2 in the file, so SP2 first here
           "dn: ostrel-KelID=d1," +
           base + "\nobjectClass: ostrel-KelDistributionList\n" + sap +
           "objectClass: eSAP\nostrel-KelName: DL1\nostrel-KelID: d1\n"
           "ostrel-KelServicePointIDs: s2\nostrel-KelServicePointIDs: s1\n"
           "ostrel-KelServicePoints: SP2\nostrel-KelServicePoints: SP1\n\n"
           // publisher and subscriber
           "dn: ostrel-KelID=pb1," +
           base + "\nobjectClass: ostrel-KelPublisher\n" + sap +
           "objectClass: eSAP\nostrel-KelName: PUB1\nostrel-KelID: pb1\n"
           "ostrel-KelSenderRefID: s1\nostrel-KelSenderRefName: SP1\n\n"
           "dn: ostrel-KelID=sb1," +
           base + "\nobjectClass: ostrel-KelSubscriber\n" + sap +
           "objectClass: eSAP\nostrel-KelName: SUB1\nostrel-KelID: sb1\n"
           "ostrel-KelReceiverRefID: s2\nostrel-KelReceiverRefName: SP2\n"
           "ostrel-KelSenderRefID: s3\nostrel-KelSenderRefName: SP3\n\n"
           // policy: invocations H1 then H2 in the file, so H2 first here
           "dn: " +
           pol +
           "\nobjectClass: ostrel-KelPolicy\nobjectClass: top\n"
           "objectClass: cimManagedElement\nobjectClass: cimConfiguration\n"
           "objectClass: ePropertySet\nostrel-KelName: P1\nostrel-KelID: p1\n"
           "ostrel-KelConnectionName: CONN1\nostrel-KelConnectionMode: Real\n"
           "ostrel-KelConnectionType: Client\nostrel-KelClientChannel: CHAN1\n"
           "ostrel-KelClientTCPServerAddress: host1(1414)\nostrel-KelTrustedOption: Normal\n"
           "ostrel-KelSyncpoint: Yes\nostrel-KelMessageContext: PassAll\n"
           "ostrel-KelHandlerInvocation: H2;\nostrel-KelHandlerInvocation: H1;x=1;y=2\n"
           "ostrel-KelHandlerRef: h2\nostrel-KelHandlerRef: h1\n"
           "description: policy one\ncid: P1\ncaption: policy one\n\n" +
           setting("Publish attributes", "ostrel-KelPublishAttributes",
                   "ostrel-KelRetain: Yes\nostrel-KelAnonymous: No\nostrel-KelCorrelAsId: Yes\n") +
           setting(
               "Subscribe attributes", "ostrel-KelSubscribeAttributes",
               "ostrel-KelAnonymous: Yes\nostrel-KelCorrelAsId: No\n"
               "ostrel-KelDeliveryPersistence: AsPublished\nostrel-KelSubscriptionPoint: SUBPT\n") +
           setting("Receive attributes", "ostrel-KelReceiveAttributes",
                   "ostrel-KelImplicitOpen: No\nostrel-KelLeaveOpen: Yes\n"
                   "ostrel-KelWaitInterval: 2500\nostrel-KelFileDisposition: Append\n") +
           setting("Send attributes", "ostrel-KelSendAttributes",
                   "ostrel-KelImplicitOpen: Yes\nostrel-KelLeaveOpen: No\nostrel-KelPriority: 7\n"
                   "ostrel-KelExpiry: Unlimited\nostrel-KelBindOnOpen: AsTransport\n"
                   "ostrel-KelFileRecordLength: 80\nostrel-KelApplicationGroup: GRP\n");
}

// Call it after the server has started, and once per server: the entry names are fixed, so a
// second load would add names that already exist.
inline bool populateRepository(SlapdFixture& fx) { return fx.addLdif(repositoryLdif(fx.suffix())); }

#endif
