// Elements, topics and filters of messages through libklt.so: typed elements with non-ASCII
// values across a send, and the longest texts that come back whole.
#include <functional>
#include <string>

#include "cls_fixture.h"

using namespace clstest;

namespace {

// Drives messages of the fixture's session through their element, topic and filter calls, and
// policies through their wait time. One test sends typed elements over a queue and compares what
// arrives by index and by name; another fills values to their limits and then goes one character
// past them. Expected failures are compared as whole exceptions, with class, method, text and both
// codes.
class ClsElements : public ClsTest {};

TEST_F(ClsElements, TypedElementsTravelUnchanged) {
    struct Row {
        const char* name;
        const char* value;
        const char* type;
    } rows[] = {
        {"colour", "gr\xC3\xBCn", "string"},
        {"price", "42,50 \xE2\x82\xAC", "decimal"},
        {"city", "\xE6\x9D\xB1\xE4\xBA\xAC", "kanji"},
    };
    // The element types travel in an RFH2 header.
    KlSender* snd = sender("SP.RFH2");
    KlReceiver* rcv = receiver("SP.RFH2");
    KlMessage* out = message("OUT", "with elements");
    for (const Row& r : rows) {
        KlElement e(r.name, r.value, r.type);
        out->addElement(e);
    }
    // No type is given here; on arrival the element is expected at index 3, after the three rows,
    // with the type "string".
    KlElement plain("plain", "text");
    out->addElement(plain, 0);
    snd->send(*out);
    KlMessage* in = message("IN");
    rcv->receive(*in, *wait);
    EXPECT_EQ("with elements", data(*in));
    ASSERT_EQ(4, in->getElementCount());
    for (int i = 0; i < 3; i++) {
        KlElement e = in->getElement(i);
        EXPECT_EQ(rows[i].name, str(e.getName()));
        EXPECT_EQ(rows[i].value, str(e.getValue()));
        EXPECT_EQ(rows[i].type, str(e.getType()));
        KlElement named = in->getNamedElement(rows[i].name, 0);
        EXPECT_EQ(rows[i].value, str(named.getValue()));
    }
    EXPECT_EQ("string", str(in->getElement(3).getType()));
    EXPECT_EQ(1, in->getNamedElementCount("price"));
    // Assignment takes name, value and version but makes the type "string".
    KlElement copy;
    // This must stay an assignment to an existing object: initialising from getElement would not
    // use the assignment operator, and the elements initialised that way above keep their types.
    copy = in->getElement(1);
    EXPECT_EQ("price", str(copy.getName()));
    EXPECT_EQ("string", str(copy.getType()));
    in->deleteNamedElement("price", 0);
    // With price gone, index 0 is still colour, so city and plain remain of the four.
    in->deleteElement(0);
    EXPECT_EQ(2, in->getElementCount());
}

// The longest texts come back whole; one character more is the core's refusal.
TEST_F(ClsElements, LongestTexts) {
    KlMessage* m = message("M");
    std::string value(512, 'v'), topic(513, 't'), filter(513, 'f');
    KlElement e("long", value.c_str());
    m->addElement(e);
    EXPECT_EQ(value, str(m->getElement(0).getValue()));
    EXPECT_EQ(value, str(m->getNamedElement("long", 0).getValue()));
    m->addTopic(topic.c_str());
    m->addFilter(filter.c_str());
    EXPECT_EQ(topic, str(m->getTopic(0)));
    EXPECT_EQ(filter, str(m->getFilter(0)));
    // The topic and the filter count as elements too: one element, one topic and one filter make
    // 3.
    EXPECT_EQ(3, m->getElementCount());

    // Adding the longer texts succeeds; only reading them back fails. The element lands at index
    // 3, behind the three entries already there, while topics and filters have their own index,
    // where the longer ones are 1.
    KlElement longer("longer", (value + "v").c_str());
    m->addElement(longer);
    m->addTopic((topic + "t").c_str());
    m->addFilter((filter + "f").c_str());
    // Reasons: value buffer too small 48, negative index 42, no such element 38, encoding out
    // of range 53.
    struct Row {
        std::function<void()> call;
        Thrown expect;
    } rows[] = {
        {[&] { m->getElement(3); }, T("KlMessage", "getElement", "klMsgGetElement failed", 2, 48)},
        {[&] { m->getNamedElement("longer", 0); },
         T("KlMessage", "getNamedElement", "klMsgGetNamedElement failed", 2, 48)},
        {[&] { m->getTopic(1); }, T("KlMessage", "getTopic", "klMsgGetTopic failed", 2, 48)},
        {[&] { m->getFilter(1); }, T("KlMessage", "getFilter", "klMsgGetFilter failed", 2, 48)},
        {[&] { m->getElement(-1); }, T("KlMessage", "getElement", "klMsgGetElement failed", 2, 42)},
        {[&] { m->getElement(99); }, T("KlMessage", "getElement", "klMsgGetElement failed", 2, 38)},
        {[&] { m->setEncoding(5); },
         T("KlMessage", "setEncoding", "klMsgSetEncoding failed", 2, 53)},
    };
    // A call that throws no KlErrorException yields completion code -1 from failure, which matches
    // no row.
    for (const Row& r : rows) EXPECT_EQ(r.expect, failure(r.call));
    m->setEncoding(1);
    EXPECT_EQ(1, m->getEncoding());
    // Reset with 1 keeps both topics, whereas reset without an argument removes topics and
    // elements alike.
    m->reset(1);
    EXPECT_EQ(2, m->getTopicCount());
    m->reset();
    EXPECT_EQ(0, m->getTopicCount());
    EXPECT_EQ(0, m->getElementCount());
}

TEST_F(ClsElements, PolicyWaitTimes) {
    wait->setWaitTime(-1);
    EXPECT_EQ(-1, wait->getWaitTime());
    // This policy refuses the change with reason 17, and its wait time must still read 300
    // afterwards.
    KlPolicy* readOnly = policy("POL.RO");
    EXPECT_EQ(T("KlPolicy", "setWaitTime", "klPolSetWaitTime failed", 2, 17),
              failure([&] { readOnly->setWaitTime(5); }));
    EXPECT_EQ(300, readOnly->getWaitTime());
}

} // namespace
