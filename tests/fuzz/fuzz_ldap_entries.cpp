// libFuzzer target: directory entries as the directory tree reads them. The input is a text
// of entries; a stand-in for the LDAP client's result calls (defined here, so they take the
// place of the client library's own) hands them to the access layer of lib/ldap, whose items
// the directory tree turns into records and looks up. A first line beginning "ldap" is also
// handed to LdaInit as a repository name.
//
// Input: lines "attribute: value" fill the current entry; a line "-" starts the next entry
// of the search result, a line ">" a sub-entry of the current entry (what a one-level search
// below it finds).
#include <ldap.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rpsldatree.h"

namespace {

struct Entry {
    std::string dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> attrs;
    std::vector<Entry> children;
    std::vector<Entry>* owner = nullptr; // the result list it stands in, and where
    size_t index = 0;
    void add(const std::string& name, const std::string& value) {
        for (auto& a : attrs)
            if (strcasecmp(a.first.c_str(), name.c_str()) == 0) {
                a.second.push_back(value);
                return;
            }
        attrs.push_back({name, {value}});
    }
};

// A search result: the entries and where the walk stands.
struct Result {
    std::vector<Entry>* entries;
};

std::vector<Entry> gEntries;
std::unordered_map<std::string, Entry*> gByDn; // the entries by dn, for one-level searches
int gConnection;                               // the stand-in connection handle points here

void place(std::vector<Entry>* list, size_t i, std::string dn) {
    Entry& e = (*list)[i];
    e.owner = list;
    e.index = i;
    e.dn = std::move(dn);
}

// Entries and sub-entries per input, together: the tree makes a 30 KiB record of each and
// reads every one on each search, and more of them take the reader through no other code (two
// bytes of input made one, so that long inputs spent their time building records).
constexpr size_t kMaxEntries = 32;

void parse(const char* text, size_t size) {
    gEntries.assign(1, Entry());
    Entry* cur = &gEntries.back();
    size_t count = 1;
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && text[end] != '\n') end++;
        std::string line(text + pos, end - pos);
        pos = end + 1;
        if ((line == "-" || line == ">") && count == kMaxEntries) continue;
        if (line == "-") {
            count++;
            gEntries.emplace_back();
            cur = &gEntries.back();
        } else if (line == ">") {
            count++;
            gEntries.back().children.emplace_back();
            cur = &gEntries.back().children.back();
        } else {
            size_t colon = line.find(": ");
            if (colon != std::string::npos) cur->add(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    gByDn.clear();
    for (size_t i = 0; i < gEntries.size(); i++) {
        place(&gEntries, i, "cn=e" + std::to_string(i));
        gByDn[gEntries[i].dn] = &gEntries[i];
        for (size_t k = 0; k < gEntries[i].children.size(); k++)
            place(&gEntries[i].children, k, gEntries[i].dn + ",c" + std::to_string(k));
    }
}

Entry* asEntry(LDAPMessage* m) { return reinterpret_cast<Entry*>(m); }

} // namespace

// ---- the client calls the access layer reads results with ----------------------------------
extern "C" {

int ldap_search_s(LDAP*, const char* base, int scope, const char*, char**, int, LDAPMessage** res) {
    std::vector<Entry>* found = &gEntries;
    if (scope == LDAP_SCOPE_ONELEVEL && base != nullptr) {
        auto e = gByDn.find(base);
        if (e != gByDn.end()) found = &e->second->children;
    }
    *res = reinterpret_cast<LDAPMessage*>(new Result{found});
    return LDAP_SUCCESS;
}
int ldap_msgfree(LDAPMessage* res) {
    delete reinterpret_cast<Result*>(res);
    return 0;
}
int ldap_count_entries(LDAP*, LDAPMessage* res) {
    return res ? (int)reinterpret_cast<Result*>(res)->entries->size() : 0;
}
LDAPMessage* ldap_first_entry(LDAP*, LDAPMessage* res) {
    std::vector<Entry>* v = reinterpret_cast<Result*>(res)->entries;
    return v->empty() ? nullptr : reinterpret_cast<LDAPMessage*>(&v->front());
}
LDAPMessage* ldap_next_entry(LDAP*, LDAPMessage* entry) {
    Entry* e = asEntry(entry);
    if (e->index + 1 >= e->owner->size()) return nullptr;
    return reinterpret_cast<LDAPMessage*>(&(*e->owner)[e->index + 1]);
}
char* ldap_get_dn(LDAP*, LDAPMessage* entry) { return strdup(asEntry(entry)->dn.c_str()); }
void ldap_memfree(void* p) { free(p); }

// The attribute walk keeps its position in the BerElement it hands out.
char* ldap_next_attribute(LDAP*, LDAPMessage* entry, BerElement* ber) {
    size_t* at = reinterpret_cast<size_t*>(ber);
    Entry* e = asEntry(entry);
    if (*at >= e->attrs.size()) return nullptr;
    return strdup(e->attrs[(*at)++].first.c_str());
}
char* ldap_first_attribute(LDAP* ld, LDAPMessage* entry, BerElement** ber) {
    *ber = reinterpret_cast<BerElement*>(new size_t(0));
    return ldap_next_attribute(ld, entry, *ber);
}
void ber_free(BerElement* ber, int) { delete reinterpret_cast<size_t*>(ber); }

char** ldap_get_values(LDAP*, LDAPMessage* entry, const char* attr) {
    for (auto& a : asEntry(entry)->attrs) {
        if (strcasecmp(a.first.c_str(), attr) != 0) continue;
        char** v = static_cast<char**>(calloc(a.second.size() + 1, sizeof(char*)));
        for (size_t i = 0; i < a.second.size(); i++) v[i] = strdup(a.second[i].c_str());
        return v;
    }
    return nullptr;
}
void ldap_value_free(char** values) {
    for (char** p = values; p && *p; p++) free(*p);
    free(values);
}

} // extern "C"

namespace {

CLdaTree* fuzzTree() {
    static CLdaTree* tree = nullptr;
    if (tree == nullptr) {
        if (InitCommonServices("KLT", "0", "") != 0) abort();
        rpsLdaEntry = {LdaInit,         LdaConnect,           LdaSearch, LdaGetSearchItem,
                       LdaFreeItemData, LdaFreeSearchResults, LdaDisc};
        tree = new CLdaTree("FUZZ", -1);
        if (!tree->Initialize()) abort();
        LdaStateDefaults(&tree->lda);
        tree->lda.ld = reinterpret_cast<LDAP*>(&gConnection);
    }
    return tree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    if (size >= 4 && strncasecmp(text, "ldap", 4) == 0) {
        size_t n = 0;
        while (n < size && text[n] != '\n') n++;
        std::string name(text, n);
        LdaState s;
        memset(&s, 0, sizeof s);
        LdaInit(&s, name.c_str());
        LdaDisc(&s);
    }
    parse(text, size);
    CLdaTree* t = fuzzTree();
    static const int kinds[] = {KLRPS_POLICY,    KLRPS_SERVICE,    KLRPS_DISTLIST,
                                KLRPS_PUBLISHER, KLRPS_SUBSCRIBER, KLRPS_POLICY_HANDLER};
    for (int kind : kinds) {
        CRpsRecord* r = nullptr;
        t->findObject(kind, "X", 1, &r);
        t->errorHandler->resetErrors();
    }
    char buffer[300];
    int32_t n = 0;
    t->getName(KLRPS_DISTLIST, "X", 1, KLRPS_SENDER, 0, buffer, (int)sizeof buffer - 1, &n);
    t->getName(KLRPS_SUBSCRIBER, "X", 1, KLRPS_RECEIVER, 0, buffer, (int)sizeof buffer - 1, &n);
    t->getDistListSenderCount("X", 1, &n);
    t->getConnectionDefnCount("X", 1, &n);
    t->getLibraryInvCount("X", 1, &n);
    t->errorHandler->resetErrors();
    // Nothing of the input outlives it: libFuzzer runs an input again for a leak check
    // whenever it allocated more than it freed.
    t->clearContent();
    std::vector<Entry>().swap(gEntries);
    std::unordered_map<std::string, Entry*>().swap(gByDn);
    return 0;
}
