/* Reads back what the loader wrote: every entry under a base as canonical text, for
   comparing with a golden file (entries sorted by DN, the lines of an entry sorted). */
#ifndef KLT_TESTS_LDUP_DIR_H
#define KLT_TESTS_LDUP_DIR_H

#define LDAP_DEPRECATED 1
#include <ldap.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "slapdfix.h"

/* Entries of the subtree under base as {dn, sorted "attr: value" lines}, sorted by DN;
   in `order` the values of each attribute stay in the order the server returns them. */
inline std::vector<std::pair<std::string, std::vector<std::string>>> ldupEntries(
    const SlapdFixture& fx, const std::string& base, bool sortValues = true) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    LDAP* ld = fx.adminSession();
    if (ld == nullptr) return out;
    LDAPMessage* res = nullptr;
    int rc = ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_SUBTREE, "(objectclass=*)", nullptr, 0,
                               nullptr, nullptr, nullptr, 0, &res);
    if (rc == LDAP_SUCCESS) {
        for (LDAPMessage* e = ldap_first_entry(ld, res); e; e = ldap_next_entry(ld, e)) {
            char* dn = ldap_get_dn(ld, e);
            std::vector<std::string> lines;
            BerElement* ber = nullptr;
            for (char* a = ldap_first_attribute(ld, e, &ber); a;
                 a = ldap_next_attribute(ld, e, ber)) {
                berval** vals = ldap_get_values_len(ld, e, a);
                for (int i = 0; vals && vals[i]; ++i)
                    lines.push_back(std::string(a) + ": " +
                                    std::string(vals[i]->bv_val, vals[i]->bv_len));
                ldap_value_free_len(vals);
                ldap_memfree(a);
            }
            if (ber) ber_free(ber, 0);
            if (sortValues) std::sort(lines.begin(), lines.end());
            out.emplace_back(dn ? dn : "", lines);
            ldap_memfree(dn);
        }
    }
    if (res) ldap_msgfree(res);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    std::sort(out.begin(), out.end());
    return out;
}

/* Control characters of a value shown as \t, \n or \xHH, so that each value is one line. */
inline std::string ldupVisible(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7f)
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            out += (char)c;
    }
    return out;
}

inline std::string ldupDump(const SlapdFixture& fx, const std::string& base) {
    std::string text;
    for (auto& e : ldupEntries(fx, base)) {
        text += "dn: " + ldupVisible(e.first) + "\n";
        for (auto& l : e.second) text += ldupVisible(l) + "\n";
        text += "\n";
    }
    return text;
}

#endif
