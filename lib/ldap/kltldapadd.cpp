/* Entry writers of the directory loader. Every writer builds the entry's name, probes whether
   the entry exists, builds one list of modifications from a table of attributes, reports it and
   sends one add or modify request. */
#include "kltldapadd.h"

#include "ldapx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds the first non-zero code passed to LdaNoteDeferred for the life of the process. Nothing in
// this file sets it back to zero.
int gDeferredRc = 0;

/* One attribute of an entry with the values it gets from the item (none: no value). */
struct Attr {
    // The name is borrowed, not copied, so it must outlive the Attr. The tables pass string
    // literals. The values are copies of the item's text.
    const char* name;
    std::vector<std::string> values;
};

/* Attribute with the item's text as its only value, none when the text is empty. */
Attr single(const char* name, const char* text) {
    // An Attr without values is still returned, because writeEntry needs its name: it leaves the
    // attribute out of an add, but deletes it from an existing entry that holds it.
    Attr a{name, {}};
    if (text != nullptr && *text != '\0') a.values.emplace_back(text);
    return a;
}

/* A list of values that are all empty counts as no value: directory strings cannot be empty,
   and repository files commonly leave out one side of a reference (its title or its href). */
void dropIfAllEmpty(Attr& a) {
    // One non-empty value keeps the whole list as it is: {"", "b"} stays two values, while {"",
    // ""} becomes none.
    for (const std::string& v : a.values)
        if (!v.empty()) return;
    a.values.clear();
}

/* Appends characters of a DN attribute value, escaped as RFC 4514 prescribes. */
void appendEscaped(std::string& out, const char* value) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t n = strlen(value);
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative, which would pass the control
        // character test below and index kHex out of range. UTF-8 bytes are therefore copied
        // unchanged.
        unsigned char c = (unsigned char)value[i];
        // strchr also finds the terminator when asked for a zero byte, hence the second condition.
        bool special = strchr(",+\"\\<>;", c) != nullptr && c != '\0';
        if ((i == 0 && (c == ' ' || c == '#')) || (i == n - 1 && c == ' ') || special) {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            // Control characters become a backslash and two hex digits: a tab, 0x09, gives 0 from
            // the high half and 9 from the low half, so "\09".
            out += '\\';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += (char)c;
        }
    }
}

/* ---- attribute tables: directory attribute, repository element whose value it takes ---- */

#define LDA_POLICY_ATTRS(X)                                                                \
    X("ostrel-KelConnectionName", InitializationAttributes_connectionName)                 \
    X("ostrel-KelConnectionMode", InitializationAttributes_connectionMode)                 \
    X("ostrel-KelConnectionType", InitializationAttributes_connectionType)                 \
    X("ostrel-KelClientChannel", InitializationAttributes_clientChannelName)               \
    X("ostrel-KelClientTCPServerAddress", InitializationAttributes_clientTCPServerAddress) \
    X("ostrel-KelTrustedOption", InitializationAttributes_trustedOption)                   \
    X("ostrel-KelSyncpoint", GeneralAttributes_syncpoint)                                  \
    X("ostrel-KelMessageContext", GeneralAttributes_messageContext)

// The second column is used as a member name of LdaServiceItem, so a new row needs a field of that
// name there. The order of the rows is the order of the modifications and of the report.
#define LDA_SERVICE_ATTRS(X)                                                 \
    X("ostrel-KelServiceType", ServicePoint_serviceType)                     \
    X("ostrel-KelDefinitionType", ServicePoint_definitionType)               \
    X("ostrel-KelModelQName", ServicePoint_modelQueueName)                   \
    X("ostrel-KelDynamicQueuePrefix", ServicePoint_dynamicQueuePrefix)       \
    X("ostrel-KelDefaultFormat", ServicePoint_defaultFormat)                 \
    X("ostrel-KelEncoding", ServicePoint_encoding)                           \
    X("ostrel-KelSimulatedGroupSupport", ServicePoint_simulatedGroupSupport) \
    X("ostrel-KelDefaultMCDDomain", ServicePoint_defaultMCDDomain)           \
    X("ostrel-KelDefaultMCDFormat", ServicePoint_defaultMCDFormat)           \
    X("ostrel-KelDefaultMCDSet", ServicePoint_defaultMCDSet)                 \
    X("ostrel-KelDefaultMCDType", ServicePoint_defaultMCDType)               \
    X("ostrel-KelCustomParameters", ServicePoint_customParameters)           \
    X("ostrel-KelQName", ServicePoint_queueName)                             \
    X("ostrel-KelQMgrName", ServicePoint_queueMgrName)                       \
    X("ostrel-KelCcsid", ServicePoint_CCSID)

#define LDA_HANDLER_ATTRS(X)                      \
    X("ostrel-KelLibrary", PolicyHandler_library) \
    X("ostrel-KelInitParms", PolicyHandler_initialParameters)

// This table and the three after it are expanded with LDA_POLICY_ATTR, so their elements are
// fields of LdaPolicyItem: the settings have no record of their own.
#define LDA_PUBLISH_ATTRS(X)                                     \
    X("ostrel-KelRetain", PublishAttributes_retain)              \
    X("ostrel-KelOthersOnly", PublishAttributes_pubToOthersOnly) \
    X("ostrel-KelSuppressReg", PublishAttributes_suppressReg)    \
    X("ostrel-KelPubLocal", PublishAttributes_pubLocal)          \
    X("ostrel-KelDirect", PublishAttributes_direct)              \
    X("ostrel-KelAnonymous", PublishAttributes_anonymousReg)     \
    X("ostrel-KelCorrelAsId", PublishAttributes_useCorrelIdAsId)

// ostrel-KelAnonymous and ostrel-KelCorrelAsId are also in the publish table, filled from other
// fields. They do not collide because each group of settings is written to its own sub-entry.
#define LDA_SUBSCRIBE_ATTRS(X)                                                  \
    X("ostrel-KelSubLocal", SubscribeAttributes_subLocal)                       \
    X("ostrel-KelNewPubsOnly", SubscribeAttributes_newPubsOnly)                 \
    X("ostrel-KelPubOnReqOnly", SubscribeAttributes_pubOnReqOnly)               \
    X("ostrel-KelInformIfRet", SubscribeAttributes_informIfRet)                 \
    X("ostrel-KelUnsubAll", SubscribeAttributes_unsubscribeAll)                 \
    X("ostrel-KelAnonymous", SubscribeAttributes_anonymousReg)                  \
    X("ostrel-KelCorrelAsId", SubscribeAttributes_useCorrelIdAsId)              \
    X("ostrel-KelDeliveryPersistence", SubscribeAttributes_deliveryPersistence) \
    X("ostrel-KelSubscriptionPoint", SubscribeAttributes_subscriptionPoint)

#define LDA_RECEIVE_ATTRS(X)                                                     \
    X("ostrel-KelImplicitOpen", ReceiveAttributes_implicitOpen)                  \
    X("ostrel-KelLeaveOpen", ReceiveAttributes_leaveOpen)                        \
    X("ostrel-KelCloseDelete", ReceiveAttributes_closeDelete)                    \
    X("ostrel-KelWaitInterval", ReceiveAttributes_waitInterval)                  \
    X("ostrel-KelWaitIntervalReadOnly", ReceiveAttributes_waitIntervalReadonly)  \
    X("ostrel-KelConvert", ReceiveAttributes_convert)                            \
    X("ostrel-KelWaitForWholeGroup", ReceiveAttributes_waitForWholeGroup)        \
    X("ostrel-KelHandlePoisonMessage", ReceiveAttributes_handlePoisonMessage)    \
    X("ostrel-KelAcceptTruncatedMsg", ReceiveAttributes_acceptTruncatedMessages) \
    X("ostrel-KelOpenShared", ReceiveAttributes_openShared)                      \
    X("ostrel-KelFileDisposition", ReceiveAttributes_fileDisposition)

#define LDA_SEND_ATTRS(X)                                                  \
    X("ostrel-KelImplicitOpen", SendAttributes_implicitOpen)               \
    X("ostrel-KelLeaveOpen", SendAttributes_leaveOpen)                     \
    X("ostrel-KelPriority", SendAttributes_priority)                       \
    X("ostrel-KelPersistence", SendAttributes_persistence)                 \
    X("ostrel-KelExpiry", SendAttributes_expiry)                           \
    X("ostrel-KelRetryCount", SendAttributes_retryCount)                   \
    X("ostrel-KelRetryInterval", SendAttributes_retryInterval)             \
    X("ostrel-KelNewCorrelId", SendAttributes_newCorrelId)                 \
    X("ostrel-KelResponseCorrelId", SendAttributes_responseCorrelId)       \
    X("ostrel-KelExceptionAction", SendAttributes_exceptionAction)         \
    X("ostrel-KelReportData", SendAttributes_reportData)                   \
    X("ostrel-KelReportTypeException", SendAttributes_reportTypeException) \
    X("ostrel-KelReportTypeCOA", SendAttributes_reportTypeCOA)             \
    X("ostrel-KelReportTypeCOD", SendAttributes_reportTypeCOD)             \
    X("ostrel-KelReportTypeExpiry", SendAttributes_reportTypeExpiry)       \
    X("ostrel-KelSegmentation", SendAttributes_segmentation)               \
    X("ostrel-KelSplitFile", SendAttributes_splitFile)                     \
    X("ostrel-KelFileRecordLength", SendAttributes_fileRecordLength)       \
    X("ostrel-KelBindOnOpen", SendAttributes_bindOnOpen)                   \
    X("ostrel-KelApplicationGroup", SendAttributes_applicationGroup)

/* Attribute rows of the tables above, each from the slot of its element in the kind's record. */
#define LDA_POLICY_ATTR(attr, element) \
    attrs.push_back(single(attr, reinterpret_cast<const LdaPolicyItem*>(item)->element));
// The cast is not checked at run time. The item passed in must really be the record of this kind,
// or the field is read from the wrong memory.
#define LDA_SERVICE_ATTR(attr, element) \
    attrs.push_back(single(attr, reinterpret_cast<const LdaServiceItem*>(item)->element));
#define LDA_HANDLER_ATTR(attr, element) \
    attrs.push_back(single(attr, reinterpret_cast<const LdaPolicyHandlerItem*>(item)->element));

/* The attributes of one kind of entry, taken from its item (before the common ones). */
typedef std::vector<Attr> (*OwnAttrs)(const LdaItem* item);

/* Attributes of a table, from the slots of a policy's record (the setting sub-entries). */
#define LDA_SETTING_FN(fn, table)               \
    std::vector<Attr> fn(const LdaItem* item) { \
        std::vector<Attr> attrs;                \
        table(LDA_POLICY_ATTR) return attrs;    \
    }
// The function names must end in "Attrs", because LDA_SETTING builds the name from its lower-case
// argument: publish selects publishAttrs.
LDA_SETTING_FN(publishAttrs, LDA_PUBLISH_ATTRS)
LDA_SETTING_FN(subscribeAttrs, LDA_SUBSCRIBE_ATTRS)
LDA_SETTING_FN(receiveAttrs, LDA_RECEIVE_ATTRS)
LDA_SETTING_FN(sendAttrs, LDA_SEND_ATTRS)

std::vector<Attr> policyAttrs(const LdaItem* item) {
    std::vector<Attr> attrs;
    LDA_POLICY_ATTRS(LDA_POLICY_ATTR)
    /* One value per invocation, in the order of the item's list: "handler;parameters" and the
       handler's reference. */
    Attr invocations{"ostrel-KelHandlerInvocation", {}}, refs{"ostrel-KelHandlerRef", {}};
    // Both lists get one value per node, so before the clean-up below the same index in each means
    // the same invocation. A policy without invocations leaves both without values.
    for (const LdaInvocation* inv = reinterpret_cast<const LdaPolicyItem*>(item)->invocations; inv;
         inv = inv->next) {
        // Handler "h" with parameters "p" gives "h;p". The strings of an invocation must not be
        // null, since they go straight into std::string without the null check that single()
        // makes.
        invocations.values.push_back(std::string(inv->handlerName) + ";" + inv->parameters);
        refs.values.emplace_back(inv->handlerRef);
    }
    dropIfAllEmpty(invocations);
    // If no invocation has a reference, for example {"", ""}, the attribute counts as empty and is
    // removed from an existing entry instead of being sent with empty strings.
    dropIfAllEmpty(refs);
    attrs.push_back(std::move(invocations));
    attrs.push_back(std::move(refs));
    return attrs;
}

std::vector<Attr> serviceAttrs(const LdaItem* item) {
    std::vector<Attr> attrs;
    LDA_SERVICE_ATTRS(LDA_SERVICE_ATTR)
    return attrs;
}

std::vector<Attr> handlerAttrs(const LdaItem* item) {
    std::vector<Attr> attrs;
    LDA_HANDLER_ATTRS(LDA_HANDLER_ATTR)
    return attrs;
}

std::vector<Attr> subscriberAttrs(const LdaItem* item) {
    const LdaSubscriberItem* sub = reinterpret_cast<const LdaSubscriberItem*>(item);
    // References and names are independent: each may be missing from the item and is then left
    // out, or deleted, on its own.
    return {single("ostrel-KelReceiverRefID", sub->receiverRef),
            single("ostrel-KelReceiverRefName", sub->receiverName),
            single("ostrel-KelSenderRefID", sub->senderRef),
            single("ostrel-KelSenderRefName", sub->senderName)};
}

std::vector<Attr> publisherAttrs(const LdaItem* item) {
    const LdaPublisherItem* pub = reinterpret_cast<const LdaPublisherItem*>(item);
    return {single("ostrel-KelSenderRefID", pub->senderRef),
            single("ostrel-KelSenderRefName", pub->senderName)};
}

std::vector<Attr> distListAttrs(const LdaItem* item) {
    Attr ids{"ostrel-KelServicePointIDs", {}}, titles{"ostrel-KelServicePoints", {}};
    for (const LdaServicePointRef* r =
             reinterpret_cast<const LdaDistListItem*>(item)->servicePoints;
         r; r = r->next) {
        // As with invocations, href and title must not be null. A side that the repository leaves
        // out has to arrive as an empty string.
        ids.values.emplace_back(r->href);
        titles.values.emplace_back(r->title);
    }
    dropIfAllEmpty(ids);
    dropIfAllEmpty(titles);
    return {std::move(ids), std::move(titles)};
}

/* What tells one kind of entry from another. */
struct Kind {
    // Used as a format by LdaReport with the item's name as its one argument, so it must contain
    // exactly one %s.
    const char* firstLine; /* "Adding policy: %s" */
    // Limits the probe in writeEntry to entries of this kind's class.
    const char* filter;    /* probe filter */
    const char* objectClass;
    // Sent only when an entry is created and the CIM schema is in use. A modify request leaves the
    // entry's classes alone.
    const char* const* cimClasses; /* null-terminated */
    OwnAttrs own;
    // Null for the setting kinds, which are written through writeSetting and never reach
    // withCommon, the place where this name is used.
    const char* nameAttr; /* the name's attribute with the CIM schema (objects) */
};

// The closing nullptr is what ends the loop in writeEntry, so it must stay last when a class is
// added.
const char* const kCimPolicy[] = {"top", "cimManagedElement", "cimConfiguration", "ePropertySet",
                                  nullptr};
const char* const kCimSap[] = {
    "top", "cimManagedElement", "cimManagedSystemElement", "cimLogicalElement", "eSAP", nullptr};
const char* const kCimSoftware[] = {
    "top",  "cimManagedElement", "cimManagedSystemElement", "cimLogicalElement", "eSoftware",
    nullptr};
const char* const kCimSetting[] = {"top", "cimManagedElement", "cimSetting", "eProperty", nullptr};

const Kind kPolicy = {"Adding policy: %s", "(objectclass=ostrel-KelPolicy)",
                      "ostrel-KelPolicy",  kCimPolicy,
                      policyAttrs,         "cid"};
const Kind kServicePoint = {"Adding service point: %s",
                            "(objectclass=ostrel-KelServicePoint)",
                            "ostrel-KelServicePoint",
                            kCimSap,
                            serviceAttrs,
                            "sapName"};
const Kind kPolicyHandler = {"Adding policy handler: %s",
                             "(objectclass=ostrel-KelPolicyHandler)",
                             "ostrel-KelPolicyHandler",
                             kCimSoftware,
                             handlerAttrs,
                             "software"};
const Kind kSubscriber = {"Adding subscriber: %s", "(objectclass=ostrel-KelSubscriber)",
                          "ostrel-KelSubscriber",  kCimSap,
                          subscriberAttrs,         "sapName"};
const Kind kPublisher = {"Adding publisher: %s", "(objectclass=ostrel-KelPublisher)",
                         "ostrel-KelPublisher",  kCimSap,
                         publisherAttrs,         "sapName"};
const Kind kDistList = {"Adding distribution list: %s",
                        "(objectclass=ostrel-KelDistributionList)",
                        "ostrel-KelDistributionList",
                        kCimSap,
                        distListAttrs,
                        "sapName"};

/* One policy setting sub-entry. */
struct Setting {
    // Also the value that names the sub-entry in its DN. On Active Directory LdaDeleteEntryTree
    // finds sub-entries by "(cn=*Attributes)", and cn is compared without regard to case, so a new
    // name must keep ending in "attributes".
    const char* name; /* "Publish attributes" */
    Kind kind;
};

/* The sub-entry of one group of settings: "Publish attributes", "ostrel-KelPublishAttributes". */
// By hand: clang-format takes the stringised #Group opening a line for a directive.
// clang-format off
#define LDA_SETTING(Group, group)                                                  \
    {#Group " attributes",                                                         \
     {"Adding " #group " attributes for policy: %s",                               \
      "(objectclass=ostrel-Kel" #Group "Attributes)", "ostrel-Kel" #Group "Attributes", \
      kCimSetting, group##Attrs, nullptr}}
// clang-format on
const Setting kPublish = LDA_SETTING(Publish, publish);
// The two arguments differ only in case: the first goes into the entry name and the class, the
// second into the report text and the function name.
const Setting kSubscribe = LDA_SETTING(Subscribe, subscribe);
const Setting kReceive = LDA_SETTING(Receive, receive);
const Setting kSend = LDA_SETTING(Send, send);

/* Entry and exit trace around one writer. */
template <class F>
int traced(const char* name, F write) {
    // The writer runs before traced returns, so the lambdas can capture their caller's arguments
    // by reference. Its code is passed through unchanged.
    LdaTraceEntry(name);
    int rc = write();
    LdaTraceExit(name, rc);
    return rc;
}

/* Stores and reports a failed request; returns its exit code. */
int failed(LdaState* lda, int rc) { return MapLdapError(LdaFail(lda, ldapx_result(rc))); }

/* Probe, list of modifications, report, one add or modify request. `cn` is the value of "cn"
   for an added entry on Active Directory (null elsewhere). */
int writeEntry(LdaState* lda, const Kind& kind, const char* dn, const char* lineName,
               const std::vector<Attr>& attrs, const char* cn) {
    LDAP* ld = lda->ld;

    /* Probe: the entry's attribute names, to know which attributes it holds. */
    std::vector<bool> present(attrs.size(), false);
    // Decides the shape of the whole request: add with classes and non-empty attributes, or modify
    // with replacements and deletions.
    bool modify = false;
    LDAPMessage* res = nullptr;
    // The 1 asks for attribute names without values, and the null attribute list for all user
    // attributes. The values are not needed, since those the item supplies are replaced in full.
    int rc = ldap_search_ext_s(ld, dn, LDAP_SCOPE_BASE, kind.filter, nullptr, 1, nullptr, nullptr,
                               nullptr, 0, &res);
    // Any other result leaves modify false and is not reported here. The add request that follows
    // then supplies the code that the caller sees.
    if (rc == LDAP_SUCCESS) {
        modify = true;
        for (LDAPMessage* e = ldap_first_entry(ld, res); e; e = ldap_next_entry(ld, e)) {
            BerElement* ber = nullptr;
            // Each name is allocated by the library and freed in the loop body. The BerElement
            // keeps the position between calls.
            for (char* a = ldap_first_attribute(ld, e, &ber); a;
                 a = ldap_next_attribute(ld, e, ber)) {
                // Attribute names are case-insensitive in LDAP, and a server may answer in its own
                // spelling. Names that the table does not list are ignored, so the modify request
                // leaves them untouched.
                for (size_t i = 0; i < attrs.size(); ++i)
                    if (strcasecmp(a, attrs[i].name) == 0) present[i] = true;
                ldap_memfree(a);
            }
            // The 0 frees only the element and not its buffer, which belongs to the message
            // released below.
            if (ber) ber_free(ber, 0);
        }
    }
    // Released whatever the return code was, because a failed search can still hand back a
    // message.
    if (res) ldap_msgfree(res);

    /* Modifications: classes when adding, then every attribute with a value (add or replace),
       then a delete for every attribute the entry holds and the item leaves empty. */
    std::vector<LDAPMod> mods;
    // Owns the pointer arrays that the modifications refer to, so it must live until the request
    // has been sent. The strings themselves stay with attrs, the kind and the caller.
    std::vector<std::vector<char*>> vals;
    // The two extra places are for objectClass and cn, the only modifications that do not come
    // from attrs.
    mods.reserve(attrs.size() + 2);
    vals.reserve(attrs.size() + 2);
    auto push = [&](int op, const char* type, std::vector<char*> v) {
        // Values are sent as a null-terminated array. An empty list gets no terminator and becomes
        // a null mod_values, which in a delete means the whole attribute.
        if (!v.empty()) v.push_back(nullptr);
        // The list is moved into vals first, and the pointer is then taken from the stored copy,
        // since v itself ends with this call.
        vals.push_back(std::move(v));
        LDAPMod m{};
        m.mod_op = op;
        m.mod_type = (char*)type;
        m.mod_values = vals.back().empty() ? nullptr : vals.back().data();
        mods.push_back(m);
    };
    if (!modify) {
        // The kind's own class comes first. With the CIM schema a new policy gets
        // ostrel-KelPolicy, top, cimManagedElement, cimConfiguration and ePropertySet.
        std::vector<char*> classes{(char*)kind.objectClass};
        if (lda->cimSchema)
            for (const char* const* c = kind.cimClasses; *c; ++c) classes.push_back((char*)*c);
        push(LDAP_MOD_ADD, "objectClass", classes);
    }
    for (size_t i = 0; i < attrs.size(); ++i) {
        // Suppose the item has no priority. A new entry is created without the attribute, an
        // existing entry that holds it gets a delete, and one without it gets nothing, because
        // deleting a missing attribute would make the server refuse the whole request.
        if (!attrs[i].values.empty()) {
            std::vector<char*> v;
            // The cast only satisfies the char* type of the LDAP structures. The pointers stay
            // valid because attrs is not changed before the request returns.
            for (const std::string& s : attrs[i].values) v.push_back((char*)s.c_str());
            push(modify ? LDAP_MOD_REPLACE : LDAP_MOD_ADD, attrs[i].name, v);
        } else if (modify && present[i]) {
            push(LDAP_MOD_DELETE, attrs[i].name, {});
        }
    }
    // Added only on creation, because cn names the entry there and a modify request cannot change
    // the naming value. It is the plain text, while the DN holds the escaped form: "a,b" here goes
    // with "cn=a\,b" there.
    if (!modify && cn != nullptr) push(LDAP_MOD_ADD, "cn", {(char*)cn});

    // Reported before the request is sent, so the log shows the intended content even when the
    // server rejects it.
    LdaReport(lda, kind.firstLine, lineName);
    LdaReport(lda, "DN: %s", dn);
    for (const LDAPMod& m : mods) {
        // Deletions have no value array, and the next line reads its first element. They are
        // therefore sent but do not appear in the report.
        if (m.mod_values == nullptr) continue;
        // The operation is printed as its LDAP number: 0 for add, 2 for replace. Further values of
        // the same attribute follow on lines of their own, starting with "+".
        LdaReport(lda, "op: %ld. %s - %s", (long)m.mod_op, m.mod_type, m.mod_values[0]);
        for (char** v = m.mod_values + 1; *v; ++v) LdaReport(lda, "+ %s", *v);
    }

    // The addresses are taken only now that mods is complete, as an element added later could move
    // the others. The library expects the list to end with a null pointer.
    std::vector<LDAPMod*> list;
    for (LDAPMod& m : mods) list.push_back(&m);
    list.push_back(nullptr);
    rc = modify ? ldap_modify_ext_s(ld, dn, list.data(), nullptr, nullptr)
                : ldap_add_ext_s(ld, dn, list.data(), nullptr, nullptr);
    return rc == LDAP_SUCCESS ? 0 : failed(lda, rc);
}

/* Common head and tail around a kind's own attributes. */
std::vector<Attr> withCommon(const LdaState* lda, const LdaItem* item, std::vector<Attr> own,
                             const char* nameAttr) {
    std::vector<Attr> attrs;
    // These attributes follow the same rules as a kind's own: an item whose description has become
    // empty loses the description of its existing entry.
    attrs.push_back(single("ostrel-KelName", item->name));
    attrs.push_back(single("ostrel-KelID", item->id));
    for (Attr& a : own) attrs.push_back(std::move(a));
    attrs.push_back(single("description", item->description));
    // With the CIM schema the name and the description are each stored a second time, under the
    // schema's attribute names. nameAttr must not be null in this case.
    if (lda->cimSchema) {
        attrs.push_back(single(nameAttr, item->name));
        attrs.push_back(single("caption", item->description));
    }
    return attrs;
}

int writeObject(LdaState* lda, LdaItem* item, const Kind& kind, std::string* dnOut = nullptr) {
    // The DN is heap memory owned by this function. It is freed only after writeEntry has used it
    // and dnOut has its copy.
    char* dn = LdaEntryDn(lda, item->id);
    int rc =
        writeEntry(lda, kind, dn, item->name, withCommon(lda, item, kind.own(item), kind.nameAttr),
                   lda->activeDirectory ? item->id : nullptr);
    // Filled in even when the write failed, so the caller must look at the return code before
    // using the DN.
    if (dnOut) *dnOut = dn;
    free(dn);
    return rc;
}

/* A setting sub-entry under the policy's entry: the group's attributes, "description" with the
   policy's name and, with the CIM schema, the setting name three times. */
int writeSetting(LdaState* lda, const LdaItem* item, const char* policyDn, const Setting& s) {
    std::vector<Attr> attrs = s.kind.own(item);
    // The fixed setting names need no escaping, and policyDn is already a complete, escaped DN.
    // For a policy "p1" under "o=x" the result is "settingID=Publish
    // attributes,ostrel-KelID=p1,o=x".
    std::string dn = lda->activeDirectory ? "cn=" : "settingID=";
    dn += s.name;
    dn += ',';
    dn += policyDn;
    // The sub-entry is described by the policy's name, not its description, and does not get
    // ostrel-KelName or ostrel-KelID.
    attrs.push_back(single("description", item->name));
    if (lda->cimSchema) {
        attrs.push_back(single("propertyType", s.name));
        attrs.push_back(single("settingID", s.name));
        attrs.push_back(single("caption", s.name));
    }
    return writeEntry(lda, s.kind, dn.c_str(), item->name, attrs,
                      lda->activeDirectory ? s.name : nullptr);
}

} // namespace

extern "C" {

// As with the three writers below, item must be the policy's record and policyDn the DN of an
// entry that already exists, since a server does not add an entry below a missing parent.
int LdaAddPublishAttributes(LdaState* lda, LdaItem* item, const char* policyDn) {
    return traced("LdaAddPublishAttributes",
                  [&] { return writeSetting(lda, item, policyDn, kPublish); });
}

int LdaAddSubscribeAttributes(LdaState* lda, LdaItem* item, const char* policyDn) {
    return traced("LdaAddSubscribeAttributes",
                  [&] { return writeSetting(lda, item, policyDn, kSubscribe); });
}

int LdaAddReceiveAttributes(LdaState* lda, LdaItem* item, const char* policyDn) {
    return traced("LdaAddReceiveAttributes",
                  [&] { return writeSetting(lda, item, policyDn, kReceive); });
}

int LdaAddSendAttributes(LdaState* lda, LdaItem* item, const char* policyDn) {
    return traced("LdaAddSendAttributes", [&] { return writeSetting(lda, item, policyDn, kSend); });
}

// The return code covers the policy entry alone. A caller must also ask LdaDeferredRc to learn
// whether a setting failed.
int LdaAddPolicy(LdaState* lda, LdaItem* item) {
    return traced("LdaAddPolicy", [&] {
        std::string dn;
        // The policy goes first because the settings are created below it. If it fails, none of
        // them is tried.
        int rc = writeObject(lda, item, kPolicy, &dn);
        if (rc == 0) {
            /* A setting that cannot be written is reported and fails the run at its end; the
               other settings and objects are still written. */
            int (*const settings[])(LdaState*, LdaItem*, const char*) = {
                LdaAddPublishAttributes, LdaAddSubscribeAttributes, LdaAddReceiveAttributes,
                LdaAddSendAttributes};
            // Successful writes pass 0, which leaves the deferred code as it was.
            for (auto write : settings) LdaNoteDeferred(write(lda, item, dn.c_str()));
        }
        return rc;
    });
}

// This writer and those below differ only in the Kind they pass. Each needs the item record that
// its Kind casts to, here LdaServiceItem.
int LdaAddServicePoint(LdaState* lda, LdaItem* item) {
    return traced("LdaAddServicePoint", [&] { return writeObject(lda, item, kServicePoint); });
}

int LdaAddPolicyHandler(LdaState* lda, LdaItem* item) {
    return traced("LdaAddPolicyHandler", [&] { return writeObject(lda, item, kPolicyHandler); });
}

int LdaAddSubscriber(LdaState* lda, LdaItem* item) {
    return traced("LdaAddSubscriber", [&] { return writeObject(lda, item, kSubscriber); });
}

int LdaAddPublisher(LdaState* lda, LdaItem* item) {
    return traced("LdaAddPublisher", [&] { return writeObject(lda, item, kPublisher); });
}

int LdaAddDistList(LdaState* lda, LdaItem* item) {
    return traced("LdaAddDistList", [&] { return writeObject(lda, item, kDistList); });
}

int LdaDeferredRc(void) { return gDeferredRc; }
// The first failure wins: the codes 0, 5, 0, 7 in turn leave 5.
void LdaNoteDeferred(int rc) {
    if (gDeferredRc == 0) gDeferredRc = rc;
}

// The caller owns the result and releases it with free(). The id must not be null and is escaped
// here, while the base is appended as it stands because it is a DN itself: "a,b" under "o=x" gives
// "ostrel-KelID=a\,b,o=x".
char* LdaEntryDn(const LdaState* lda, const char* id) {
    std::string dn = lda->activeDirectory ? "cn=" : "ostrel-KelID=";
    appendEscaped(dn, id);
    dn += ',';
    dn += lda->base ? lda->base : "";
    return strdup(dn.c_str());
}

} // extern "C"

// Deletes the entry at list->current, and for a policy its setting sub-entries before it, because
// an LDAP delete works only on an entry without children. The list itself is not advanced or
// freed. Returns the first failure's exit code, or 0.
extern "C" int LdaDeleteEntryTree(LdaState* lda, LdaSearchList* list) {
    static const char kName[] = "LdaDeleteEntryTree";
    LdaTraceEntry(kName);
    LDAP* ld = lda->ld;
    int first = 0;
    // Every failure is stored and reported through failed(), but only the first non-zero code is
    // kept for the return value.
    auto note = [&](int rc) {
        int code = failed(lda, rc);
        if (first == 0) first = code;
    };
    // The library allocates the DN, so it is released with ldap_memfree on each path below. No
    // current entry, or no DN for it, means nothing to delete and counts as success.
    char* dn = list->current ? ldap_get_dn(ld, list->current) : nullptr;
    if (dn == nullptr) {
        LdaTraceExit(kName, 0);
        return 0;
    }
    if (list->type == LDA_TYPE_POLICY) {
        /* The setting sub-entries go first. objectClass has no substring matching on most
           servers, so the four classes are named one by one. */
        const char* filter = lda->activeDirectory ? "(cn=*Attributes)"
                                                  : "(|(objectclass=ostrel-KelPublishAttributes)"
                                                    "(objectclass=ostrel-KelSubscribeAttributes)"
                                                    "(objectclass=ostrel-KelReceiveAttributes)"
                                                    "(objectclass=ostrel-KelSendAttributes))";
        // A writable array, because the request takes char* names. One attribute without values is
        // enough, as only the DNs of the results are used.
        char objectClass[] = "objectClass";
        char* reqAttrs[] = {objectClass, nullptr};
        LdaReport(lda, "ldap_search_s(pLda->ld,%s,%ld,%s,req_attrs,1, &result)", dn, 1L, filter);
        LDAPMessage* res = nullptr;
        int rc = ldap_search_ext_s(ld, dn, LDAP_SCOPE_ONELEVEL, filter, reqAttrs, 1, nullptr,
                                   nullptr, nullptr, 0, &res);
        // Without the list of sub-entries the policy is left in place: this path returns before
        // any delete is sent.
        if (rc != LDAP_SUCCESS) {
            if (res) ldap_msgfree(res);
            note(rc);
            ldap_memfree(dn);
            LdaTraceExit(kName, first);
            return first;
        }
        // The whole result is already in local memory, so deleting entries on the server does not
        // disturb this loop.
        for (LDAPMessage* e = ldap_first_entry(ld, res); e; e = ldap_next_entry(ld, e)) {
            char* sub = ldap_get_dn(ld, e);
            if (sub == nullptr) continue;
            LdaReport(lda, "Deleting: %s", sub);
            rc = ldap_delete_ext_s(ld, sub, nullptr, nullptr);
            // The loop goes on to the other sub-entries. The delete of the policy is then still
            // tried, and if it fails because a child remains, the child's code is the one
            // returned.
            if (rc != LDAP_SUCCESS) note(rc);
            ldap_memfree(sub);
        }
        ldap_msgfree(res);
    }
    LdaReport(lda, "Deleting: %s", dn);
    // For kinds other than policies this is the only request sent.
    int rc = ldap_delete_ext_s(ld, dn, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) note(rc);
    ldap_memfree(dn);
    LdaTraceExit(kName, first);
    return first;
}
