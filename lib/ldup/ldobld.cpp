/* Item-record builders. A builder visits the object element and every element below it; the
   element's name says which slot of the record its value goes to, a later element of the same
   name replacing what an earlier one wrote. */
#include "ldobld.h"

#include <cstdlib>
#include <cstring>

#include "klcommon.h"
#include "rpsread.h"

using namespace xercesc;

namespace {

/* A slot of a record named by the repository element whose value it holds. */
struct Slot {
    const char* element;
    size_t offset;
    size_t width;
};

#define LDO_POLICY_SLOT(n) {#n, offsetof(LdaPolicyItem, n), sizeof(((LdaPolicyItem*)0)->n)},
const Slot kPolicySlots[] = {LDA_POLICY_SLOTS(LDO_POLICY_SLOT)};
#define LDO_SERVICE_SLOT(n, w) {#n, offsetof(LdaServiceItem, n), w},
const Slot kServiceSlots[] = {LDA_SERVICE_SLOTS(LDO_SERVICE_SLOT)};
const Slot kHandlerSlots[] = {
    {"PolicyHandler_library", offsetof(LdaPolicyHandlerItem, PolicyHandler_library), 514},
    {"PolicyHandler_initialParameters",
     offsetof(LdaPolicyHandlerItem, PolicyHandler_initialParameters), 514},
};

/* The first element whose value was cut since LdoBldTakeCut was last called. */
const char* gCut = nullptr;
char gCutName[128];
int gCutLimit = 0;

/* UTF-8 of s in a field of the given width: at most width-2 bytes, whole characters only. A
   value cut is noted under the name of the element it came from. */
void put(char* field, size_t width, const RpsString& s, const XMLCh* element) {
    if (rpsStrToUtf8(s, field, (int)width - 1) || gCut != nullptr) return;
    rpsStrToUtf8(RpsString(element ? element : u""), gCutName, (int)sizeof gCutName);
    gCut = gCutName;
    gCutLimit = (int)width - 2;
}

void trace(const char* label, const RpsString& s) {
    if (!KL_TRACE_TEXTS()) return;
    char buf[513];
    rpsStrToUtf8(s, buf, sizeof buf);
    klTraceText("%s%s", label, buf);
}

/* Calls visit on the element and on every element below it, in document order. */
template <class Visit>
void walk(const DOMNode* node, Visit& visit) {
    rpsWalk(node, [&](const DOMNode* e) {
        trace("element: ", e->getNodeName());
        visit(e);
        return true;
    });
}

template <size_t N>
void buildValues(LdaItem* item, const DOMNode* element, const Slot (&slots)[N], bool policy) {
    auto visit = [&](const DOMNode* e) {
        RpsString value;
        rpsGetAttributeValue(e, "value", value);
        trace("value: ", value);
        for (const Slot& s : slots) {
            if (ldoNamed(e->getNodeName(), s.element)) {
                put(reinterpret_cast<char*>(item) + s.offset, s.width, value, e->getNodeName());
                return;
            }
        }
        if (!policy) return;
        LdaPolicyItem* p = reinterpret_cast<LdaPolicyItem*>(item);
        if (ldoNamed(e->getNodeName(), "InvocationDefinition")) {
            LdaInvocation* inv = static_cast<LdaInvocation*>(calloc(1, sizeof(LdaInvocation)));
            if (inv == nullptr) return;
            inv->next = p->invocations;
            p->invocations = inv;
            p->invocationCount++;
        } else if (p->invocations != nullptr &&
                   ldoNamed(e->getNodeName(), "InvocationDefinition_HandlerRef")) {
            RpsString title, href;
            rpsGetAttributeValue(e, "title", title);
            rpsGetAttributeValue(e, "href", href);
            put(p->invocations->handlerName, sizeof p->invocations->handlerName, title,
                e->getNodeName());
            put(p->invocations->handlerRef, sizeof p->invocations->handlerRef, href,
                e->getNodeName());
        } else if (p->invocations != nullptr &&
                   ldoNamed(e->getNodeName(), "InvocationDefinition_parameters")) {
            put(p->invocations->parameters, sizeof p->invocations->parameters, value,
                e->getNodeName());
        }
    };
    walk(element, visit);
}

/* Reference elements: "title" (a name, 256 bytes) and "href" (an id reference, 512 bytes). */
void buildRefs(LdaItem* item, const DOMNode* element, int type) {
    auto visit = [&](const DOMNode* e) {
        RpsString title, href;
        rpsGetAttributeValue(e, "title", title);
        rpsGetAttributeValue(e, "href", href);
        trace("title: ", title);
        const XMLCh* name = e->getNodeName();
        if (type == LDA_TYPE_DISTLIST && ldoNamed(name, "ServicePointRef")) {
            LdaDistListItem* d = reinterpret_cast<LdaDistListItem*>(item);
            LdaServicePointRef* r =
                static_cast<LdaServicePointRef*>(calloc(1, sizeof(LdaServicePointRef)));
            if (r == nullptr) return;
            put(r->title, sizeof r->title, title, name);
            put(r->href, sizeof r->href, href, name);
            r->next = d->servicePoints;
            d->servicePoints = r;
            d->servicePointCount++;
        } else if (type == LDA_TYPE_PUBLISHER && ldoNamed(name, "Publisher_SenderRef")) {
            LdaPublisherItem* p = reinterpret_cast<LdaPublisherItem*>(item);
            put(p->senderName, sizeof p->senderName, title, name);
            put(p->senderRef, sizeof p->senderRef, href, name);
        } else if (type == LDA_TYPE_SUBSCRIBER && ldoNamed(name, "Subscriber_SenderRef")) {
            LdaSubscriberItem* s = reinterpret_cast<LdaSubscriberItem*>(item);
            put(s->senderName, sizeof s->senderName, title, name);
            put(s->senderRef, sizeof s->senderRef, href, name);
        } else if (type == LDA_TYPE_SUBSCRIBER && ldoNamed(name, "Subscriber_ReceiverRef")) {
            LdaSubscriberItem* s = reinterpret_cast<LdaSubscriberItem*>(item);
            put(s->receiverName, sizeof s->receiverName, title, name);
            put(s->receiverRef, sizeof s->receiverRef, href, name);
        }
    };
    walk(element, visit);
}

} // namespace

const char* LdoBldTakeCut(int* limit) {
    const char* cut = gCut;
    if (limit) *limit = gCutLimit;
    gCut = nullptr;
    return cut;
}

bool ldoNamed(const XMLCh* name, const char* ascii) {
    if (name == nullptr) return false;
    for (; *ascii; ++name, ++ascii)
        if (*name != (XMLCh)(unsigned char)*ascii) return false;
    return *name == 0;
}

#define LDO_BUILDER(fn, body)                       \
    int fn(LdaItem* item, const DOMNode* element) { \
        static const char kName[] = #fn;            \
        KLTR_ENTRY(kName);                          \
        body;                                       \
        KLTR_EXIT(kName, 0);                        \
        return 0;                                   \
    }

LDO_BUILDER(LdoBldPolicy, buildValues(item, element, kPolicySlots, true))
LDO_BUILDER(LdoBldService, buildValues(item, element, kServiceSlots, false))
LDO_BUILDER(LdoBldPolicyHandler, buildValues(item, element, kHandlerSlots, false))
LDO_BUILDER(LdoBldDistList, buildRefs(item, element, LDA_TYPE_DISTLIST))
LDO_BUILDER(LdoBldPublisher, buildRefs(item, element, LDA_TYPE_PUBLISHER))
LDO_BUILDER(LdoBldSubscriber, buildRefs(item, element, LDA_TYPE_SUBSCRIBER))
