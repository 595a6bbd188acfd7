/* Reading broker commands from RFH and RFH2 headers. Everything here is outside input: every
   length is checked against the bytes present, and a malformed header is a reason, never a
   crash. */
#include "psparse.h"

#include <string.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "hvqi.h"

namespace hvqm {

// Sizes of the fixed parts. RFH text starts at byte 32; RFH2 has one more integer there, the CCSID
// of its folders, so its first folder length is at 36.
static const int32_t kRfhFixed = 32, kRfh2Fixed = 36;

// Copied rather than cast because a folder length follows a folder of arbitrary size and may be
// unaligned. The value is taken in the machine's byte order, and the caller must have checked that
// four bytes are there.
static int32_t intAt(const unsigned char* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

static bool isUtf16(int32_t ccsid) { return ccsid == 1200 || ccsid == 13488 || ccsid == 17584; }

/* Bytes in a CCSID to UTF-8; false when the CCSID has no converter or the bytes are bad. */
static bool toUtf8(const char* p, int32_t n, int32_t ccsid, std::string& out, int32_t& why) {
    std::u16string u;
    UErrorCode err = U_ZERO_ERROR;
    if (isUtf16(ccsid)) {
        if (n % 2) return (why = HVRCPS_BAD_NAME_VALUE), false;
        u.resize(n / 2);
        memcpy(&u[0], p, n);
    } else {
        UConverter* cnv = ucnv_openCCSID(ccsid, UCNV_IBM, &err);
        if (U_FAILURE(err)) return (why = HVRCPS_BAD_CCSID), false;
        // Room for one UTF-16 unit per input byte and a terminator. Text that needs more fails in
        // ICU with a buffer overflow error and so ends as a bad value.
        u.resize(n + 1);
        int32_t len = ucnv_toUChars(cnv, (UChar*)&u[0], (int32_t)u.size(), p, n, &err);
        ucnv_close(cnv);
        if (U_FAILURE(err)) return (why = HVRCPS_BAD_NAME_VALUE), false;
        u.resize(len);
    }
    int32_t len = 0;
    // One UTF-16 unit takes at most three UTF-8 bytes (a surrogate pair takes four for its two
    // units), so this bound always holds the result and its terminator. An unpaired surrogate
    // becomes U+FFFD, also three bytes, instead of failing.
    out.resize(u.size() * 3 + 1);
    u_strToUTF8WithSub(&out[0], (int32_t)out.size(), &len, (const UChar*)u.data(),
                       (int32_t)u.size(), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return (why = HVRCPS_BAD_NAME_VALUE), false;
    out.resize(len);
    return true;
}

// Goes through UTF-16 as toUtf8 does, the other way round. Malformed UTF-8 also returns false, and
// out is changed only after that check.
bool psEncode(const std::string& utf8, int32_t ccsid, std::string& out) {
    std::u16string u(utf8.size() + 1, 0);
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8((UChar*)&u[0], (int32_t)u.size(), &len, utf8.data(), (int32_t)utf8.size(), &err);
    if (U_FAILURE(err)) return false;
    if (isUtf16(ccsid)) {
        out.assign((const char*)u.data(), len * 2);
        return true;
    }
    UConverter* cnv = ucnv_openCCSID(ccsid, UCNV_IBM, &err);
    if (U_FAILURE(err)) return false;
    out.resize(len * 4 + 4);
    int32_t n =
        ucnv_fromUChars(cnv, &out[0], (int32_t)out.size(), (const UChar*)u.data(), len, &err);
    ucnv_close(cnv);
    if (U_FAILURE(err)) return false;
    out.resize(n);
    return true;
}

// The cut comes before the trimming, so blanks in front of the NUL go too: "Q1", two blanks, a NUL
// and more bytes give "Q1". Without a NUL, find returns npos and substr keeps the whole string.
std::string psName(const std::string& s) {
    std::string n = s.substr(0, s.find('\0'));
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return n;
}

/* One named value of a command, by the name it has in the psc folder. */
static void assign(PsCommand& c, const std::string& name, const std::string& value) {
    // List fields collect every occurrence in order, while for the single fields the last one
    // wins. An unknown name is ignored, not an error.
    if (name == "Command")
        c.command = value;
    else if (name == "RegOpt")
        c.regOpts.push_back(value);
    else if (name == "PubOpt")
        c.pubOpts.push_back(value);
    else if (name == "Topic")
        c.topics.push_back(value);
    else if (name == "Filter")
        c.filters.push_back(value);
    else if (name == "QName")
        c.qname = psName(value);
    else if (name == "QMgrName")
        c.qmgrName = psName(value);
    else if (name == "SubPoint")
        c.subPoint = value;
}

/* ---- RFH: blank-separated tokens, double quotes around tokens with blanks ----------------- */

/* The next token from pos; false at the end of the text. A malformed token sets why. */
static bool nextToken(const std::string& t, size_t& pos, std::string& tok, int32_t& why) {
    while (pos < t.size() && t[pos] == ' ') pos++;
    // The end of the text leaves why untouched; this is how callers tell it from a malformed
    // token.
    if (pos >= t.size()) return false;
    tok.clear();
    if (t[pos] != '"') {
        while (pos < t.size() && t[pos] != ' ') {
            if (t[pos] == '"') return (why = HVRCPS_BAD_NAME_VALUE), false;
            tok += t[pos++];
        }
        return true;
    }
    // Inside quotes a doubled quote stands for one, so "a ""b""" gives a "b", and "" alone is an
    // empty token. Text that ends before the closing quote is malformed.
    for (pos++;; pos++) {
        if (pos >= t.size()) return (why = HVRCPS_BAD_NAME_VALUE), false;
        if (t[pos] != '"') {
            tok += t[pos];
            continue;
        }
        if (pos + 1 < t.size() && t[pos + 1] == '"') {
            tok += '"';
            pos++;
            continue;
        }
        pos++;
        break;
    }
    // A token must be followed by a blank or the end: "a"b is refused, not read as two tokens.
    if (pos < t.size() && t[pos] != ' ') return (why = HVRCPS_BAD_NAME_VALUE), false;
    return true;
}

// Relies on psDecode having checked headerLength, so that the text length computed below is never
// negative. Values assigned before an error stay in c.
static int32_t decodeRfh(const unsigned char* p, int32_t ccsid, PsCommand& c) {
    c.form = PS_RFH;
    if (intAt(p + 4) != 1) return HVRCPS_BAD_HEADER;
    const char* text = (const char*)p + kRfhFixed;
    int32_t n = (int32_t)strnlen(text, c.headerLength - kRfhFixed);
    std::string t;
    int32_t why = 0;
    c.textCcsid = ccsid;
    if (!toUtf8(text, n, ccsid, t, why)) return why;
    size_t pos = 0;
    std::string name, value;
    while (nextToken(t, pos, name, why)) {
        // A name without a value ends the text with why still 0, so a reason has to be supplied
        // here.
        if (!nextToken(t, pos, value, why)) return why ? why : HVRCPS_BAD_NAME_VALUE;
        // Pairs with another prefix are skipped only after their value was read, which keeps names
        // and values in step.
        if (name.compare(0, 4, "HVPS") != 0) continue;
        name = name.substr(4);
        // The RFH spelling is plural where assign expects the singular: HVPSRegOpts becomes
        // RegOpts, then RegOpt.
        if (name == "RegOpts" || name == "PubOpts") name.pop_back();
        assign(c, name, value);
    }
    return why;
}

/* ---- RFH2: folders of XML; only psc is read, as a flat list of elements ------------------ */

static void skipSpace(const std::string& x, size_t& pos) {
    while (pos < x.size() && (x[pos] == ' ' || x[pos] == '\t' || x[pos] == '\r' || x[pos] == '\n'))
        pos++;
}

/* An element or folder name up to a blank, '>' or '/'. */
static std::string tagName(const std::string& x, size_t& pos) {
    // strchr also finds the terminator of its set, so a NUL in the text ends the name as well.
    size_t start = pos;
    while (pos < x.size() && !strchr(" \t\r\n>/<", x[pos])) pos++;
    return x.substr(start, pos - start);
}

/* Skips the attributes of an opening tag; true with `empty` for "/>". */
static bool endOfTag(const std::string& x, size_t& pos, bool& empty) {
    while (pos < x.size() && x[pos] != '>') {
        char q = x[pos];
        // A quoted attribute value is jumped over whole, so a '>' or '/' in it does not end the
        // tag or make it look empty.
        if (q == '"' || q == '\'') {
            size_t close = x.find(q, pos + 1);
            if (close == std::string::npos) return false;
            pos = close;
        } else if (q == '<') {
            return false;
        }
        pos++;
    }
    if (pos >= x.size()) return false;
    empty = pos > 0 && x[pos - 1] == '/';
    pos++;
    return true;
}

// One pass with no rescanning: "&amp;lt;" becomes "&lt;", not "<". Any other use of '&', numeric
// references included, fails.
static bool unescape(const std::string& in, std::string& out) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    out.clear();
    for (size_t i = 0; i < in.size();) {
        if (in[i] != '&') {
            out += in[i++];
            continue;
        }
        bool known = false;
        for (const auto& e : kEntities) {
            size_t n = strlen(e.entity);
            if (in.compare(i, n, e.entity) == 0) {
                out += e.c;
                i += n;
                known = true;
                break;
            }
        }
        if (!known) return false;
    }
    return true;
}

/* One child element of the folder: <Name attrs>text</Name> or <Name/>. */
static bool child(const std::string& x, size_t& pos, std::string& name, std::string& value) {
    pos++; /* '<' */
    name = tagName(x, pos);
    bool empty = false;
    if (name.empty() || !endOfTag(x, pos, empty)) return false;
    if (empty) {
        value.clear();
        return true;
    }
    // The text runs to the next '<', which must begin this element's own closing tag; a nested
    // element therefore fails.
    size_t end = x.find('<', pos);
    if (end == std::string::npos || !unescape(x.substr(pos, end - pos), value)) return false;
    std::string close = "</" + name;
    if (x.compare(end, close.size(), close) != 0) return false;
    pos = end + close.size();
    skipSpace(x, pos);
    // The comparison above matches only a prefix, so this check is what refuses "</Topics>" as the
    // end of Topic.
    if (pos >= x.size() || x[pos] != '>') return false;
    pos++;
    return true;
}

static int32_t parseFolder(const std::string& x, PsCommand& c) {
    size_t pos = 0;
    skipSpace(x, pos);
    if (pos >= x.size() || x[pos] != '<') return HVRCPS_BAD_NAME_VALUE;
    pos++;
    std::string folder = tagName(x, pos);
    bool empty = false;
    if (folder.empty() || !endOfTag(x, pos, empty)) return HVRCPS_BAD_NAME_VALUE;
    // Other folders are accepted on their opening tag alone; the rest of their content is not
    // checked.
    if (folder != "psc" || empty) return 0;
    std::string closing = "</" + folder;
    for (;;) {
        skipSpace(x, pos);
        if (pos >= x.size() || x[pos] != '<') return HVRCPS_BAD_NAME_VALUE;
        if (x.compare(pos, closing.size(), closing) == 0) break;
        std::string name, value;
        if (!child(x, pos, name, value)) return HVRCPS_BAD_NAME_VALUE;
        assign(c, name, value);
    }
    pos += closing.size();
    skipSpace(x, pos);
    if (pos >= x.size() || x[pos] != '>') return HVRCPS_BAD_NAME_VALUE;
    pos++;
    skipSpace(x, pos);
    // Only white space may follow the closing tag, which is why decodeRfh2 strips trailing blanks
    // and NULs first.
    return pos == x.size() ? 0 : HVRCPS_BAD_NAME_VALUE;
}

static int32_t decodeRfh2(const unsigned char* p, PsCommand& c) {
    c.form = PS_RFH2;
    if (c.headerLength < kRfh2Fixed || intAt(p + 4) != 2) return HVRCPS_BAD_HEADER;
    c.textCcsid = intAt(p + 32);
    // Each folder is a four-byte length and that many bytes. With headerLength 76 and a first
    // length of 36, pos goes from 36 to 76 and the loop ends. Several psc folders add to the same
    // command.
    for (int32_t pos = kRfh2Fixed; pos < c.headerLength;) {
        if (c.headerLength - pos < 4) return HVRCPS_BAD_HEADER;
        int32_t n = intAt(p + pos);
        // Compared by subtraction, since adding an untrusted n to pos could overflow. A length of
        // 0 passes here but fails in parseFolder, which needs a '<'.
        if (n < 0 || n > c.headerLength - pos - 4) return HVRCPS_BAD_HEADER;
        std::string x;
        int32_t why = 0;
        if (!toUtf8((const char*)p + pos + 4, n, c.textCcsid, x, why)) return why;
        while (!x.empty() && (x.back() == ' ' || x.back() == '\0')) x.pop_back();
        if ((why = parseFolder(x, c))) return why;
        pos += 4 + n;
    }
    return 0;
}

int32_t psDecode(const char format[8], int32_t ccsid, const void* data, int32_t length,
                 PsCommand& out) {
    out = PsCommand();
    const unsigned char* p = (const unsigned char*)data;
    bool rfh = memcmp(format, HVFMT_RF_HEADER, 8) == 0;
    bool rfh2 = memcmp(format, HVFMT_RF_HEADER_2, 8) == 0;
    if (!rfh && !rfh2) return HVRCPS_BAD_HEADER;
    // Set before the length checks, so a caller sees which form was meant even when the header is
    // refused.
    out.form = rfh ? PS_RFH : PS_RFH2;
    int32_t fixed = rfh ? kRfhFixed : kRfh2Fixed;
    static const unsigned char kEbcdicId[4] = {0xD9, 0xC6, 0xC8, 0x40};
    if (!p || length < fixed) return HVRCPS_BAD_HEADER;
    if (memcmp(p, "RFH ", 4) != 0 && memcmp(p, kEbcdicId, 4) != 0) return HVRCPS_BAD_HEADER;
    out.headerLength = intAt(p + 8);
    // Every later read is bounded by headerLength, so it must cover the fixed part and stay within
    // the data.
    if (out.headerLength < fixed || out.headerLength > length) return HVRCPS_BAD_HEADER;
    return rfh ? decodeRfh(p, ccsid ? ccsid : 1208, out) : decodeRfh2(p, out);
}

} // namespace hvqm
