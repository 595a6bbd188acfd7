/* Message elements: name/value/type triplets kept as UTF-16 in the message's element list,
   with the converters between the caller's code pages and UTF-16. */
#include <limits.h>
#include <string.h>

#include "klmsg.h"
#include "klmsgint.h"

namespace {

/* Opens a converter into *slot unless one is open; 1 on success, else 0 with the
   converter's code in *why. */
int OpenInto(KLCONVRT** slot, int from, int to, int32_t* why) {
    // An open slot is left alone, so a chain of these calls can be repeated without opening a
    // second converter over the first.
    if (*slot != NULL) return 1;
    // The converter's error lands in a local, so the caller's status stays untouched until the
    // caller has chosen which code to report.
    KLERRCODE priv;
    *slot = klOpenConverter(from, to, &priv);
    if (*slot == NULL) *why = priv.code;
    return *slot != NULL;
}

/* The code of a converter that could not be opened: `code`, unless memory ran out. */
int32_t NotOpened(int32_t why, int32_t code) {
    // Running out of memory keeps its own code whichever converter was wanted; other reasons are
    // folded into the code the caller passes in.
    return why == KL_ERR_INSUFFICIENT_MEMORY ? KL_ERR_INSUFFICIENT_MEMORY : code;
}

/* Puts a newly opened converter in its slot, closing the one it replaces; a NULL one leaves
   the slot as it is. */
void Install(KLCONVRT** slot, KLCONVRT* fresh) {
    // NULL means that this converter did not have to be opened, so the one in the slot is still
    // the right one and must not be closed.
    if (fresh == NULL) return;
    klMsgCloseConverter(slot);
    *slot = fresh;
}

/* Reads the open flag and default CCSID of the owning session. 1 when the call succeeded. */
int SessionCcsid(klTzMessage* msg, int* open, int* dftCcsid) {
    // The order of ids fixes the order of values: index 0 is the open flag, index 1 the default
    // CCSID. Both start at 0, which the callers treat as not open and no CCSID.
    int ids[2] = {KLSES_INT_OPEN, KLSES_INT_DFT_CCSID};
    int values[2] = {0, 0};
    KLERRCODE ses;
    int ok = klTzSesGetIntProps(msg->session, 0, 2, ids, values, &ses);
    *open = values[0];
    *dftCcsid = values[1];
    return ok;
}

/* The element CCSID was recorded through the property without the converters: open what is
   missing for it. The application code page comes from an open session when there is one,
   otherwise it is the element CCSID. */
int32_t OpenForRecordedCcsid(klTzMessage* msg) {
    // New converters are collected in locals and reach the message only after the last one has
    // opened. A failure half way closes the locals and leaves the message as it was, so each early
    // return has to close what was opened before it.
    int32_t why = KL_ERR_OK;
    KLCONVRT* elemToU = NULL;
    KLCONVRT* uToElem = NULL;
    // The two directions are opened as a pair even when just one is missing; Install later closes
    // the old half that the new one replaces.
    if (msg->cnvElemToU == NULL || msg->cnvUToElem == NULL) {
        if (!OpenInto(&elemToU, msg->elementCcsid, KLMSG_UNICODE_CCSID, &why) ||
            !OpenInto(&uToElem, KLMSG_UNICODE_CCSID, msg->elementCcsid, &why)) {
            klMsgCloseConverter(&elemToU);
            return NotOpened(why, KL_ERR_CODEPAGE_NOT_SUPPORTED);
        }
    }
    int applCcsid = msg->applCodePage;
    KLCONVRT* toAppl = NULL;
    if (msg->cnvToAppl == NULL) {
        int open = 0, dft = 0;
        // A failing or closed session is no error here, unlike in InitConverters. With
        // applCodePage 0 and an element CCSID of 819, an open session with default 1208 gives
        // 1208, while a closed one gives 819. An applCodePage already set wins over both.
        if (applCcsid == 0 && SessionCcsid(msg, &open, &dft) && open && dft != 0) applCcsid = dft;
        if (applCcsid == 0) applCcsid = msg->elementCcsid;
        if (!OpenInto(&toAppl, KLMSG_UNICODE_CCSID, applCcsid, &why)) {
            klMsgCloseConverter(&elemToU);
            klMsgCloseConverter(&uToElem);
            return NotOpened(why, KL_ERR_CODEPAGE_NOT_SUPPORTED);
        }
    }
    KLCONVRT* litToU = NULL;
    KLCONVRT* uToLit = NULL;
    // The literal CCSID is a constant and not the caller's choice, so failing to open this pair is
    // reported as an unexpected error rather than as an unsupported code page.
    if (msg->cnvLitToU == NULL || msg->cnvUToLit == NULL) {
        if (!OpenInto(&litToU, KLMSG_LITERAL_CCSID, KLMSG_UNICODE_CCSID, &why) ||
            !OpenInto(&uToLit, KLMSG_UNICODE_CCSID, KLMSG_LITERAL_CCSID, &why)) {
            klMsgCloseConverter(&elemToU);
            klMsgCloseConverter(&uToElem);
            klMsgCloseConverter(&toAppl);
            klMsgCloseConverter(&litToU);
            return NotOpened(why, KL_ERR_UNEXPECTED_ERR);
        }
    }
    Install(&msg->cnvElemToU, elemToU);
    Install(&msg->cnvUToElem, uToElem);
    // The slot was NULL when toAppl was opened, so there is nothing to close. The code page is
    // recorded together with its converter so that the two agree.
    if (toAppl) {
        msg->cnvToAppl = toAppl;
        msg->applCodePage = applCcsid;
    }
    Install(&msg->cnvLitToU, litToU);
    Install(&msg->cnvUToLit, uToLit);
    return KL_ERR_OK;
}

/* Opens the converters when any is missing. */
int32_t NeedConverters(klTzMessage* msg) {
    // A CCSID of 0 means that none has been chosen yet, so converters that are still open do not
    // count and InitConverters has to take the session's default.
    if (msg->elementCcsid != 0 && msg->cnvToAppl && msg->cnvElemToU && msg->cnvLitToU &&
        msg->cnvUToElem && msg->cnvUToLit)
        return KL_ERR_OK;
    return InitConverters(msg);
}

/* Translates the name's buffer codes into those of the value or the type. */
int32_t AsValueCode(int32_t code) {
    // CheckandConvertback knows nothing about which part of the element it handles and reports
    // buffer trouble with the name's codes. The name's caller uses them as they are, the value and
    // type go through these two functions, and other codes pass unchanged.
    if (code == KL_ERR_ELEM_NAME_BUFF_SIZE_ERR) return KL_ERR_ELEM_VAL_BUFF_SIZE_ERR;
    if (code == KL_ERR_ELEM_NAME_BUFF_PTR_ERR) return KL_ERR_ELEM_VAL_BUFF_PTR_ERR;
    return code;
}
int32_t AsTypeCode(int32_t code) {
    if (code == KL_ERR_ELEM_NAME_BUFF_SIZE_ERR) return KL_ERR_ELEM_TYPE_BUFF_SIZE_ERR;
    if (code == KL_ERR_ELEM_NAME_BUFF_PTR_ERR) return KL_ERR_ELEM_TYPE_BUFF_PTR_ERR;
    return code;
}

/* A caller's string converted to UTF-16, with the buffer freed when it goes out of scope. */
struct Converted {
    // The text may point at the caller's own string, at a scratch buffer of the message or at heap
    // memory; only the last sets allocated. Pass this struct by reference, since a plain copy
    // would share the heap buffer and free it twice.
    klUStr str = {NULL, 0};
    int allocated = 0;
    ~Converted() {
        if (allocated) klFree("TargetString", (void*)str.text);
    }
};

/* Hands back the value and then the type of an element. */
int32_t GiveValueAndType(klTzMessage* msg, klUHashElement* e, int valueBuffLen, int typeBuffLen,
                         int* pValueLen, void* value, int valueKind, int* pTypeLen, void* type,
                         int typeKind) {
    // The value is written before the type is tried, so a type that fails leaves the value and its
    // length already in the caller's hands. Each part has its own scratch buffer.
    int32_t rc = CheckandConvertback(msg, e->value.text, e->value.length, valueBuffLen, value,
                                     pValueLen, valueKind, msg->valueScratch);
    if (rc != KL_ERR_OK) return AsValueCode(rc);
    rc = CheckandConvertback(msg, e->type.text, e->type.length, typeBuffLen, type, pTypeLen,
                             typeKind, msg->typeScratch);
    return AsTypeCode(rc);
}

} // namespace

// Makes the message ready for conversion and settles its element CCSID. A CCSID already recorded
// takes the branch that can do without a session; with 0, the session must be open and its default
// becomes both the element CCSID and the application code page. Either way the message changes
// only when everything needed has opened.
int32_t InitConverters(klTzMessage* msg) {
    KLTR_ENTRY("InitConverters");
    int32_t rc = KL_ERR_OK;
    if (msg->elementCcsid != 0) {
        rc = OpenForRecordedCcsid(msg);
        KLTR_EXIT("InitConverters", rc);
        return rc;
    }
    int open = 0, dft = 0;
    int32_t why = KL_ERR_OK;
    KLCONVRT* elemToU = NULL;
    KLCONVRT* uToElem = NULL;
    KLCONVRT* toAppl = NULL;
    KLCONVRT* litToU = NULL;
    KLCONVRT* uToLit = NULL;
    // The chain stops at the first obstacle, and the session's answers are looked at only after
    // its call has succeeded. The element and application converters are opened even if their
    // slots are filled, because those could belong to another CCSID.
    if (!SessionCcsid(msg, &open, &dft)) {
        KLTR_TEXT("klTzSesGetIntProps() failed");
        rc = KL_ERR_UNEXPECTED_ERR;
    } else if (!open) {
        KLTR_TEXT("Session is not open");
        rc = KL_ERR_SESSION_NOT_OPEN;
    } else if (dft == 0) {
        KLTR_TEXT("appCodepage = 0");
        rc = KL_ERR_UNEXPECTED_ERR;
    } else if (!OpenInto(&elemToU, dft, KLMSG_UNICODE_CCSID, &why) ||
               !OpenInto(&uToElem, KLMSG_UNICODE_CCSID, dft, &why) ||
               !OpenInto(&toAppl, KLMSG_UNICODE_CCSID, dft, &why)) {
        rc = NotOpened(why, KL_ERR_CODEPAGE_NOT_SUPPORTED);
    } else if (msg->cnvLitToU == NULL || msg->cnvUToLit == NULL) {
        // The literal pair does not depend on the session's CCSID, so it is opened just when a
        // half is missing; otherwise the locals stay NULL and Install keeps what is there.
        if (!OpenInto(&litToU, KLMSG_LITERAL_CCSID, KLMSG_UNICODE_CCSID, &why) ||
            !OpenInto(&uToLit, KLMSG_UNICODE_CCSID, KLMSG_LITERAL_CCSID, &why))
            rc = NotOpened(why, KL_ERR_UNEXPECTED_ERR);
    }
    // Any of the five may have been opened before the failure, and klMsgCloseConverter passes over
    // the NULL ones.
    if (rc != KL_ERR_OK) {
        klMsgCloseConverter(&elemToU);
        klMsgCloseConverter(&uToElem);
        klMsgCloseConverter(&toAppl);
        klMsgCloseConverter(&litToU);
        klMsgCloseConverter(&uToLit);
    } else {
        /* converters left from an element CCSID that was set back to 0 are replaced */
        Install(&msg->cnvElemToU, elemToU);
        Install(&msg->cnvUToElem, uToElem);
        Install(&msg->cnvToAppl, toAppl);
        Install(&msg->cnvLitToU, litToU);
        Install(&msg->cnvUToLit, uToLit);
        // Recorded last and together with the converters: from now on NeedConverters sees a
        // non-zero CCSID and full slots and returns at once.
        msg->elementCcsid = dft;
        msg->applCodePage = dft;
    }
    KLTR_EXIT("InitConverters", rc);
    return rc;
}

// Turns a caller's string into UTF-16 in *out. The length counts bytes, or UTF-16 code units for
// the Unicode kind, and -1 asks for the length of a zero-terminated byte string. The result can
// live in the caller's memory, in scratch or on the heap; *pAllocated is 1 only for the heap,
// which the caller then frees. A missing, empty or malformed string gives KL_ERR_ELEM_NAME_ERR,
// which callers translate for values and types.
int32_t CheckandConvert(klTzMessage* msg, const void* string, int length, int kind, klUStr* out,
                        void* scratch, int* pAllocated) {
    KLTR_ENTRY("CheckandConvert");
    int32_t rc = KL_ERR_OK;
    *pAllocated = 0;
    if (string == NULL) {
        rc = KL_ERR_ELEM_NAME_ERR;
    } else if (length == -1 && kind == KLELEM_KIND_UNICODE) {
        rc = KL_ERR_ELEM_NAME_ERR;
    } else {
        // The bound keeps the result within int and within what can be doubled below.
        if (length == -1) length = (int)strnlen((const char*)string, INT_MAX / 2);
        if (length <= 0) {
            rc = KL_ERR_ELEM_NAME_ERR;
        } else if (kind == KLELEM_KIND_UNICODE) {
            // No copy is made: the result points into the caller's string, which must stay valid
            // while *out is in use. This branch needs no converters and so no open session either.
            out->text = (klWChar*)string;
            out->length = length;
        } else if ((rc = NeedConverters(msg)) != KL_ERR_OK) {
            /* the converters' failure is the result */
        } else if (kind != KLELEM_KIND_CCSID && kind != KLELEM_KIND_LITERAL) {
            rc = KL_ERR_CODEPAGE_NOT_SUPPORTED;
        } else if (kind == KLELEM_KIND_CCSID && KL_CCSID_IS_UTF16(msg->elementCcsid) &&
                   length % 2 != 0) {
            /* a UTF-16 text is whole code units: an odd byte length is the caller's error */
            KLTR_TEXT("Odd length %d in a UTF-16 element CCSID", length);
            // The byte count of a UTF-16 text must be even: 6 bytes are three code units, 7 would
            // cut the last one in half. Literal strings are not held to this, even when the
            // element CCSID is UTF-16.
            rc = KL_ERR_ELEM_NAME_ERR;
        } else if (length > INT_MAX / 2) {
            // Doubling a larger length would overflow int, so it is refused before room is
            // computed.
            rc = KL_ERR_INSUFFICIENT_MEMORY;
        } else {
            // One UTF-16 code unit of two bytes is allowed for each input byte. Five bytes in
            // CCSID 819 get a room of 10, klConvert reports 10 bytes, and the length handed out is
            // 10 / 2 = 5 units.
            int room = 2 * length;
            void* target = scratch;
            // A text that needs exactly KLMSG_SCRATCH_SIZE bytes already goes to the heap. A
            // result in scratch lasts only until the same scratch buffer is used again.
            if (room >= KLMSG_SCRATCH_SIZE) {
                target = klMalloc("TargetString", (size_t)room);
                if (target == NULL)
                    rc = KL_ERR_INSUFFICIENT_MEMORY;
                else
                    *pAllocated = 1;
            }
            if (rc == KL_ERR_OK) {
                KLCONVRT* cnv = kind == KLELEM_KIND_CCSID ? msg->cnvElemToU : msg->cnvLitToU;
                KLERRCODE cs;
                int outLen = 0;
                if (!klConvert(cnv, string, length, NULL, target, room, &outLen, &cs)) rc = cs.code;
                out->text = (klWChar*)target;
                out->length = outLen / 2;
                // A failed conversion frees its heap buffer here and resets the flag, so that the
                // Converted destructor does not free it again.
                if (rc != KL_ERR_OK && *pAllocated) {
                    klFree("TargetString", target);
                    *pAllocated = 0;
                    out->text = NULL;
                    out->length = 0;
                }
            }
        }
    }
    KLTR_EXIT("CheckandConvert", rc);
    return rc;
}

// Hands a stored UTF-16 text to the caller in the wanted kind. A buffLen of 0 asks for the length
// alone and accepts a NULL buffer. Lengths count bytes, or UTF-16 code units for the Unicode kind.
// On failure neither the buffer nor *pOutLen is written, so a caller whose buffer is too small
// learns the needed size through a call with buffLen 0.
int32_t CheckandConvertback(klTzMessage* msg, const void* text, int length, int buffLen,
                            void* buffer, int* pOutLen, int kind, void* scratch) {
    KLTR_ENTRY("CheckandConvertback");
    int32_t rc = KL_ERR_OK;
    const unsigned char* src = NULL;
    int n = 0;
    int unit = 1; /* bytes per unit of the caller's lengths */
    void* allocated = NULL;
    if (kind == KLELEM_KIND_UNICODE) {
        /* handed back unconverted; lengths count UTF-16 code units */
        src = (const unsigned char*)text;
        n = length;
        unit = 2;
    } else if (kind != KLELEM_KIND_CCSID && kind != KLELEM_KIND_LITERAL) {
        rc = KL_ERR_CODEPAGE_NOT_SUPPORTED;
    } else if ((rc = NeedConverters(msg)) != KL_ERR_OK) {
        /* the converters' failure is the result */
    } else if (length > 0) {
        // Keeps 4 * length, and with it the 2 * length passed to klConvert, inside int.
        if (length > INT_MAX / 4) {
            rc = KL_ERR_INSUFFICIENT_MEMORY;
        } else {
            // Four bytes are allowed for each UTF-16 unit, more than the three that UTF-8 needs at
            // most for one. Ten units are 20 bytes of input and get a room of 40.
            int room = 4 * length;
            void* target = scratch;
            if (room > KLMSG_SCRATCH_SIZE - 4) {
                target = allocated = klMalloc("TargetString", (size_t)room);
                if (target == NULL) rc = KL_ERR_INSUFFICIENT_MEMORY;
            }
            if (rc == KL_ERR_OK) {
                KLCONVRT* cnv = kind == KLELEM_KIND_CCSID ? msg->cnvUToElem : msg->cnvUToLit;
                KLERRCODE cs;
                if (!klConvert(cnv, text, 2 * length, NULL, target, room, &n, &cs)) rc = cs.code;
                src = (const unsigned char*)target;
            }
        }
    }
    /* an empty string (from a decoded header) is handed back as empty */
    if (rc == KL_ERR_OK && buffLen != 0) {
        // The size is tested before the pointer, so a short buffer that is also NULL reports the
        // size. A negative buffLen ends here too, because n is not below 0.
        if (buffLen < n) {
            rc = KL_ERR_ELEM_NAME_BUFF_SIZE_ERR;
        } else if (buffer == NULL) {
            rc = KL_ERR_ELEM_NAME_BUFF_PTR_ERR;
        } else {
            unsigned char* out = (unsigned char*)buffer;
            // An empty text leaves src NULL, so the copy has to be skipped.
            if (n > 0) memcpy(out, src, (size_t)n * unit);
            /* a terminator of four zero bytes where there is room, else what room there is */
            int termUnits = buffLen - n < 4 / unit ? buffLen - n : 4 / unit;
            // With 5 bytes in a buffer of 7, two zero bytes follow; in a buffer of 20, four do.
            // For UTF-16 the four bytes are two units. When the text fills the buffer exactly
            // there is no terminator, and the caller must rely on the length.
            memset(out + (size_t)n * unit, 0, (size_t)termUnits * unit);
        }
    }
    if (rc == KL_ERR_OK && pOutLen != NULL) *pOutLen = n;
    // The heap buffer can go only now, since src pointed into it during the copy.
    if (allocated) klFree("TargetString", allocated);
    KLTR_EXIT("CheckandConvertback", rc);
    return rc;
}

// Changes the code page in which KLELEM_KIND_CCSID strings are read and returned. Elements already
// in the list are UTF-16 and are not touched, nor are the application code page and the literal
// converters. A message without a CCSID first takes the session's default, so that first call
// needs an open session.
int klTzMsgSetElementCCSID(KLHMSG hMsg, int ccsid, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgSetElementCCSID");
    // A NULL message skips the work, but the frame is still ended below and supplies the return
    // value; the other entry points follow the same pattern.
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        KLTR_TEXT("ccsid: %d", ccsid);
        int32_t rc = KL_ERR_OK, why = KL_ERR_OK;
        KLCONVRT* toU = NULL;
        KLCONVRT* fromU = NULL;
        if (ccsid < 1) {
            rc = KL_ERR_CODEPAGE_NOT_SUPPORTED;
        } else if ((rc = NeedConverters(msg)) != KL_ERR_OK) {
            /* the converters' failure is the result */
        } else if (ccsid == msg->elementCcsid) {
            /* already so: its converters are open (the Java bridge sets it before every
               element call) */
        } else if (!OpenInto(&toU, ccsid, KLMSG_UNICODE_CCSID, &why) ||
                   !OpenInto(&fromU, KLMSG_UNICODE_CCSID, ccsid, &why)) {
            // Both directions must open before the old pair is given up. If only the first one
            // did, it is closed and the message keeps its former CCSID.
            klMsgCloseConverter(&toU);
            rc = NotOpened(why, KL_ERR_CODEPAGE_NOT_SUPPORTED);
        } else {
            KLERRCODE priv;
            // Closed directly and not through klMsgCloseConverter, because here a failing close is
            // reported. The new pair and CCSID take effect even then.
            if (msg->cnvElemToU && !klCloseConverter(msg->cnvElemToU, &priv))
                rc = KL_ERR_UNEXPECTED_ERR;
            if (msg->cnvUToElem && !klCloseConverter(msg->cnvUToElem, &priv))
                rc = KL_ERR_UNEXPECTED_ERR;
            msg->cnvElemToU = toU;
            msg->cnvUToElem = fromU;
            msg->elementCcsid = ccsid;
        }
        if (rc != KL_ERR_OK) klErrSet(status, rc, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgSetElementCCSID", status->code);
    return rc;
}

// Asking can change the message: with no CCSID recorded yet, the converters are opened and the
// session's default is recorded and returned, so the call fails when the session is not open.
int klTzMsgGetElementCCSID(KLHMSG hMsg, int* pCcsid, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgGetElementCCSID");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        int32_t rc = KL_ERR_OK;
        if (pCcsid == NULL)
            rc = KL_ERR_CCSID_PTR_ERR;
        else if ((rc = NeedConverters(msg)) == KL_ERR_OK)
            *pCcsid = msg->elementCcsid;
        if (rc != KL_ERR_OK) klErrSet(status, rc, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgGetElementCCSID", status->code);
    return rc;
}

// Converts name, value and type in that order and adds them as one triplet. Each has its own
// scratch buffer, because all three results must exist at the same time when the list is called;
// sharing one would overwrite the name with the value.
int klTzMsgAddElement(KLHMSG hMsg, int nameLen, const void* name, int nameKind, int valueLen,
                      const void* value, int valueKind, int typeLen, const void* type, int typeKind,
                      KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgAddElement");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        int32_t rc = KL_ERR_OK;
        Converted n, v, t;
        // The list is created on first use, before the strings are checked, so a refused string
        // can leave an empty list behind.
        if (msg->elements == NULL && (msg->elements = klUListCreate()) == NULL) {
            rc = KL_ERR_INSUFFICIENT_MEMORY;
        } else if ((rc = CheckandConvert(msg, name, nameLen, nameKind, &n.str, msg->nameScratch,
                                         &n.allocated)) != KL_ERR_OK) {
            /* KL_ERR_ELEM_NAME_ERR stands for the name */
        } else if ((rc = CheckandConvert(msg, value, valueLen, valueKind, &v.str, msg->valueScratch,
                                         &v.allocated)) != KL_ERR_OK) {
            // CheckandConvert reports a bad string as a bad name; the code is changed here so that
            // the caller learns which argument was wrong.
            if (rc == KL_ERR_ELEM_NAME_ERR) rc = KL_ERR_ELEM_VALUE_ERR;
        } else if (type != NULL &&
                   (rc = CheckandConvert(msg, type, typeLen, typeKind, &t.str, msg->typeScratch,
                                         &t.allocated)) != KL_ERR_OK) {
            if (rc == KL_ERR_ELEM_NAME_ERR) rc = KL_ERR_ELEM_TYPE_ERR;
        } else {
            // A NULL type means the default type, and typeLen and typeKind are then ignored. A
            // type that is given but empty is an error instead.
            if (type == NULL) {
                t.str.text = (klWChar*)klUTypeString;
                t.str.length = KL_UTYPE_STRING_LEN;
            }
            if (!klUHashTableAddTriplet(msg->elements, n.str.text, n.str.length, v.str.text,
                                        v.str.length, t.str.text, t.str.length))
                rc = KL_ERR_INSUFFICIENT_MEMORY;
        }
        if (rc != KL_ERR_OK) klErrSet(status, rc, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgAddElement", status->code);
    return rc;
}

// Needs neither converters nor a session. A message that has had no element added may have no
// list, which counts as 0.
int klTzMsgGetElementCount(KLHMSG hMsg, int* pCount, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgGetElementCount");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        if (pCount == NULL)
            klErrSet(status, KL_ERR_ELEM_COUNT_PTR_ERR, 0);
        else
            *pCount = msg->elements ? msg->elements->elementCount : 0;
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgGetElementCount", status->code);
    return rc;
}

// Finds an element by position and hands back its three parts, name first. The first part that
// fails ends the call, and parts before it have already been written. Passing 0 for a buffer
// length asks for that part's length only, so one call can measure all three.
int klTzMsgGetElement(KLHMSG hMsg, int index, int nameBuffLen, int valueBuffLen, int typeBuffLen,
                      int* pNameLen, void* name, int nameKind, int* pValueLen, void* value,
                      int valueKind, int* pTypeLen, void* type, int typeKind, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgGetElement");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        int32_t rc = KL_ERR_OK;
        klUHashElement* e = NULL;
        if (index < 0) {
            rc = KL_ERR_ELEM_INDEX_ERR;
        } else if (msg->elements == NULL || !klUHashTableGetElement(msg->elements, index, &e) ||
                   e == NULL) {
            rc = KL_ERR_ELEM_NOT_FOUND;
        } else if (e->name.text == NULL || e->value.text == NULL || e->type.text == NULL) {
            // An element was found but lacks a text, which is kept apart from an index that has no
            // element.
            xhv_xcsPRBX("klTzMsgGetElement", 1, 0, 0, "klUHashTableGetElement",
                        "One of sName, sValue, sType is NULL", "");
            rc = KL_ERR_NULL_POINTER;
        } else {
            rc = CheckandConvertback(msg, e->name.text, e->name.length, nameBuffLen, name, pNameLen,
                                     nameKind, msg->nameScratch);
            if (rc == KL_ERR_OK)
                rc = GiveValueAndType(msg, e, valueBuffLen, typeBuffLen, pValueLen, value,
                                      valueKind, pTypeLen, type, typeKind);
        }
        if (rc != KL_ERR_OK) klErrSet(status, rc, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgGetElement", status->code);
    return rc;
}

// A negative index is a caller's error with a code of its own; an index without an element, or a
// message without a list, is reported as not found.
int klTzMsgDeleteElement(KLHMSG hMsg, int index, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgDeleteElement");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        if (index < 0)
            klErrSet(status, KL_ERR_ELEM_INDEX_ERR, 0);
        else if (msg->elements == NULL || !klUHashTableRemoveElement(msg->elements, index))
            klErrSet(status, KL_ERR_ELEM_NOT_FOUND, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgDeleteElement", status->code);
    return rc;
}

// A name that does not occur is no error and gives 0. *pCount is written only when the name could
// be converted.
int klTzMsgGetNamedElementCount(KLHMSG hMsg, int nameLen, const void* name, int nameKind,
                                int* pCount, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgGetNamedElementCount");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        int32_t rc = KL_ERR_OK;
        Converted n;
        if (pCount == NULL) {
            rc = KL_ERR_ELEM_COUNT_PTR_ERR;
        } else if ((rc = CheckandConvert(msg, name, nameLen, nameKind, &n.str, msg->nameScratch,
                                         &n.allocated)) == KL_ERR_OK) {
            int count = 0;
            if (msg->elements == NULL ||
                !klUHashTableNamedElementCount(msg->elements, n.str.text, n.str.length, &count))
                count = 0;
            *pCount = count;
        }
        if (rc != KL_ERR_OK) klErrSet(status, rc, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgGetNamedElementCount", status->code);
    return rc;
}

// Picks one of several elements with the same name by its occurrence, 0 being the lowest accepted.
// The name is converted to UTF-16 first because the list is searched in that form, whatever kind
// the caller used.
int klTzMsgGetNamedElement(KLHMSG hMsg, int occurrence, int nameLen, const void* name, int nameKind,
                           int valueBuffLen, int typeBuffLen, int* pValueLen, void* value,
                           int valueKind, int* pTypeLen, void* type, int typeKind,
                           KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgGetNamedElement");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        int32_t rc = KL_ERR_OK;
        Converted n;
        klUHashElement* e = NULL;
        if (occurrence < 0) {
            rc = KL_ERR_ELEM_INDEX_ERR;
        } else if ((rc = CheckandConvert(msg, name, nameLen, nameKind, &n.str, msg->nameScratch,
                                         &n.allocated)) != KL_ERR_OK) {
            /* the name's failure is the result */
        } else if (msg->elements == NULL ||
                   !klUHashTableGetNamedElement(msg->elements, n.str.text, n.str.length, occurrence,
                                                &e) ||
                   e == NULL) {
            rc = KL_ERR_ELEM_NOT_FOUND;
        } else if (e->value.text == NULL || e->type.text == NULL) {
            xhv_xcsPRBX("klTzMsgGetNamedElement", 1, 0, 0, "klUHashTableGetNamedElement",
                        "One of sValue, sType is NULL", "");
            rc = KL_ERR_NULL_POINTER;
        } else {
            rc = GiveValueAndType(msg, e, valueBuffLen, typeBuffLen, pValueLen, value, valueKind,
                                  pTypeLen, type, typeKind);
        }
        if (rc != KL_ERR_OK) klErrSet(status, rc, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgGetNamedElement", status->code);
    return rc;
}

// Uses the same name conversion and occurrence rule as klTzMsgGetNamedElement, so arguments are
// checked in the same order and a missing match gives the same code.
int klTzMsgDeleteNamedElement(KLHMSG hMsg, int occurrence, int nameLen, const void* name,
                              int nameKind, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgDeleteNamedElement");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        int32_t rc = KL_ERR_OK;
        Converted n;
        if (occurrence < 0) {
            rc = KL_ERR_ELEM_INDEX_ERR;
        } else if ((rc = CheckandConvert(msg, name, nameLen, nameKind, &n.str, msg->nameScratch,
                                         &n.allocated)) != KL_ERR_OK) {
            /* the name's failure is the result */
        } else if (msg->elements == NULL ||
                   !klUHashTableRemoveNamedElement(msg->elements, n.str.text, n.str.length,
                                                   occurrence)) {
            rc = KL_ERR_ELEM_NOT_FOUND;
        }
        if (rc != KL_ERR_OK) klErrSet(status, rc, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgDeleteNamedElement", status->code);
    return rc;
}

/* Replaces *target by a new list holding a copy of source: KL_ERR_OK, or the failure (a
   partial copy stays in *target, as the list's own copy leaves it). */
static int32_t ReplaceWithCopy(klUHashTable* source, klUHashTable** target) {
    // The old list goes before the copy is made, so a failure does not bring it back. Source and
    // target must be different lists, or the source would be deleted here.
    if (*target != NULL) {
        klUHashTableDelete(*target);
        *target = NULL;
    }
    if ((*target = klUListCreate()) == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
    return klUHashTableCopy(source, *target) ? KL_ERR_OK : KL_ERR_UNEXPECTED_ERR;
}

// Keeps one saved copy per message, and a later save replaces it. With no element list there is
// nothing to copy, and an earlier saved copy stays.
int klTzMsgSaveElements(KLHMSG hMsg, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgSaveElements");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL && msg->elements != NULL) {
        int32_t rc = ReplaceWithCopy(msg->elements, &msg->savedElements);
        if (rc != KL_ERR_OK) klErrSet(status, rc, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgSaveElements", status->code);
    return rc;
}

// Puts the saved elements in place of the current ones and uses the copy up: a second restore
// without a new save changes nothing. Without a saved copy the current elements stay as they are.
int klTzMsgRestoreElements(KLHMSG hMsg, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgRestoreElements");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL && msg->savedElements != NULL) {
        int32_t rc = ReplaceWithCopy(msg->savedElements, &msg->elements);
        if (rc != KL_ERR_OK) {
            klErrSet(status, rc, 0);
        } else {
            // Deleted only after the copy has succeeded, so that a failed restore can be tried
            // again from the saved list.
            klUHashTableDelete(msg->savedElements);
            msg->savedElements = NULL;
        }
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgRestoreElements", status->code);
    return rc;
}
