/* Repository records: reading one object element of the repository file, and applying the
   definition to a live policy, service or policy-handler library. */
#include <stdio.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include <xercesc/dom/DOMNode.hpp>

#include "klpolcb.h"
#include "klsrvcb.h"
#include "rpstree.h"

using namespace xercesc;

namespace {

// One row of a word table. findWord stops at the row whose word is null, so a table needs that
// last row or the search runs past its end.
struct RpsWord {
    const char16_t* word;
    int32_t value;
};

/* Word tables of the settings (rpswords.def); each ends with a null word. */
// By hand: clang-format takes a macro's brace initialiser for a block (versions differ).
// clang-format off
#define RPS_WORD(word, value) {u"" #word, value}
// clang-format on
#define RPS_WORDS(name, ...) const RpsWord name##Words[] = {__VA_ARGS__{nullptr, 0}};
#include "rpswords.def"
#undef RPS_WORDS
#undef RPS_WORD

// How a setting's text is used: WORD by table only, WNUM by table and then as a number, NUM as a
// number unless empty, NUM0 as a number with empty counting as 0. STR goes through the string
// setter; CONN is passed over by both passes of applySettings.
enum RpsKind { RPS_K_CONN, RPS_K_WORD, RPS_K_WNUM, RPS_K_NUM, RPS_K_NUM0, RPS_K_STR };

// Describes one setting. The row's position in its table is also the position of the text in the
// record's setting array, so rows and array indexes must stay in the same order.
struct RpsSettingDef {
    const char16_t* element;
    RpsKind kind;
    int id;
    const RpsWord* words;
};

const RpsSettingDef polDefs[] = {
#define RPS_POL(field, element, kind, id, words) {u"" #element, RPS_K_##kind, id, words##Words},
#include "rpsvocab.def"
#undef RPS_POL
};
const RpsSettingDef srvDefs[] = {
#define RPS_SRV(field, element, kind, id, words) {u"" #element, RPS_K_##kind, id, words##Words},
#include "rpsvocab.def"
#undef RPS_SRV
};

/* Setting index by element name. */
typedef std::unordered_map<RpsString, int> RpsIndex;
template <size_t N>
RpsIndex makeIndex(const RpsSettingDef (&defs)[N]) {
    RpsIndex m;
    // emplace keeps the first entry for a name: were two rows to share an element name, the later
    // row's setting would never be filled from the file.
    for (size_t i = 0; i < N; i++) m.emplace(defs[i].element, (int)i);
    return m;
}
// Built on the first call and only read afterwards; the language makes the initialisation of a
// local static safe when several threads arrive together.
const RpsIndex& polIndex() {
    static const RpsIndex m = makeIndex(polDefs);
    return m;
}
const RpsIndex& srvIndex() {
    static const RpsIndex m = makeIndex(srvDefs);
    return m;
}

// Exact, case-sensitive match. On false, *value is left untouched, so callers must look at the
// result before using it.
bool findWord(const RpsWord* w, const RpsString& text, int32_t* value) {
    for (; w->word != nullptr; w++)
        if (text == w->word) {
            *value = w->value;
            return true;
        }
    return false;
}

/* Integer value of a setting; false when the setting contributes nothing. */
bool settingValue(const RpsSettingDef& d, const RpsString& text, int32_t* value) {
    switch (d.kind) {
        case RPS_K_WORD: return findWord(d.words, text, value);
        case RPS_K_WNUM:
            if (findWord(d.words, text, value)) return true;
            /* fall through */
        case RPS_K_NUM:
            // Empty text leaves the live object's value alone, but other text always counts: for
            // WNUM, "12" outside the table gives 12, and an unknown word without digits gives 0.
            if (text.empty()) return false;
            *value = rpsStrToInt(text);
            return true;
        // Contributes even when the element was absent or empty, so the object is then set to 0
        // explicitly instead of keeping its value.
        case RPS_K_NUM0: *value = text.empty() ? 0 : rpsStrToInt(text); return true;
        default: return false;
    }
}

// Compares one unit more than the length of name, which takes in the terminator: a node name that
// merely begins with name does not match.
bool nameIs(const DOMNode* n, const char16_t* name) {
    const XMLCh* s = n->getNodeName();
    return s != nullptr && std::char_traits<XMLCh>::compare(
                               s, name, std::char_traits<XMLCh>::length(name) + 1) == 0;
}

/* Sets a string property to the UTF-8 form of s, whatever its length: a value longer than
   the property takes is refused by the object with its own reason (the custom parameters'
   229, say), which is the call's code then. 0 or that code. */
template <class H>
int setText(H handle, int id, const RpsString& s, KLERRCODE* status,
            int (*setString)(H, int, int, const char*, KLERRCODE*)) {
    // A UTF-16 unit needs at most 3 bytes, and a surrogate pair 4 for its two units, so 100 units
    // fit in 301 bytes with the terminator and the conversion cannot fail for lack of room.
    std::vector<char> text(s.size() * 3 + 1); /* the longest UTF-8 form of s */
    if (!rpsStrToUtf8(s, text.data(), (int)text.size())) return KL_ERR_RPS_CONVERSION_ERR;
    if (setString(handle, id, (int)strlen(text.data()), text.data(), status)) return 0;
    // The general code covers a setter that fails without leaving a reason in status, so that the
    // failure is not returned as the OK code.
    return status->code != KL_ERR_OK ? status->code : KL_ERR_RPS_PROP_UPDATE_ERROR;
}

/* Copies the UTF-8 form of s with its terminator into field when it has at most max bytes. */
int fillField(const RpsString& s, char* field, int32_t* len, int max, const char* what) {
    // field must have room for max + 1 bytes; it and *len change only on success. With a max of
    // 258, a 300-byte value gives the length code, while one of 1024 bytes or more no longer fits
    // this buffer and gives the conversion code.
    char buffer[1024];
    if (!rpsStrToUtf8(s, buffer, (int)sizeof buffer)) return KL_ERR_RPS_CONVERSION_ERR;
    int n = (int)strlen(buffer);
    if (n > max) {
        if (what) KLTR_TEXT("%s", what);
        return KL_ERR_BUFFER_LEN_TOO_SMALL;
    }
    memcpy(field, buffer, (size_t)n + 1);
    *len = n;
    return 0;
}

/* Applies the settings of a record to its live object: every integer setting that contributes a
   value in one call, then every non-empty string setting one by one. 0 or a code. */
template <size_t N, class H>
int applySettings(const RpsSettingDef (&defs)[N], const RpsString* setting, H handle,
                  int32_t component, int (*setInts)(H, int, int[], int[], KLERRCODE*),
                  int (*setString)(H, int, int, const char*, KLERRCODE*)) {
    // ids and values are filled side by side without gaps: if only rows 0 and 2 contribute, n is 2
    // and ids[1] is the id of row 2.
    int ids[N], values[N], n = 0;
    for (size_t i = 0; i < N; i++) {
        int32_t v;
        if (settingValue(defs[i], setting[i], &v)) {
            ids[n] = defs[i].id;
            values[n++] = v;
        }
    }
    KLERRCODE status;
    klErrReset(&status, component);
    // The call is left out when nothing contributes. A failure ends the whole application before
    // any string is set, with the general code whatever the status holds.
    if (n > 0 && !setInts(handle, n, ids, values, &status)) return KL_ERR_RPS_PROP_UPDATE_ERROR;
    for (size_t i = 0; i < N; i++) {
        if (defs[i].kind != RPS_K_STR || setting[i].empty()) continue;
        // The first refused string ends the loop; the integers and the strings set before it are
        // not undone here.
        if (int rc = setText(handle, defs[i].id, setting[i], &status, setString)) return rc;
    }
    return 0;
}

} // namespace

/* ---- reading --------------------------------------------------------------------------- */

CRpsPolicy::CRpsPolicy(const RpsString& label, const RpsString& id)
    : CRpsRecord(label, id), invocations(new CRefVector(10, 0)) {}

// The vector does not adopt, because its klFree would not match objects made with new; the
// invocations are therefore deleted one by one while the vector can still be read.
CRpsPolicy::~CRpsPolicy() {
    if (invocations) {
        for (unsigned int i = 0; i < invocations->size(); i++)
            delete invocations->at<CRpsInvocation>(i);
        delete invocations;
    }
}

void CRpsPolicy::readElement(const DOMNode* element) {
    const RpsIndex& index = polIndex();
    RpsString value;
    rpsWalk(element, [&](const DOMNode* n) {
        rpsGetAttributeValue(n, u"value", value);
        auto it = index.find(n->getNodeName());
        if (it != index.end()) {
            // A setting element that occurs more than once keeps the value of the last one in
            // document order.
            setting[it->second] = value;
        } else if (nameIs(n, u"InvocationDefinition") && invocations) {
            CRpsInvocation* inv = new CRpsInvocation(RpsString(), RpsString());
            inv->readElement(n);
            rpsAddOwned(invocations, inv);
        }
        // The walk goes on below an InvocationDefinition although the invocation has already
        // walked that subtree itself, so a setting name found in there would also set the policy's
        // own setting.
        return true;
    });
}

// The two parts come from different attributes: the handler's name from the title of the
// reference, the parameters from a value.
void CRpsInvocation::readElement(const DOMNode* element) {
    RpsString value, title;
    rpsWalk(element, [&](const DOMNode* n) {
        rpsGetAttributeValue(n, u"value", value);
        rpsGetAttributeValue(n, u"title", title);
        if (nameIs(n, u"InvocationDefinition_HandlerRef"))
            handlerName = title;
        else if (nameIs(n, u"InvocationDefinition_parameters"))
            parameters = value;
        return true;
    });
}

// Elements that the index does not know are passed over, but their children are still visited, so
// settings are found at any depth.
void CRpsService::readElement(const DOMNode* element) {
    const RpsIndex& index = srvIndex();
    RpsString value;
    rpsWalk(element, [&](const DOMNode* n) {
        rpsGetAttributeValue(n, u"value", value);
        auto it = index.find(n->getNodeName());
        if (it != index.end()) setting[it->second] = value;
        return true;
    });
}

void CRpsLibrary::readElement(const DOMNode* element) {
    RpsString value;
    rpsWalk(element, [&](const DOMNode* n) {
        rpsGetAttributeValue(n, u"value", value);
        if (nameIs(n, u"PolicyHandler_library"))
            library = value;
        else if (nameIs(n, u"PolicyHandler_initialParameters"))
            initParms = value;
        return true;
    });
}

CRpsDistList::CRpsDistList(const RpsString& label, const RpsString& id)
    : CRpsRecord(label, id), references(new CRefVector(10, 0)) {}

// As with a policy's invocations, the strings were made with new and the vector does not adopt
// them, so they go first.
CRpsDistList::~CRpsDistList() {
    for (unsigned int i = 0; i < references->size(); i++) delete references->at<RpsString>(i);
    delete references;
}

void CRpsDistList::readElement(const DOMNode* element) {
    RpsString href;
    rpsWalk(element, [&](const DOMNode* n) {
        rpsGetAttributeValue(n, u"href", href);
        if (!nameIs(n, u"ServicePointRef")) return true;
        // Each reference needs a copy of its own because href is reused for every node. Document
        // order and duplicates are kept, and the references are not resolved here.
        rpsAddOwned(references, new RpsString(href));
        return false;
    });
}

void CRpsPublisher::readElement(const DOMNode* element) {
    RpsString href;
    rpsWalk(element, [&](const DOMNode* n) {
        rpsGetAttributeValue(n, u"href", href);
        if (!nameIs(n, u"Publisher_SenderRef")) return true;
        senderRef = href;
        return false;
    });
}

// Both kinds of reference end their branch; any other element is looked inside. If one kind is
// repeated, the last one stays.
void CRpsSubscriber::readElement(const DOMNode* element) {
    RpsString href;
    rpsWalk(element, [&](const DOMNode* n) {
        rpsGetAttributeValue(n, u"href", href);
        if (nameIs(n, u"Subscriber_SenderRef"))
            senderRef = href;
        else if (nameIs(n, u"Subscriber_ReceiverRef"))
            receiverRef = href;
        else
            return true;
        return false;
    });
}

/* ---- applying -------------------------------------------------------------------------- */

int CRpsPolicy::applyToPolicy(KLHPOL policy) {
    return applySettings(polDefs, setting, policy, KL_COMP_POLICY, klTzPolSetIntProps,
                         klTzPolSetStringProp);
}

int CRpsService::applyToService(KLHSRV service) {
    return applySettings(srvDefs, setting, service, KL_COMP_SERVICE, klTzSrvSetIntProps,
                         klTzSrvSetStringProp);
}

int CRpsLibrary::applyToLibrary(KLHLIB lib) {
    const struct {
        const RpsString* value;
        int id;
    } strings[] = {{&library, 5002}, {&initParms, 5003}};
    KLERRCODE status;
    klErrReset(&status, KL_COMP_LIBRARY);
    for (const auto& s : strings) {
        if (s.value->empty()) continue;
        // Unlike setText, this buffer is fixed: a value of 1024 UTF-8 bytes or more ends in the
        // conversion code without reaching the object.
        char text[1024];
        if (!rpsStrToUtf8(*s.value, text, (int)sizeof text)) return KL_ERR_RPS_CONVERSION_ERR;
        // The library is set before its initial parameters, so it stays set when the parameters
        // are refused.
        if (!klTzLibSetStringProp(lib, s.id, (int)strlen(text), text, &status))
            return KL_ERR_RPS_PROP_UPDATE_ERROR;
    }
    return 0;
}

int CRpsPolicy::fillConnectionDefn(int index, ConnDefn* defn) {
    // The record holds a single connection definition, so an index of 1 or more is refused.
    if (index > 0) return KL_ERR_RPS_INVALID_INDEX;
    if (int rc = fillField(setting[RPS_POL_connName], defn->name, &defn->nameLen, 258,
                           "buffer length too small for ConnDefn.name"))
        return rc;
    int32_t v;
    // An empty or unknown word leaves the caller's field as it was, so the caller has to preset
    // defn with its defaults. The same goes for the next two.
    if (findWord(ConnModeWords, setting[RPS_POL_connMode], &v)) defn->connMode = v;
    if (findWord(ConnTypeWords, setting[RPS_POL_connType], &v)) defn->connType = v;
    if (findWord(TrustedWords, setting[RPS_POL_trusted], &v)) defn->trusted = v;
    if (int rc = fillField(setting[RPS_POL_chanName], defn->chanName, &defn->chanNameLen, 258,
                           "buffer length too small for ConnDefn.chanName"))
        return rc;
    return fillField(setting[RPS_POL_svrAdr], defn->svrAdr, &defn->svrAdrLen, 258,
                     "buffer length too small for ConnDefn.svrAdr");
}

int CRpsPolicy::getLibraryInvCount() {
    if (invocations == nullptr) {
        printf("ERROR No Lib Inv List\n");
        return 0;
    }
    return (int)invocations->size();
}

int CRpsPolicy::getLibraryInv(int index, KLLIBINV* inv) {
    // The index is checked while still signed, so -1 is refused before the cast could make it a
    // huge number. A missing list counts as 0, which refuses every index and keeps the next line
    // off a null vector.
    if (index < 0 || index >= getLibraryInvCount()) return KL_ERR_RPS_INVALID_INDEX;
    return invocations->at<CRpsInvocation>((unsigned int)index)->fillLibraryInv(inv);
}

// The handler name is written first and stays in inv when the parameters turn out longer than 514
// bytes; neither case is traced.
int CRpsInvocation::fillLibraryInv(KLLIBINV* inv) {
    if (int rc = fillField(handlerName, inv->handlerName, &inv->handlerNameLen, 258, nullptr))
        return rc;
    return fillField(parameters, inv->parms, &inv->parmsLen, 514, nullptr);
}
