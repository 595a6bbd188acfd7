/* Repository walker of the directory loader: validating parse of the repository file, one item
   record per object element handed to its entry writer, and the deletion of the directory
   entries whose ids the file no longer holds. */
#include "kltldom.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <unicode/unorm2.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "klcommon.h"
#include "ldobld.h"
#include "kltldapadd.h"
#include "rpsread.h"

using namespace xercesc;

namespace {

/* Label and id of one object handed to its writer; the id also as the UTF-8 text that the
   directory holds, to compare with the ids of its entries. */
struct LdoIdPair {
    RpsString label;
    RpsString id;
    std::string idUtf8;
};

/* The six kinds of object, in the order of their id lists. */
enum Kind { kPolicy, kServicePoint, kDistList, kPublisher, kSubscriber, kPolicyHandler, kKinds };

struct KindInfo {
    const char* element;
    const char* operation; /* traced name of the add operation */
    int itemType;          /* item type of the directory side */
    const char* eyeCatcher;
    int (*build)(LdaItem*, const DOMNode*);
    int (*write)(LdaState*, LdaItem*);
};

const KindInfo kKindInfo[kKinds] = {
    {"Policy", "LdoAddPolicy", LDA_TYPE_POLICY, LDA_EYE_POLICY, LdoBldPolicy, LdaAddPolicy},
    {"ServicePoint", "LdoAddServicePoint", LDA_TYPE_SERVICE, LDA_EYE_SERVICE, LdoBldService,
     LdaAddServicePoint},
    {"DistributionList", "LdoAddDistList", LDA_TYPE_DISTLIST, LDA_EYE_SERVICE, LdoBldDistList,
     LdaAddDistList},
    {"Publisher", "LdoAddPublisher", LDA_TYPE_PUBLISHER, LDA_EYE_SERVICE, LdoBldPublisher,
     LdaAddPublisher},
    {"Subscriber", "LdoAddSubscriber", LDA_TYPE_SUBSCRIBER, LDA_EYE_SERVICE, LdoBldSubscriber,
     LdaAddSubscriber},
    {"PolicyHandler", "LdoAddPolicyHandler", LDA_TYPE_POLICY_HANDLER, LDA_EYE_SERVICE,
     LdoBldPolicyHandler, LdaAddPolicyHandler},
};

/* The parser's error handler, which also remembers whether the file was not well-formed (the
   handler keeps the first failure only, which may be an earlier validity error). */
class LdoErrorHandler : public CRpsErrorHandler {
  public:
    void fatalError(const SAXParseException& e) override {
        fatal = true;
        CRpsErrorHandler::fatalError(e);
    }
    void resetErrors() override {
        fatal = false;
        CRpsErrorHandler::resetErrors();
    }
    bool fatal = false;
};

/* Walker state: the error handler and one id list per kind (LdoIdPair*, owned here; the lists
   do not exist while no file was parsed), and the names written per kind. */
LdoErrorHandler* gErrorHandler = nullptr;
CRefVector* gIds[kKinds] = {};
std::unordered_set<RpsString> gNames[kKinds];
int gWritten = 0; /* objects whose entry the walk wrote */

void traceUtf16(const char* label, const XMLCh* text) {
    if (!KL_TRACE_TEXTS()) return;
    char buf[513];
    rpsStrToUtf8(text ? RpsString(text) : RpsString(), buf, sizeof buf);
    klTraceText("%s%s", label, buf);
}

void freeIds() {
    for (auto& names : gNames) names.clear();
    for (CRefVector*& v : gIds) {
        if (v == nullptr) continue;
        for (unsigned int i = 0; i < v->size(); ++i) delete v->at<LdoIdPair>(i);
        delete v;
        v = nullptr;
    }
}

/* One object element: its record filled by the kind's builder and handed to its writer. */
int addObject(LdaState* lda, Kind kind, const DOMNode* element) {
    const KindInfo& k = kKindInfo[kind];
    if (KL_TRACE_CALLS()) xhvtr_entry(k.operation, (int)strlen(k.operation));
    RpsString label, id, description;
    {
        CRefVector attrs(32, 0);
        rpsGetAttributes(element, &attrs);
        rpsFindAttribute(&attrs, "xmi.label", label);
        rpsFindAttribute(&attrs, "xmi.id", id);
        rpsFindAttribute(&attrs, "shortDescription", description);
        for (unsigned int i = 0; i < attrs.size(); ++i) delete attrs.at<CRpsAttribute>(i);
    }
    traceUtf16("label: ", label.c_str());
    traceUtf16("id: ", id.c_str());
    int rc = 0;
    if (label.empty() || id.empty()) {
        rc = 101;
    } else if (!gNames[kind].insert(label).second) {
        /* Of two objects of one kind and name the first in the file counts, as in the file
           repository: the later one is not written, and an entry it had goes as stale. */
        char name[LDA_NAME_LEN], ident[LDA_ID_LEN];
        rpsStrToUtf8(label, name, sizeof name);
        rpsStrToUtf8(id, ident, sizeof ident);
        LdaReport(lda, "Skipping %s %s (id %s): an earlier one of that name counts", k.element,
                  name, ident);
    } else {
        LdaItem* item = LdaNewItem(k.itemType);
        if (item == nullptr) {
            rc = 1;
        } else {
            rpsStrToUtf8(label, item->name, sizeof item->name - 1);
            rpsStrToUtf8(id, item->id, sizeof item->id - 1);
            gIds[kind]->addElement(new LdoIdPair{label, id, item->id});
            rpsStrToUtf8(description, item->description, sizeof item->description - 1);
            k.build(item, element);
            rc = k.write(lda, item);
            if (rc == 0) gWritten++;
            LdaFreeItemData(k.itemType, item);
        }
    }
    if (KL_TRACE_CALLS()) xhvtr_exit(k.operation, (int)strlen(k.operation), rc);
    return rc;
}

/* Hands every object element below root to its writer, in document order, until one fails;
   the elements inside an object are its writer's. */
int LdoRecurse(LdaState* lda, const DOMNode* root) {
    static const char kName[] = "LdoRecurse";
    KLTR_ENTRY(kName);
    int rc = 0;
    rpsWalkNodes(root, [&](const DOMNode* node) {
        if (rc != 0) return false;
        traceUtf16("node: ", node->getNodeName());
        traceUtf16("value: ", node->getNodeValue());
        if (node->getNodeType() == DOMNode::ELEMENT_NODE) {
            for (int k = 0; k < kKinds; ++k) {
                if (ldoNamed(node->getNodeName(), kKindInfo[k].element)) {
                    rc = addObject(lda, (Kind)k, node);
                    return false;
                }
            }
        }
        return node->getNodeType() != DOMNode::TEXT_NODE;
    });
    KLTR_EXIT(kName, rc);
    return rc;
}

/* The id list of a directory item type, or none. */
CRefVector* idsOfType(int type) {
    for (int k = 0; k < kKinds; ++k)
        if (kKindInfo[k].itemType == type) return gIds[k];
    return nullptr;
}

bool listHolds(const CRefVector* ids, const char* id) {
    if (ids == nullptr) return false;
    for (unsigned int i = 0; i < ids->size(); ++i)
        if (ids->at<LdoIdPair>(i)->idUtf8 == id) return true;
    return false;
}

/* ---- what the directory cannot hold ------------------------------------------------------ */

/* Label, id and element of an object, the object named as a message shows it. */
struct LdoObject {
    Kind kind;
    RpsString label, id;
};

std::string utf8(const RpsString& s) {
    std::string out(s.size() * 3 + 1, '\0');
    rpsStrToUtf8(s, &out[0], (int)out.size());
    out.resize(strlen(out.c_str()));
    return out;
}

std::string shown(const LdoObject& o) {
    return std::string(kKindInfo[o.kind].element) + " \"" + utf8(o.label) + "\" (id \"" +
           utf8(o.id) + "\")";
}

/* A text as the directory compares it (its matching rule ignores case, Unicode form and runs of
   blanks): in the compatibility form with its case folded (é as one character and as e with a
   combining accent become one, and so do "ﬁ" and "fi"), blanks at the ends dropped and runs of
   them made one. */
RpsString folded(const RpsString& s) {
    RpsString norm = s;
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfkcCf = unorm2_getNFKCCasefoldInstance(&err);
    const UChar* src = reinterpret_cast<const UChar*>(s.data());
    int32_t len =
        U_SUCCESS(err) ? unorm2_normalize(nfkcCf, src, (int32_t)s.size(), nullptr, 0, &err) : 0;
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        norm.assign((size_t)len, u'\0');
        err = U_ZERO_ERROR;
        unorm2_normalize(nfkcCf, src, (int32_t)s.size(), reinterpret_cast<UChar*>(&norm[0]), len,
                         &err);
        if (U_FAILURE(err)) norm = s;
    } else if (U_SUCCESS(err)) {
        norm.clear(); /* normalised to nothing */
    }
    RpsString out;
    bool blank = false;
    for (char16_t c : norm) {
        if (c == u' ') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += u' ';
        blank = false;
        out += c;
    }
    return out;
}

/* The first reason why the directory could not hold the object as the file gives it, "" when
   there is none: a name, id or value longer than its place in a directory entry. */
std::string tooLong(const LdoObject& o, const DOMNode* element) {
    if (utf8(o.label).size() > LDA_NAME_LEN - 2)
        return shown(o) + ": the name is longer than " + std::to_string(LDA_NAME_LEN - 2) +
               " bytes";
    if (utf8(o.id).size() > LDA_ID_LEN - 2)
        return shown(o) + ": the id is longer than " + std::to_string(LDA_ID_LEN - 2) + " bytes";
    const KindInfo& k = kKindInfo[o.kind];
    LdaItem* item = LdaNewItem(k.itemType);
    if (item == nullptr) return "";
    LdoBldTakeCut(nullptr);
    k.build(item, element);
    LdaFreeItemData(k.itemType, item);
    int limit = 0;
    const char* cut = LdoBldTakeCut(&limit);
    if (cut == nullptr) return "";
    return shown(o) + ": the value of " + cut + " is longer than " + std::to_string(limit) +
           " bytes, the most a directory entry holds";
}

/* Checks every object of the document before anything is written; "" when the directory can
   hold them all as the file gives them. Ids are the names of the entries, and the directory
   compares ids, and names within a kind, without regard to case. */
std::string checkObjects(const DOMDocument* doc, int* objects) {
    std::unordered_map<RpsString, LdoObject> ids, names[kKinds];
    std::string why;
    rpsWalkNodes(doc, [&](const DOMNode* node) {
        if (!why.empty()) return false;
        if (node->getNodeType() != DOMNode::ELEMENT_NODE)
            return node->getNodeType() != DOMNode::TEXT_NODE;
        int kind = 0;
        while (kind < kKinds && !ldoNamed(node->getNodeName(), kKindInfo[kind].element)) kind++;
        if (kind == kKinds) return true;
        LdoObject o{(Kind)kind, RpsString(), RpsString()};
        CRefVector attrs(32, 0);
        rpsGetAttributes(node, &attrs);
        rpsFindAttribute(&attrs, "xmi.label", o.label);
        rpsFindAttribute(&attrs, "xmi.id", o.id);
        for (unsigned int i = 0; i < attrs.size(); ++i) delete attrs.at<CRpsAttribute>(i);
        if (o.label.empty() || o.id.empty()) return false; /* the walk refuses it */
        why = tooLong(o, node);
        if (!why.empty()) return false;
        auto byId = ids.emplace(folded(o.id), o);
        if (!byId.second) {
            const LdoObject& first = byId.first->second;
            why = shown(first) + " and " + shown(o) +
                  (first.id == o.id ? ": two objects with one id"
                                    : ": ids that differ only in case or in Unicode form, which "
                                      "the directory takes for one entry");
            return false;
        }
        auto byName = names[kind].emplace(folded(o.label), o);
        if (!byName.second && byName.first->second.label != o.label)
            why = shown(byName.first->second) + " and " + shown(o) +
                  ": names that differ only in case or in Unicode form, which the directory does "
                  "not tell apart";
        return false;
    });
    /* of two objects of one kind and name the walk writes the first */
    *objects = 0;
    for (const auto& n : names) *objects += (int)n.size();
    return why;
}

} // namespace

int LdoCheck(CRpsParser* parser, std::string* why, int* objects) {
    static const char kName[] = "LdoCheck";
    KLTR_ENTRY(kName);
    const DOMDocument* doc = parser ? parser->getDocument() : nullptr;
    int count = 0;
    std::string found = doc ? checkObjects(doc, &count) : std::string();
    if (objects) *objects = count;
    if (!found.empty()) KLTR_TEXT("%s", found.c_str());
    if (why) *why = found;
    int rc = found.empty() ? 0 : 101;
    KLTR_EXIT(kName, rc);
    return rc;
}

int LdoParse(const char* fileName, CRpsParser** out) {
    static const char kName[] = "LdoParse";
    KLTR_ENTRY(kName);
    int rc = 0;
    if (!rpsXmlPlatformInit()) {
        KLTR_TEXT("XML Platform Utilities initialization error");
        KLTR_EXIT(kName, 100);
        return 100;
    }
    CRpsParser* parser = new CRpsParser(true);
    gErrorHandler = new LdoErrorHandler;
    parser->setErrorHandler(gErrorHandler);
    try {
        parser->parse(rpsSystemId(fileName).c_str());
    } catch (const XMLException& e) {
        traceUtf16("XML Exception:", e.getMessage());
        rc = 101;
    } catch (const DOMException& e) {
        traceUtf16("DOM Exception:", e.getMessage());
        rc = 101;
    } catch (...) {
        KLTR_TEXT("Exception parsing repository file");
        rc = 101;
    }
    /* A file that is not well-formed XML gives at most part of a document: walking it would
       leave out objects and then delete their entries as stale. */
    if (rc == 0 && gErrorHandler->fatal) {
        KLTR_TEXT("Repository file is not well-formed XML");
        rc = 101;
    }
    if (rc != 0) {
        delete parser;
        delete gErrorHandler;
        gErrorHandler = nullptr;
    } else {
        freeIds();
        for (CRefVector*& v : gIds) v = new CRefVector(32, 0);
        gWritten = 0;
        *out = parser;
    }
    KLTR_EXIT(kName, rc);
    return rc;
}

int LdoWalk(LdaState* lda, CRpsParser* parser) {
    static const char kName[] = "LdoWalk";
    KLTR_ENTRY(kName);
    const DOMDocument* doc = parser ? parser->getDocument() : nullptr;
    int rc = doc ? LdoRecurse(lda, doc) : 0;
    if (rc == 0) {
        bool none = true;
        for (CRefVector* v : gIds)
            if (v && v->size() > 0) none = false;
        if (none) rc = 111;
    }
    KLTR_EXIT(kName, rc);
    return rc;
}

int LdoWritten() { return gWritten; }

int LdoCleanup(LdaState* lda) {
    static const char kName[] = "LdoCleanup";
    KLTR_ENTRY(kName);
    LdaSearchList* list = nullptr;
    int rc = LdaSearch(lda, LDA_TYPE_ID, nullptr, 0, &list);
    if (rc != 0 || list == nullptr) {
        KLTR_EXIT(kName, rc);
        return rc;
    }
    /* Every entry goes whose id the walk did not write under its kind (all of them when no
       file was walked). A delete that fails is reported and fails the run once the others
       were tried. */
    int failed = 0;
    while (list->current != nullptr) {
        if (!listHolds(idsOfType(list->type), list->id)) {
            int drc = LdaDeleteEntryTree(lda, list);
            if (failed == 0) failed = drc;
        }
        LdaSetNextSearchItem(lda, list);
    }
    LdaFreeSearchResults(lda, list);
    KLTR_EXIT(kName, failed);
    return failed;
}

int LdoFree(CRpsParser* parser) {
    static const char kName[] = "LdoFree";
    KLTR_ENTRY(kName);
    delete gErrorHandler;
    gErrorHandler = nullptr;
    delete parser;
    freeIds();
    KLTR_EXIT(kName, 0);
    return 0;
}
