// Headers built from element lists, and the table of build-decode round trips that the codec
// tests check and the fuzz target's seed corpus starts from.
#pragma once

#include "hdr_util.h"

// Turns element lists into header bytes and lists the inputs and expected results of a build
// followed by a decode. buildRfh opens a converter from UTF-16 to the application code page first,
// while buildRfh2 needs none; both copy the result into a Built and free the library's buffer. The
// values here describe the data behind the header and apply unless a caller passes others. A build
// can change the list it is given, so compare results with the source elements and not with the
// list.
const klHdrNext kNext = {1, 1, 1, 819, {'H', 'V', 'S', 'T', 'R', ' ', ' ', ' '}};

struct Built {
    int32_t rc;
    std::string bytes;
};

inline Built buildRfh(klUHashTable* l, int32_t applCcsid, const klHdrNext& next = kNext) {
    KLERRCODE st;
    KLCONVRT* c = klOpenConverter(1200, applCcsid, &st);
    // Without a converter there is nothing to build with, so the code from opening it becomes the
    // result.
    if (c == nullptr) return Built{st.code, ""};
    // Null until the build sets it, so the klFree below does not get an indeterminate pointer
    // after a failed build.
    void* h = nullptr;
    int32_t len = 0;
    Built b{klRfhBuild(l, c, &next, &h, &len), ""};
    // Copied by length, because the header's integers contain zero bytes, and before the buffer is
    // freed.
    if (b.rc == KL_ERR_OK) b.bytes.assign(static_cast<char*>(h), len);
    klFree("test", h);
    klCloseConverter(c, &st);
    return b;
}

inline Built buildRfh2(klUHashTable* l, const klHdrNext& next = kNext) {
    void* h = nullptr;
    int32_t len = 0;
    Built b{klRfh2Build(l, &next, &h, &len), ""};
    if (b.rc == KL_ERR_OK) b.bytes.assign(static_cast<char*>(h), len);
    klFree("test", h);
    return b;
}

struct RoundTrip {
    const char* label;
    bool rfh2;
    int32_t applCcsid; // code page of the RFH string
    std::vector<Elem> in;
    std::vector<Elem> out; // empty: the input with types spelt out
};

inline std::vector<RoundTrip> roundTrips() {
    // An RFH build moves the command to the front and drops the types. An RFH2 build keeps the
    // types and groups by folder, psc, then mcd, then usr; elements that share a folder keep their
    // order, so mcd.Msd stays ahead of mcd.Type.
    return {
        {"rfh plain", false, 819, {E("a", "1"), E("b", "two words")}, {}},
        {"rfh pub/sub command first",
         false,
         819,
         {E("HVPSTopic", "news/local"), E("HVPSRegOpts", "Local"), E("HVPSCommand", "Subscribe")},
         {E("HVPSCommand", "Subscribe"), E("HVPSTopic", "news/local"), E("HVPSRegOpts", "Local")}},
        {"rfh quotes and blanks",
         false,
         819,
         {E("q", "say \"hi\""), E("d", "a\"\"b"), E("e", ""), E("after", "empty"),
          E("name with blank", "v")},
         {}},
        {"rfh types dropped", false, 819, {E("n", "5", "i4")}, {E("n", "5")}},
        {"rfh utf-8 non-ascii",
         false,
         1208,
         {E("city", "Zürich café"), E("jp", "日本語のテキスト"), E("emoji", "😀 ok"),
          E(std::string(300, 'k'), std::string(2000, 'x') + "€")},
         {}},
        {"rfh dbcs", false, 932, {E("jp", "日本語 テキスト"), E("k", "ｶﾀｶﾅ")}, {}},
        {"rfh stateful ebcdic dbcs", false, 930, {E("JP", "日本語 テキスト ABC")}, {}},
        {"rfh2 pub/sub",
         true,
         0,
         {E("HVPSCommand", "Publish"), E("HVPSTopic", "a/b"), E("HVPSPubOpts", "RetainPub"),
          E("HVPSDelOpts", "x"), E("HVPSRegOpts", "Local")},
         {}},
        {"rfh2 folders regrouped",
         true,
         0,
         {E("color", "red", "i4"), E("mcd.Msd", "jms_text"), E("HVPSCommand", "Publish"),
          E("mcd.Type", "t")},
         {E("HVPSCommand", "Publish"), E("mcd.Msd", "jms_text"), E("mcd.Type", "t"),
          E("color", "red", "i4")}},
        {"rfh2 escapes in values",
         true,
         0,
         {E("v", "<a href='x'>&amp; \"q\"</a>"), E("lt", "&lt;")},
         {}},
        {"rfh2 escapes in names and types",
         true,
         0,
         {E("a<b>", "1"), E("x&y", "2", "t\"q'"), E("quote\"name", "3")},
         {}},
        {"rfh2 non-ascii", true, 0, {E("größe", "日本語"), E("emoji", "😀")}, {}},
        {"rfh2 empty value and value with leading <",
         true,
         0,
         {E("empty", ""), E("lead", "<x>")},
         {}},
        {"rfh2 long folder",
         true,
         0,
         {E("big", std::string(5000, 'z')), E("many", std::string(300, '&'))},
         {}},
    };
}
