// libFuzzer target: a received file-transfer chunk of any content. The input is one selector
// byte and then fields separated by 0xFF: the values of "KEL.FILE.TRANSFER",
// "KEL.META.STARTOFFSET", "KEL.META.ENDOFFSET", "KEL.META.ENDOFFILE", "KEL.META.FORMAT",
// "KEL.META.RECORDLEN", "KEL.META.BLOCKSIZE", "KEL.META.NAME", then the message data. Bit n of
// the selector leaves element n out. The chunk is opened for receiving (the name taken from
// the message), written, and its data offered to the simulated-group extension reader.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hvqi.h"
#include "klfile.h"
#include "klmsg.h"
#include "klsgp.h"
#include "fuzz_session.h"

static const char* const kNames[8] = {
    KLFILE_ELEM_TRANSFER, KLFILE_ELEM_START,     KLFILE_ELEM_END,       KLFILE_ELEM_EOF,
    KLFILE_ELEM_FORMAT,   KLFILE_ELEM_RECORDLEN, KLFILE_ELEM_BLOCKSIZE, KLFILE_ELEM_NAME};

static KLHMSG fuzzMessage() {
    static KLHMSG msg = 0;
    if (msg == 0) {
        KLERRCODE st;
        if (InitCommonServices("KLT", "0", "") != 0) abort();
        KLHSES ses = fuzzSession();
        msg = klTzMsgCreate(0, -1, "FUZZ", &st);
        if (msg == 0 || !klTzMsgSetSessionHandle(msg, ses, &st)) abort();
    }
    return msg;
}

static void receive(KLHMSG msg) {
    KLERRCODE st;
    klFile* f = klFileOpenWith(1, 0, 0, msg, 0, nullptr, 1, nullptr, &st);
    if (f == nullptr) return;
    // The name is the last component of what was sent: it must not leave this directory.
    if (strchr(f->pName, '/') != nullptr || strchr(f->pName, '\\') != nullptr) abort();
    std::string name = f->pName;
    char buf[64];
    klFileWrite(f, msg, sizeof buf, buf, &st);
    klFileClose(&f, &st);
    unlink(name.c_str());
}

static void extension(const std::string& data, uint8_t sel) {
    std::vector<unsigned char> b(data.begin(), data.end());
    HVMD md = HVMD_DEFAULT;
    memcpy(md.Format, HVFMT_MD_EXTENSION, 8);
    md.Encoding = (sel & 0x80) ? 0x111 : 0x222;
    md.CodedCharSetId = (sel & 0x40) ? 500 : 1208;
    HVMDE mde = HVMDE_DEFAULT;
    SimGrpContext* ctx = nullptr;
    KLERRCODE st;
    klDXRGetHvmdeFromMsg(&ctx, &md, &mde, b.empty() ? nullptr : b.data(), (int)b.size(), 1208, &st);
    klDXRFreeContext(&ctx);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    KLHMSG msg = fuzzMessage();
    KLERRCODE st;
    uint8_t sel = data[0];
    std::vector<std::string> fields(1);
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0xFF && fields.size() < 9)
            fields.emplace_back();
        else
            fields.back().push_back((char)data[i]);
    }
    fields.resize(9);
    klTzMsgReset(msg, 0, &st);
    klTzMsgSetStringProp(msg, KLMSG_STR_FORMAT, 8, "        ", &st);
    for (int i = 0; i < 8; i++) {
        if (sel & (1 << i)) continue;
        klTzMsgAddElement(msg, -1, kNames[i], KLELEM_KIND_CCSID, (int)fields[i].size(),
                          fields[i].data(), KLELEM_KIND_CCSID, 0, nullptr, KLELEM_KIND_CCSID, &st);
    }
    const std::string& body = fields[8];
    if (!body.empty()) klTzMsgWriteBytes(msg, (int)body.size(), body.data(), &st);
    int id = KLMSG_INT_DATA_OFFSET, zero = 0;
    klTzMsgSetIntProps(msg, 1, &id, &zero, &st);
    receive(msg);
    extension(body, sel);
    return 0;
}
