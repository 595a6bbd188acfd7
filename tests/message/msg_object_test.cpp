// Message object: defaults, names, handles, reset, delete, last error and session handle.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msg_fixture.h"

namespace {

// Follows a message object from creation through reset to deletion, along with its last error and
// its recorded session handle. The tests look at it from two sides: through the klTzMsg calls, and
// directly through the record that klTzMsgFromHandle returns, so they pin the record's layout as
// well as the results. Fixture tests start with MSG1 attached to a closed session and keep call
// status in st, while the MsgHandles tests start the services themselves and delete what they
// create. The default table and the two Expect helpers serve both the creation test and the full
// reset test, so a changed default is edited here once.
const unsigned char kU16A[] = {'A', 0}; // "A" in UTF-16, native order

// Integer properties and the value every new or fully reset message has.
const std::vector<std::pair<int, int>> kIntDefaults = {
    {KLMSG_INT_HAS_CONTEXT, 0},
    {KLMSG_INT_APPL_TYPE, -1},
    {KLMSG_INT_BACKOUT_COUNT, 0},
    {KLMSG_INT_CCSID, 0},
    {KLMSG_INT_MSG_DATA_LEN, 0},
    {KLMSG_INT_MSG_LEN, 0},
    {KLMSG_INT_ORIGINAL_LEN, -1},
    {KLMSG_INT_DATA_OFFSET, 0},
    {KLMSG_INT_INT_ENCODING, 1},
    {KLMSG_INT_DEC_ENCODING, 1},
    {KLMSG_INT_FLOAT_ENCODING, 1},
    {KLMSG_INT_EXPIRY, -1},
    {KLMSG_INT_FB, 0},
    {KLMSG_INT_MSG_TYPE, 8},
    {KLMSG_INT_SEQ_NO, 1},
    {KLMSG_INT_PERSISTENT, 0},
    {KLMSG_INT_PRIORITY, 0},
    {KLMSG_INT_RO_EXCEPTION, 0},
    {KLMSG_INT_RO_EXPIRY, 0},
    {KLMSG_INT_RO_COA, 0},
    {KLMSG_INT_RO_COD, 0},
    {KLMSG_INT_RO_COPY_MSG_ID, 1},
    {KLMSG_INT_RO_DISCARD, 0},
    {KLMSG_INT_RO_PAN, 0},
    {KLMSG_INT_RO_NAN, 0},
    {KLMSG_INT_RO_NEW_MSG_ID, 1},
    {KLMSG_INT_SEGMENTS, 0},
    {KLMSG_INT_IN_GROUP, 0},
    {KLMSG_INT_APPL_CCSID, 0},
    {KLMSG_INT_USER_CONTEXT, 0},
};
// String properties that must read as empty on a new message. Format and name are left out because
// their initial values are not empty.
const int kContextIds[] = {
    50, 51, 52, 53, 54, 55, 56, KLMSG_STR_CORREL_ID, KLMSG_STR_MSG_ID, KLMSG_STR_GROUP_ID};

// Checks the created-state image of everything but name, session and user context.
void ExpectDefaults(klTzMessage* m) {
    EXPECT_EQ(m->format.length, 8);
    // Comparing 10 bytes covers the 8 of the blank-padded format, five letters and three blanks,
    // plus two zero bytes behind them.
    EXPECT_EQ(std::memcmp(m->format.value, "HVSTR   \0\0", 10), 0);
    EXPECT_EQ(m->format.flag, 1);
    for (StringSlot* s : {&m->applOrgData, &m->applIdData, &m->applName, &m->userId, &m->sendDate,
                          &m->sendTime, &m->acctToken, &m->correlId, &m->msgId, &m->groupId}) {
        // An empty slot has length 0 and a zero first byte, so its value also reads as an empty C
        // string.
        EXPECT_EQ(s->length, 0);
        EXPECT_EQ(s->flag, 1);
        EXPECT_EQ(s->reserved, 0);
        EXPECT_EQ(s->value[0], 0);
    }
    EXPECT_EQ(m->headerLen, 0);
    EXPECT_EQ(m->applCodePage, 0);
    EXPECT_EQ(m->elementCcsid, 0);
    EXPECT_EQ(m->literalCcsid, 850);
    // No converter exists until it is needed. The full reset test makes cnvElemToU non-null before
    // it resets, so the null check here also proves that the reset drops it.
    EXPECT_EQ(m->cnvToAppl, nullptr);
    EXPECT_EQ(m->cnvElemToU, nullptr);
    EXPECT_EQ(m->cnvLitToU, nullptr);
    EXPECT_EQ(m->cnvUToElem, nullptr);
    EXPECT_EQ(m->cnvUToLit, nullptr);
    EXPECT_EQ(m->elements, nullptr);
    EXPECT_EQ(m->savedElements, nullptr);
    // The three sizes belong together: data starts 1024 bytes into the buffer, which leaves 5120 -
    // 1024 = 4096 bytes of capacity.
    EXPECT_EQ(m->bufferSize, 5120);
    EXPECT_EQ(m->data, m->buffer + 1024);
    EXPECT_EQ(m->dataCapacity, 4096);
    EXPECT_EQ(m->lastError.version, 1);
    EXPECT_EQ(m->lastError.code, KL_ERR_OK);
    EXPECT_EQ(m->lastError.secondary, 0);
    EXPECT_EQ(m->lastError.component, 0x80);
}

// Reads each default through the public getter. User context is skipped because a full reset keeps
// it, so callers check that one themselves: 0 after creation, 77 in the reset test.
void ExpectIntDefaults(MsgTest* t) {
    for (auto [id, value] : kIntDefaults) {
        if (id == KLMSG_INT_USER_CONTEXT) continue;
        EXPECT_EQ(t->getInt(id), value) << "property " << id;
    }
}

} // namespace

// GoogleTest wants one fixture class per suite, which is why the plain TEST cases below use the
// separate suite name MsgHandles.
class MsgObjectTest : public MsgTest {};

TEST_F(MsgObjectTest, NewMessageHasEveryDefault) {
    klTzMessage* m = rec();
    ASSERT_NE(m, nullptr);
    // The eye catcher is 16 characters and four blanks. Comparing exactly 20 bytes makes no demand
    // on what follows it.
    EXPECT_EQ(std::memcmp(m->eyeCatcher, "ORX MESSAGE V1.0    ", 20), 0);
    // The fixture passes -1 as the name length, so this 4 was measured from the terminated string.
    EXPECT_EQ(m->name.length, 4);
    EXPECT_STREQ(m->name.value, "MSG1");
    EXPECT_EQ(m->session, ses);
    EXPECT_NE(m->nameScratch, nullptr);
    EXPECT_NE(m->valueScratch, nullptr);
    EXPECT_NE(m->typeScratch, nullptr);
    ExpectDefaults(m);
    ExpectIntDefaults(this);
    EXPECT_EQ(getInt(KLMSG_INT_USER_CONTEXT), 0);
    EXPECT_EQ(getStr(KLMSG_STR_FORMAT), "HVSTR   ");
    EXPECT_EQ(getStr(KLOBJ_STR_NAME), "MSG1");
    for (int id : kContextIds) EXPECT_EQ(getStr(id), "") << id;
    KLERRCODE last;
    ASSERT_TRUE(klTzMsgGetLastError(msg, &last));
    EXPECT_EQ(last.code, KL_ERR_OK);
}

TEST_F(MsgObjectTest, NameLengthLimits) {
    struct Case {
        int len;
        std::string name;
        bool ok;
        int stored;
    };
    std::string longName(527, 'N');
    // The marker at index 511 shows that a longer accepted name keeps precisely its first 512
    // bytes: stopping one byte early would lose the Z.
    longName[511] = 'Z'; // last stored byte
    // Lengths up to 526 are accepted but at most 512 bytes are stored, and 527 is refused. Length
    // 0 is refused even with text behind the pointer, and -1 measures the string, so an empty one
    // is refused as well. With length 1, "QRS" is stored as "Q".
    const Case cases[] = {
        {526, longName, true, 512}, {527, longName, false, 0}, {0, "X", false, 0},
        {-1, "", false, 0},         {-1, "ABC", true, 3},      {1, "QRS", true, 1},
    };
    for (const Case& c : cases) {
        KLERRCODE s;
        KLHMSG h = klTzMsgCreate(0, c.len, c.name.c_str(), &s);
        if (!c.ok) {
            // A failed create returns handle 0 and leaves nothing to delete, so the loop can go
            // straight on.
            EXPECT_EQ(h, 0) << c.len;
            EXPECT_EQ(s.code, KL_ERR_MSG_NAME_LEN_ERR) << c.len;
            EXPECT_EQ(s.component, 0x80);
            continue;
        }
        ASSERT_NE(h, 0) << c.len;
        klTzMessage* m = klTzMsgFromHandle(h);
        EXPECT_EQ(m->name.length, c.stored);
        // Reading the value as a C string also proves that a terminator follows the stored length
        // directly, as for "Q" cut from "QRS".
        EXPECT_EQ(std::string(m->name.value), c.name.substr(0, c.stored));
        // Index 512 lies just behind the longest storable name, so it must hold zero even when all
        // 512 bytes are used.
        EXPECT_EQ(m->name.value[512], 0);
        EXPECT_TRUE(klTzMsgDelete(&h, &s));
    }
}

// Handles are 0x03000000 plus a slot number, and the lowest free slot is handed out first. The
// exact values hold only while no other message is alive in the process, so tests that run earlier
// must delete theirs.
TEST(MsgHandles, FirstHandleIsReusedAfterDelete) {
    ASSERT_EQ(InitCommonServices("KLT", "0", ""), 0);
    KLERRCODE s;
    KLHMSG first = klTzMsgCreate(0, -1, "A", &s);
    EXPECT_EQ(first, 0x03000000);
    KLHMSG second = klTzMsgCreate(0, -1, "B", &s);
    EXPECT_EQ(second, 0x03000001);
    KLHMSG old = first;
    ASSERT_TRUE(klTzMsgDelete(&first, &s));
    // Delete overwrites the caller's variable with -1, which is why the fixture's TearDown deletes
    // only when msg is above 0. The copy in old still holds the former number and must be refused.
    EXPECT_EQ(first, -1);
    EXPECT_FALSE(klTzMsgDelete(&old, &s));
    EXPECT_EQ(s.code, KL_ERR_MESSAGE_HANDLE_ERR);
    EXPECT_EQ(old, 0x03000000); // left as it was
    KLHMSG third = klTzMsgCreate(0, -1, "C", &s);
    EXPECT_EQ(third, 0x03000000);
    // Freeing both leaves slots 0 and 1 available to tests that run later in this process.
    klTzMsgDelete(&third, &s);
    klTzMsgDelete(&second, &s);
}

// Every operation refuses every handle that is not a live message, and touches nothing.
TEST_F(MsgObjectTest, EveryBadHandleGivesTheMessageHandleError) {
    KLERRCODE s;
    KLHMSG deleted = klTzMsgCreate(0, -1, "GONE", &s);
    ASSERT_NE(deleted, 0);
    // Delete sets its argument to -1, so the number has to be copied first to have a stale handle
    // to try.
    KLHMSG stale = deleted;
    ASSERT_TRUE(klTzMsgDelete(&deleted, &s));
    // Two entries carry the message prefix with slots that hold no message: 200 and 0x00FFFFFF.
    // The entry 0x83000000 and the last one, which puts the live message's own slot under top byte
    // 0x07, fail only if the whole top byte is compared and not just some of its bits. The live
    // session's handle shows that another object type is not accepted either.
    const KLHMSG bad[] = {0,
                          -1,
                          ses,
                          0x02000000,
                          0x03000000 | 200,
                          0x03FFFFFF,
                          (KLHMSG)0x83000000u,
                          stale,
                          msg | 0x04000000};
    // One array serves as both arguments of the integer calls: the first item is the property id,
    // the second its value.
    int ints[2] = {KLMSG_INT_PRIORITY, 0};
    char buf[64];
    int len = 0, count = 0, ccsid = 0;
    KLHSES sesOut = 0;
    // Wrapping each operation as a function of the handle alone lets one loop try every pair.
    // Whatever else is passed, the handle error must win. A new handle operation that reports
    // through a status argument belongs in this list.
    const std::vector<std::pair<const char*, std::function<int(KLHMSG)>>> ops = {
        {"Reset", [&](KLHMSG h) { return klTzMsgReset(h, 0, &s); }},
        {"ClearErrorCodes", [&](KLHMSG h) { return klTzMsgClearErrorCodes(h, &s); }},
        {"SetSessionHandle", [&](KLHMSG h) { return klTzMsgSetSessionHandle(h, ses, &s); }},
        {"GetSessionHandle", [&](KLHMSG h) { return klTzMsgGetSessionHandle(h, &sesOut, &s); }},
        {"SetIntProps", [&](KLHMSG h) { return klTzMsgSetIntProps(h, 1, ints, ints + 1, &s); }},
        {"GetIntProps", [&](KLHMSG h) { return klTzMsgGetIntProps(h, 1, ints, ints + 1, &s); }},
        {"SetStringProp", [&](KLHMSG h) { return klTzMsgSetStringProp(h, 1004, 2, "ab", &s); }},
        {"GetStringProp",
         [&](KLHMSG h) { return klTzMsgGetStringProp(h, 1002, sizeof buf, &len, buf, &s); }},
        {"SetElementCCSID", [&](KLHMSG h) { return klTzMsgSetElementCCSID(h, 819, &s); }},
        {"GetElementCCSID", [&](KLHMSG h) { return klTzMsgGetElementCCSID(h, &ccsid, &s); }},
        {"AddElement",
         [&](KLHMSG h) {
             return klTzMsgAddElement(h, 1, kU16A, 1, 1, kU16A, 1, 0, nullptr, 1, &s);
         }},
        {"GetElementCount", [&](KLHMSG h) { return klTzMsgGetElementCount(h, &count, &s); }},
        {"GetElement",
         [&](KLHMSG h) {
             return klTzMsgGetElement(h, 0, 0, 0, 0, &len, buf, 2, &len, buf, 2, &len, buf, 2, &s);
         }},
        {"DeleteElement", [&](KLHMSG h) { return klTzMsgDeleteElement(h, 0, &s); }},
        {"GetNamedElementCount",
         [&](KLHMSG h) { return klTzMsgGetNamedElementCount(h, 1, kU16A, 1, &count, &s); }},
        {"GetNamedElement",
         [&](KLHMSG h) {
             return klTzMsgGetNamedElement(h, 0, 1, kU16A, 1, 0, 0, &len, buf, 2, &len, buf, 2, &s);
         }},
        {"DeleteNamedElement",
         [&](KLHMSG h) { return klTzMsgDeleteNamedElement(h, 0, 1, kU16A, 1, &s); }},
        {"SaveElements", [&](KLHMSG h) { return klTzMsgSaveElements(h, &s); }},
        {"RestoreElements", [&](KLHMSG h) { return klTzMsgRestoreElements(h, &s); }},
        {"Delete",
         [&](KLHMSG h) {
             KLHMSG copy = h;
             int rc = klTzMsgDelete(&copy, &s);
             // A refused delete must leave the caller's variable alone; only a successful one
             // writes -1.
             EXPECT_EQ(copy, h);
             return rc;
         }},
    };
    for (KLHMSG h : bad) {
        for (auto& [name, op] : ops) {
            // The nines make sure that a code left from the previous operation, or a status that
            // was never written, cannot pass the checks below.
            s = KLERRCODE{9, 9, 9, 9};
            EXPECT_FALSE(op(h)) << name << " 0x" << std::hex << h;
            EXPECT_EQ(s.code, KL_ERR_MESSAGE_HANDLE_ERR) << name << " 0x" << std::hex << h;
            EXPECT_EQ(s.secondary, 0);
            EXPECT_EQ(s.component, 0x80);
        }
        // This call has no separate status argument, so the handle error goes into out.code alone.
        // The other three fields must keep their sevens, unlike the full status the operations
        // above fill in.
        KLERRCODE out{7, 7, 7, 7};
        EXPECT_FALSE(klTzMsgGetLastError(h, &out));
        EXPECT_EQ(out.code, KL_ERR_MESSAGE_HANDLE_ERR);
        EXPECT_EQ(out.version, 7);
        EXPECT_EQ(out.secondary, 7);
        EXPECT_EQ(out.component, 7);
        EXPECT_FALSE(klTzMsgGetLastError(h, nullptr));
        // With no output argument here, the return value is the only sign of the bad handle.
        EXPECT_FALSE(klTzMsgSetLastError(h, KLERRCODE{1, KL_ERR_UNEXPECTED_ERR, 0, 0x80}));
    }
    // the live message was not touched
    EXPECT_EQ(rec()->lastError.code, KL_ERR_OK);
    // Failures on a bad handle must not be folded into the last error or properties of some other
    // message.
    EXPECT_EQ(getInt(KLMSG_INT_PRIORITY), 0);
    EXPECT_EQ(rec()->session, ses);
    KLERRCODE nul;
    KLHMSG* none = nullptr;
    // A null pointer to the handle is reported just like a bad handle.
    EXPECT_FALSE(klTzMsgDelete(none, &nul));
    EXPECT_EQ(nul.code, KL_ERR_MESSAGE_HANDLE_ERR);
}

TEST_F(MsgObjectTest, ResetWithOptionsZeroRestoresTheCreatedState) {
    open(819);
    int ids[] = {KLMSG_INT_PRIORITY,     KLMSG_INT_MSG_TYPE,    KLMSG_INT_EXPIRY,
                 KLMSG_INT_USER_CONTEXT, KLMSG_INT_DATA_OFFSET, KLMSG_INT_MSG_DATA_LEN};
    // Each value differs from its default (0, 8, -1, 0, 0, 0 in the same order), so a property the
    // reset forgets shows up.
    int vals[] = {5, 2, 100, 77, 3, 3};
    ASSERT_TRUE(klTzMsgSetIntProps(msg, 6, ids, vals, &st));
    ASSERT_TRUE(setStr(KLMSG_STR_FORMAT, "MYFMT"));
    ASSERT_TRUE(setStr(KLMSG_STR_CORREL_ID, "CORREL"));
    ASSERT_TRUE(klTzMsgAddElement(msg, 1, "n", 2, 1, "v", 2, 0, nullptr, 0, &st));
    // Saving brings the second element list into play, so the reset has both elements and
    // savedElements to clear.
    ASSERT_TRUE(klTzMsgSaveElements(msg, &st));
    klTzMessage* m = rec();
    ASSERT_NE(m->cnvElemToU, nullptr);
    // These fields are written straight into the record. The non-zero data bytes are what give the
    // zero scan at the end something to find.
    std::memset(m->data, 'D', 10);
    m->headerLen = 12;
    // Storing KL_ERR_OK would not displace this failure, so the clean last error expected
    // afterwards has to come from the reset itself.
    klTzMsgSetLastError(msg, KLERRCODE{1, KL_ERR_UNEXPECTED_ERR, 3, 0x80});
    // The reset works on the record in place, so m stays usable; the buffer address is kept to see
    // whether that block survives too.
    unsigned char* buffer = m->buffer;

    ASSERT_TRUE(klTzMsgReset(msg, 0, &st));
    EXPECT_EQ(st.code, KL_ERR_OK);
    ExpectDefaults(m);
    ExpectIntDefaults(this);
    EXPECT_EQ(getInt(KLMSG_INT_USER_CONTEXT), 77); // kept
    EXPECT_EQ(getStr(KLOBJ_STR_NAME), "MSG1");
    EXPECT_EQ(m->session, ses);
    EXPECT_EQ(m->buffer, buffer); // a 5120-byte buffer is kept ...
    for (int i = 0; i < m->bufferSize; i++) ASSERT_EQ(m->buffer[i], 0) << i; // ... and zeroed
}

TEST_F(MsgObjectTest, ResetReplacesLargeAndTooSmallBuffers) {
    klTzMessage* m = rec();
    struct Case {
        int size;
        bool kept;
    };
    // The upper limit is 10240, twice the default size: 10240 is kept and 10241 replaced. At the
    // low end 300 is replaced, while the test above shows that 5120 is kept.
    for (Case c : {Case{20000, false}, Case{10241, false}, Case{10240, true}, Case{8000, true},
                   Case{300, false}}) {
        // The message owns its buffer and the library releases it later, so the substitute must
        // come from klMalloc. The size, data pointer and capacity are then set by hand to agree
        // with it.
        klFree("Message Buffer", m->buffer);
        m->buffer = (unsigned char*)klMalloc("Message Buffer", c.size);
        std::memset(m->buffer, 0xEE, c.size);
        m->bufferSize = c.size;
        // A 300-byte buffer has no room for the 1024 bytes in front of the data, so data starts at
        // the beginning and the capacity is the full 300.
        m->data = m->buffer + (c.size > 1024 ? 1024 : 0);
        m->dataCapacity = m->bufferSize - int(m->data - m->buffer);
        m->msgDataLen = m->dataOffset = m->msgLen = 7;
        unsigned char* before = m->buffer;
        ASSERT_TRUE(klTzMsgReset(msg, 3, &st)) << c.size;
        if (c.kept) {
            // Addresses are compared only when the buffer is kept, since an allocator may hand a
            // freed address out again for the replacement.
            EXPECT_EQ(m->buffer, before) << c.size;
            EXPECT_EQ(m->bufferSize, c.size);
            // Checking the last byte shows that the whole kept buffer is cleared, not just its
            // first 5120 bytes.
            EXPECT_EQ(m->buffer[c.size - 1], 0);
        } else {
            EXPECT_EQ(m->bufferSize, 5120) << c.size;
        }
        EXPECT_EQ(m->data, m->buffer + 1024);
        // Capacity follows the size that remains: 6976 for a kept 8000, 9216 for 10240, and 4096
        // after a replacement.
        EXPECT_EQ(m->dataCapacity, m->bufferSize - 1024);
        EXPECT_EQ(m->msgDataLen, 0);
        EXPECT_EQ(m->dataOffset, 0);
        EXPECT_EQ(m->msgLen, 0);
        EXPECT_EQ(m->headerLen, 0);
    }
}

// Leaves a freed heap block of `size` bytes full of 0xA5, which the next allocation of that
// size is likely to get back: a buffer that is not zeroed then shows it.
void DirtyTheHeap(size_t size) {
    void* p = std::malloc(size);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, size);
    std::free(p);
}

// A data length set by property beyond the written bytes reads zeros, never what the heap left
// in a new buffer: after create and after a reset that replaces the buffer.
TEST_F(MsgObjectTest, NewBuffersHoldZerosOnly) {
    // Looks at the raw buffer first and then at what a caller can read. The lambda returns nothing
    // because the ASSERT macros need a void function, and a failed one leaves only the lambda.
    auto expectZeros = [this](KLHMSG h, const char* when) {
        klTzMessage* m = klTzMsgFromHandle(h);
        ASSERT_NE(m, nullptr);
        for (int i = 0; i < m->bufferSize; i++) ASSERT_EQ(m->buffer[i], 0) << when << " " << i;
        // 4096 is the full capacity of a default buffer, so the read reaches its last byte.
        int id = KLMSG_INT_MSG_DATA_LEN, len = 4096, got = -1;
        ASSERT_TRUE(klTzMsgSetIntProps(h, 1, &id, &len, &st)) << when;
        // Filling with x proves that the read wrote every zero itself.
        std::string out(4096, 'x');
        ASSERT_TRUE(klTzMsgReadBytes(h, 4096, &got, &out[0], &st)) << when;
        EXPECT_EQ(got, 4096) << when;
        EXPECT_EQ(out, std::string(4096, '\0')) << when;
    };
    // Uses the default buffer size, so the dirty block is a likely match for the one that create
    // allocates next.
    DirtyTheHeap(5120);
    KLHMSG fresh = klTzMsgCreate(0, -1, "FRESH", &st);
    ASSERT_NE(fresh, 0);
    expectZeros(fresh, "create");
    EXPECT_TRUE(klTzMsgDelete(&fresh, &st));

    klTzMessage* m = rec();
    klFree("Message Buffer", m->buffer);
    m->buffer = (unsigned char*)klMalloc("Message Buffer", 20000);
    std::memset(m->buffer, 0xEE, 20000); // freed by the reset, then likely carved up again
    m->bufferSize = 20000;
    m->data = m->buffer + 1024;
    m->dataCapacity = 20000 - 1024;
    // At 20000 bytes the buffer is over the size a reset keeps, so this call has to allocate a new
    // one.
    ASSERT_TRUE(klTzMsgReset(msg, 3, &st));
    EXPECT_EQ(m->bufferSize, 5120);
    expectZeros(msg, "reset");
}

TEST_F(MsgObjectTest, ResetWithOtherOptionsOnlyEmptiesTheData) {
    open(819);
    ASSERT_TRUE(setInt(KLMSG_INT_PRIORITY, 4));
    ASSERT_TRUE(klTzMsgAddElement(msg, 1, "n", 2, 1, "v", 2, 0, nullptr, 0, &st));
    klTzMessage* m = rec();
    // Set directly in the record so that the first reset has something to empty; later passes
    // check that the fields stay 0.
    m->msgDataLen = 20;
    m->dataOffset = 20;
    for (int options : {7, 1, -1}) {
        ASSERT_TRUE(klTzMsgReset(msg, options, &st)) << options;
        EXPECT_EQ(getInt(KLMSG_INT_PRIORITY), 4);
        int count = 0;
        ASSERT_TRUE(klTzMsgGetElementCount(msg, &count, &st));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(m->msgDataLen, 0);
        EXPECT_EQ(m->dataOffset, 0);
        // Elements stay after these resets, and so must the CCSID they are held in.
        EXPECT_EQ(m->elementCcsid, 819);
    }
}

TEST_F(MsgObjectTest, LastErrorKeepsFailuresAgainstWarnings) {
    // Severity decides what is kept: a warning replaces OK and a failure replaces a warning, but
    // neither a warning nor OK replaces a failure. A later failure does replace an earlier one.
    // The secondary values 11 and 22 show which failure is stored.
    const KLERRCODE warning{1, KL_ERR_HEADER_INVALID, 0, 0};
    const KLERRCODE fail1{1, KL_ERR_UNEXPECTED_ERR, 11, 0};
    const KLERRCODE fail2{1, KL_ERR_INSUFFICIENT_MEMORY, 22, 0};
    KLERRCODE out;
    ASSERT_TRUE(klTzMsgSetLastError(msg, warning));
    ASSERT_TRUE(klTzMsgGetLastError(msg, &out));
    EXPECT_EQ(out.code, KL_ERR_HEADER_INVALID);
    ASSERT_TRUE(klTzMsgSetLastError(msg, fail1));
    ASSERT_TRUE(klTzMsgSetLastError(msg, warning));
    ASSERT_TRUE(klTzMsgSetLastError(msg, KLERRCODE{1, KL_ERR_OK, 0, 0}));
    ASSERT_TRUE(klTzMsgGetLastError(msg, &out)); // TRUE although the stored code failed
    EXPECT_EQ(out.code, KL_ERR_UNEXPECTED_ERR);
    EXPECT_EQ(out.secondary, 11);
    // The codes were passed in with component 0, so setting the last error stamps 0x80 itself.
    EXPECT_EQ(out.component, 0x80);
    ASSERT_TRUE(klTzMsgSetLastError(msg, fail2));
    ASSERT_TRUE(klTzMsgGetLastError(msg, &out));
    EXPECT_EQ(out.code, KL_ERR_INSUFFICIENT_MEMORY);
    EXPECT_EQ(out.secondary, 22);

    // an operation's failure is folded in too
    EXPECT_FALSE(klTzMsgGetStringProp(msg, 4711, 10, nullptr, nullptr, &st));
    ASSERT_TRUE(klTzMsgGetLastError(msg, &out));
    // The null pointers are reported before the unknown id: with real buffers, the property tests
    // get KL_ERR_MSG_STR_PROP_ID_ERR for 4711.
    EXPECT_EQ(out.code, KL_ERR_NULL_POINTER);

    EXPECT_FALSE(klTzMsgGetLastError(msg, nullptr));
    // A missing output pointer counts as a failure of its own and replaces the one stored before.
    EXPECT_EQ(rec()->lastError.code, KL_ERR_NULL_ERRORCODE);
    // Since storing OK cannot displace a failure, clearing needs this separate call.
    ASSERT_TRUE(klTzMsgClearErrorCodes(msg, &st));
    EXPECT_EQ(st.code, KL_ERR_OK);
    ASSERT_TRUE(klTzMsgGetLastError(msg, &out));
    EXPECT_EQ(out.code, KL_ERR_OK);
    EXPECT_EQ(out.secondary, 0);
}

TEST_F(MsgObjectTest, SessionHandleIsRecordedUnchecked) {
    KLHSES got = 1;
    ASSERT_TRUE(klTzMsgGetSessionHandle(msg, &got, &st));
    EXPECT_EQ(got, ses);
    // No such session was created; the number is stored as given, and an operation that needs the
    // session finds out later.
    ASSERT_TRUE(klTzMsgSetSessionHandle(msg, 0x01000077, &st));
    ASSERT_TRUE(klTzMsgGetSessionHandle(msg, &got, &st));
    EXPECT_EQ(got, 0x01000077);
    KLERRCODE s;
    KLHMSG other = klTzMsgCreate(0, -1, "OTHER", &s);
    ASSERT_TRUE(klTzMsgGetSessionHandle(other, &got, &s));
    EXPECT_EQ(got, 0);
    klTzMsgDelete(&other, &s);
}

// Messages created and deleted on several threads at once (the first ones racing to make the
// message table) get distinct handles that all stay valid until deleted.
TEST(MsgHandles, ConcurrentCreateAndDelete) {
    ASSERT_EQ(InitCommonServices("KLT", "0", ""), 0);
    // Each thread creates 300 messages and deletes 100 of them, so 4 * 200 = 800 are alive once
    // all have finished.
    constexpr int kThreads = 4, kPerThread = 300;
    // The outer vector gets its full size before any thread starts and each thread touches only
    // its own entry, so no lock is needed.
    std::vector<std::vector<KLHMSG>> handles(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; t++) {
        // The thread number is captured by value because the loop goes on changing t. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            KLERRCODE s;
            for (int i = 0; i < kPerThread; i++) {
                std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
                KLHMSG h = klTzMsgCreate(0, -1, name.c_str(), &s);
                if (h == 0)
                    failures++;
                else
                    handles[t].push_back(h);
                // Deleting in between makes slots free up and be reused while other threads are
                // creating.
                if (i % 3 == 2) { // delete every third one again at once
                    KLHMSG d = handles[t].back();
                    handles[t].pop_back();
                    if (!klTzMsgDelete(&d, &s) || d != -1) failures++;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Only handles still alive are compared. Deleted ones were popped from their vector, so a
    // reused number is not mistaken for a duplicate.
    std::set<KLHMSG> seen;
    for (int t = 0; t < kThreads; t++) {
        for (KLHMSG h : handles[t]) {
            EXPECT_TRUE(seen.insert(h).second) << std::hex << h;
            klTzMessage* m = klTzMsgFromHandle(h);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->name.value[0], 'T');
            // The name starts with T and the thread number, so a handle that leads to another
            // thread's message is caught. Reading one digit is enough while kThreads is at most
            // 10.
            EXPECT_EQ(m->name.value[1] - '0', t);
        }
    }
    for (auto& v : handles)
        for (KLHMSG h : v) {
            KLERRCODE s;
            EXPECT_TRUE(klTzMsgDelete(&h, &s));
        }
}
