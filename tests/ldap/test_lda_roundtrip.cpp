// Items written with the entry writers of the access layer come back through kltldap.so as
// the same records: every text slot, the invocation and member lists, in their order.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "kltldapadd.h"
#include "ldatestutil.h"

namespace {

// Builds one record of each kind in memory, writes them to a live slapd with the layer's own
// writers, then fetches each by name through the loaded library and compares. The in-memory
// records serve as the expected values, so they stay allocated until the reads are done.
// Comparison is mostly bytewise, which is why the builders care about the bytes behind a string's
// terminator as well as its text. The written table drives both halves: its type selects the
// search, the comparison and the way the record is freed.
template <class T>
T* newItem(int type, const char* name, const char* id, const char* desc) {
    T* t = reinterpret_cast<T*>(LdaNewItem(type));
    snprintf(t->head.name, sizeof t->head.name, "%s", name);
    snprintf(t->head.id, sizeof t->head.id, "%s", id);
    snprintf(t->head.description, sizeof t->head.description, "%s", desc);
    return t;
}

// A policy with every setting filled (one value long and one not ASCII) and two invocations.
LdaPolicyItem* policyItem() {
    auto* p = newItem<LdaPolicyItem>(LDA_TYPE_POLICY, "POL.ALL", "pol-all", "all settings");
// Each slot receives its own field name as text, so two slots swapped on the way out or back show
// up as a mismatch.
#define FILL(field) snprintf(p->field, sizeof p->field, "%s", #field);
    LDA_POLICY_SLOTS(FILL)
#undef FILL
    memset(p->SendAttributes_applicationGroup, 'g', 512); // a full slot
    p->SendAttributes_applicationGroup[512] = '\0';
    // The fill above left a longer text here. Without clearing, the tail of the field name would
    // stay behind the new terminator and could upset a bytewise comparison. The new value takes 10
    // bytes, since ü, ß and π need two each in UTF-8.
    memset(p->SubscribeAttributes_subscriptionPoint, 0, 514);
    snprintf(p->SubscribeAttributes_subscriptionPoint, 514, "%s", "Grüße/π");
    // HND.B comes before HND.A so that a reader returning the list sorted by name would fail. The
    // empty parameters of the first call must come back empty too.
    const char* calls[][3] = {{"HND.B", "", "hnd-b"}, {"HND.A", "a=1;b=2", "hnd-a"}};
    // Points at the link to fill next: first the list head, then the next field of the node just
    // added. Appending this way keeps the order of the array.
    LdaInvocation** tail = &p->invocations;
    for (auto& c : calls) {
        // Zeroed memory ends the list at the last node and leaves zeros behind each text, as the
        // bytewise node comparison needs.
        auto* n = static_cast<LdaInvocation*>(calloc(1, sizeof(LdaInvocation)));
        snprintf(n->handlerName, sizeof n->handlerName, "%s", c[0]);
        snprintf(n->parameters, sizeof n->parameters, "%s", c[1]);
        snprintf(n->handlerRef, sizeof n->handlerRef, "%s", c[2]);
        *tail = n;
        tail = &n->next;
        p->invocationCount++;
    }
    return p;
}

LdaServiceItem* serviceItem(const char* name, const char* id) {
    auto* s = newItem<LdaServiceItem>(LDA_TYPE_SERVICE, name, id, "a service point");
// The name prefix gives the two service points different values, so an answer mixing them up is
// noticed.
#define FILL(field, width) snprintf(s->field, sizeof s->field, "%s-%s", name, #field);
    LDA_SERVICE_SLOTS(FILL)
#undef FILL
    memset(s->ServicePoint_queueName, 'Q', 256); // the longest queue name
    s->ServicePoint_queueName[256] = '\0';
    return s;
}

// Unlike a string comparison, this also sees bytes after a terminator and any padding.
bool sameText(const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0; }

TEST(RoundTrip, WrittenItemsReadBackAsTheSameRecords) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();

    // Write with the layer: connect, container, entries.
    TestState w(fx);
    ASSERT_EQ(0, LdaConnect(w.get()));
    ASSERT_EQ(0, LdaCreateRepos(w.get()));
    LdaPolicyItem* pol = policyItem();
    auto* h1 = newItem<LdaPolicyHandlerItem>(LDA_TYPE_POLICY_HANDLER, "HND.A", "hnd-a", "");
    snprintf(h1->PolicyHandler_library, 514, "%s", "libhnda");
    snprintf(h1->PolicyHandler_initialParameters, 514, "%s", "init;x=%d");
    auto* h2 = newItem<LdaPolicyHandlerItem>(LDA_TYPE_POLICY_HANDLER, "HND.B", "hnd-b", "second");
    snprintf(h2->PolicyHandler_library, 514, "%s", "libhndb");
    LdaServiceItem* sp1 = serviceItem("SP.ONE", "sp-1");
    LdaServiceItem* sp2 = serviceItem("SP.TWO", "sp+2"); // an id that needs escaping in a DN
    auto* dl = newItem<LdaDistListItem>(LDA_TYPE_DISTLIST, "DL.X", "dl-x", "list");
    const char* members[][2] = {{"SP.TWO", "sp+2"}, {"SP.ONE", "sp-1"}};
    LdaServicePointRef** tail = &dl->servicePoints;
    for (auto& m : members) {
        auto* n = static_cast<LdaServicePointRef*>(calloc(1, sizeof(LdaServicePointRef)));
        snprintf(n->title, sizeof n->title, "%s", m[0]);
        snprintf(n->href, sizeof n->href, "%s", m[1]);
        *tail = n;
        tail = &n->next;
        dl->servicePointCount++;
    }
    auto* pub = newItem<LdaPublisherItem>(LDA_TYPE_PUBLISHER, "PUB.X", "pub-x", "");
    snprintf(pub->senderName, 258, "%s", "SP.ONE");
    snprintf(pub->senderRef, 514, "%s", "sp-1");
    auto* sub = newItem<LdaSubscriberItem>(LDA_TYPE_SUBSCRIBER, "SUB.X", "sub-x", "subscriber");
    snprintf(sub->senderName, 258, "%s", "SP.ONE");
    snprintf(sub->senderRef, 514, "%s", "sp-1");
    snprintf(sub->receiverName, 258, "%s", "SP.TWO");
    snprintf(sub->receiverRef, 514, "%s", "sp+2");

    // Rows run from entries that are referred to, to those that refer to them: handlers before the
    // policy, service points before the list, publisher and subscriber.
    struct Written {
        int type;
        LdaItem* item;
        int (*write)(LdaState*, LdaItem*);
    } written[] = {
        {LDA_TYPE_POLICY_HANDLER, &h1->head, LdaAddPolicyHandler},
        {LDA_TYPE_POLICY_HANDLER, &h2->head, LdaAddPolicyHandler},
        {LDA_TYPE_SERVICE, &sp1->head, LdaAddServicePoint},
        {LDA_TYPE_SERVICE, &sp2->head, LdaAddServicePoint},
        {LDA_TYPE_DISTLIST, &dl->head, LdaAddDistList},
        {LDA_TYPE_PUBLISHER, &pub->head, LdaAddPublisher},
        {LDA_TYPE_SUBSCRIBER, &sub->head, LdaAddSubscriber},
        {LDA_TYPE_POLICY, &pol->head, LdaAddPolicy},
    };
    for (auto& x : written) ASSERT_EQ(0, x.write(w.get(), x.item)) << x.item->name;
    EXPECT_EQ(0, LdaDeferredRc());

    // Read through the shared library, as the directory tree does.
    KltldapLib k;
    ASSERT_EQ("", k.load(KLT_KLTLDAP_PATH));
    std::string name = ldaRepositoryName(fx);
    LdaState r;
    memset(&r, 0, sizeof r);
    ASSERT_EQ(0, k.init(&r, name.c_str()));
    ASSERT_EQ(0, k.connect(&r));

    for (auto& x : written) {
        SCOPED_TRACE(x.item->name);
        LdaSearchList* list = nullptr;
        // The search is by name, and exactly one hit is required; the id is then checked
        // separately.
        ASSERT_EQ(0, k.search(&r, x.type, x.item->name, 1, &list));
        ASSERT_NE(nullptr, list);
        ASSERT_EQ(1, list->count);
        EXPECT_EQ(x.type, list->type);
        EXPECT_STREQ(x.item->id, list->id);
        LdaItem* got = nullptr;
        ASSERT_EQ(0, k.getItem(&r, list, &got));
        ASSERT_NE(nullptr, got);
        if (x.type == LDA_TYPE_POLICY) {
            auto* a = reinterpret_cast<LdaPolicyItem*>(x.item);
            auto* b = reinterpret_cast<LdaPolicyItem*>(got);
            // Stops short of the count and the list pointer, because the two records hold their
            // nodes at different addresses.
            EXPECT_TRUE(sameText(a, b, offsetof(LdaPolicyItem, invocationCount)));
// Repeats the check slot by slot, so a failure names the field that differs.
#define SLOT(field) EXPECT_STREQ(a->field, b->field);
            LDA_POLICY_SLOTS(SLOT)
#undef SLOT
            ASSERT_EQ(a->invocationCount, b->invocationCount);
            // The loop follows the written list only; a surplus node in the fetched one is caught
            // by the count check before it.
            for (LdaInvocation *m = a->invocations, *n = b->invocations; m;
                 m = m->next, n = n->next) {
                ASSERT_NE(nullptr, n);
                EXPECT_TRUE(sameText(m, n, offsetof(LdaInvocation, next))) << m->handlerName;
            }
        } else if (x.type == LDA_TYPE_DISTLIST) {
            auto* a = reinterpret_cast<LdaDistListItem*>(x.item);
            auto* b = reinterpret_cast<LdaDistListItem*>(got);
            EXPECT_TRUE(sameText(a, b, offsetof(LdaDistListItem, servicePoints)));
            int n = 0;
            // Inside this loop k is a list node and hides the library object of the same name,
            // which is visible again for the free calls below.
            for (LdaServicePointRef *m = a->servicePoints, *k = b->servicePoints; m;
                 m = m->next, k = k->next, n++) {
                ASSERT_NE(nullptr, k);
                EXPECT_TRUE(sameText(m, k, offsetof(LdaServicePointRef, next))) << m->title;
            }
            // Proves that the loop really visited both members and did not pass on an empty list.
            EXPECT_EQ(2, n);
        } else {
            EXPECT_TRUE(sameText(x.item, got, LdaItemSize(x.type)));
        }
        k.freeItem(x.type, got);
        k.freeList(&r, list);
    }
    EXPECT_EQ(0, k.disc(&r));
    for (auto& x : written) LdaFreeItemData(x.type, x.item);
}

} // namespace
