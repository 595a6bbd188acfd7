// Internal codes: the code-name table, the reasons and their translation into completion
// and reason codes. Everything is generated from klerrcodes.def; lookups index a table by
// level and serial number, so they take the same time for every code.
#include <array>
#include <cstring>

#include "kltrace_int.h"

namespace {

struct CodeRow {
    int32_t code;
    const char* name;
    int32_t reason; // -1: the level decides
};

// The code-name table: "0", "1", every code of klerrcodes.def, the end row.
constexpr CodeRow kCodeNames[] = {
    {0, "0", -1},
    {1, "1", -1},
#define KLT_CODE(name, value, reason) {static_cast<int32_t>(value##u), #name, reason},
#include "klerrcodes.def"
#undef KLT_CODE
    {-1, "", -1},
};
constexpr int kRowCount = static_cast<int>(sizeof kCodeNames / sizeof kCodeNames[0]);

// Codes of the layout 0x01LLRRRR with LL 1, 3, 4 or 5 and RRRR below 0x1000 are found by
// level and serial; every other row (0, 1 and the common-services codes) is in a short list.
constexpr int kSerials = 0x1000;
constexpr int levelSlot(uint32_t v) {
    if ((v & 0xFF000000u) != 0x01000000u || (v & 0xFFFFu) >= kSerials) return -1;
    switch ((v >> 16) & 0xFFu) {
        case 1: return 0;
        case 3: return 1;
        case 4: return 2;
        case 5: return 3;
        default: return -1;
    }
}

struct Index {
    std::array<int16_t, 4 * kSerials> byLevel{}; // row + 1, 0 for none
    std::array<int16_t, 32> others{};            // rows outside the layout
    int otherCount = 0;
};

constexpr Index buildIndex() {
    Index ix{};
    for (int i = 0; i < kRowCount - 1; i++) {
        uint32_t v = static_cast<uint32_t>(kCodeNames[i].code);
        int slot = levelSlot(v);
        if (slot >= 0) {
            int at = slot * kSerials + static_cast<int>(v & 0xFFFFu);
            if (ix.byLevel[at] == 0) ix.byLevel[at] = static_cast<int16_t>(i + 1);
        } else {
            ix.others[ix.otherCount++] = static_cast<int16_t>(i);
        }
    }
    return ix;
}
constexpr Index kIndex = buildIndex();
static_assert(kIndex.otherCount <= 32, "too many codes outside the 0x01LLRRRR layout");

const CodeRow* findRow(int32_t code) {
    int slot = levelSlot(static_cast<uint32_t>(code));
    if (slot >= 0) {
        int row = kIndex.byLevel[slot * kSerials + (static_cast<uint32_t>(code) & 0xFFFFu)];
        return row ? &kCodeNames[row - 1] : nullptr;
    }
    for (int i = 0; i < kIndex.otherCount; i++)
        if (kCodeNames[kIndex.others[i]].code == code) return &kCodeNames[kIndex.others[i]];
    return nullptr;
}

} // namespace

extern "C" const char* klErrCodeName(int32_t code) {
    const CodeRow* r = findRow(code);
    return r ? r->name : nullptr;
}

extern "C" int32_t klErrReasonOf(int32_t code) {
    int32_t level = KL_ERR_LEVEL(code);
    if (level != KL_LEVEL_OK && level != KL_LEVEL_WARNING && level != KL_LEVEL_FAILED) return -1;
    const CodeRow* r = findRow(code);
    return r ? r->reason : -1;
}

extern "C" void klErrInitInfo(KLERRI* info) {
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->id, "KLERRI\0\0", 8);
    info->version = 1;
    info->length = static_cast<int32_t>(sizeof(KLERRI));
}

extern "C" void klErrTranslate(KLERRCODE status, KLERRI* info) {
    KLTR_ENTRY("klErrTranslate");
    int32_t rc = 0;
    if (info == nullptr) { // nowhere to put the result
        KLTR_EXIT("klErrTranslate", rc);
        return;
    }
    int32_t level = KL_ERR_LEVEL(status.code);
    switch (level) {
        case 0x00010000:
        case 0x00020000: info->completion = 0; break;
        case 0x00030000: info->completion = 1; break;
        case 0x00040000: info->completion = 2; break;
        case 0x00050000:
        case 0x00060000:
            info->completion = 2;
            info->reason = 1;
            goto done;
        default:
            info->completion = 2;
            info->reason = 1;
            KLTR_TEXT("Unexpected KLERRCODE level [0x%x]", static_cast<unsigned>(level));
            xhv_xcsPRBX("klErrTranslate", 1, level, 0, "Unexpected KLERRCODE level [MajorCode]", "",
                        "");
            rc = KL_ERR_UNEXPECTED_LEVEL;
            goto done;
    }
    {
        int32_t reason = klErrReasonOf(status.code);
        if (reason >= 0) {
            info->reason = reason;
        } else {
            info->completion = 2;
            info->reason = 1;
            KLTR_TEXT("Unexpected KLERRCODE errorCode [0x%x]", static_cast<unsigned>(status.code));
            xhv_xcsPRBX("klErrTranslate", 2, status.code, 0, "Unexpected KLERRCODE [MajorCode]", "",
                        "");
            rc = KL_ERR_UNEXPECTED_CODE;
        }
    }
done:
    info->secondary = status.secondary;
    KLTR_EXIT("klErrTranslate", rc);
}
