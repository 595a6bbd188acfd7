/* The queue-call wrappers: every queue call of the library goes through one of these. Each
   traces and dumps its arguments, has the binding library loaded on the first call of the
   process, and calls the real entry from its slot, or fails with 2 / 6000 when the library
   or the entry is missing. */
#include "klbind.h"

/* 1 once the load was tried. The load runs under the global lock, which a fork takes too, so
   a child never finds it half done; the lock is taken without trace lines (it is not the
   call's own). */
static int32_t klDynLoaded;

/* Double-checked start: the acquire load lets later calls pass without the lock, and the flag is
   tested again under the lock because another thread may have finished the load while this one
   waited. */
static void klDynLoadOnce(void) {
    if (__atomic_load_n(&klDynLoaded, __ATOMIC_ACQUIRE)) return;
    xhvControlBlock* cb = klCB();
    /* Without a control block there is no lock to take and the load goes ahead without it. The
       release below tests the same local cb, so acquire and release stay paired. */
    if (cb != NULL) klLockAcquire(&cb->globalLock);
    if (!klDynLoaded) {
        /* When loadTried is already set, the result and entry table stored in klLIBControl are
           used as they stand. */
        if (!klLIBControl.loadTried) {
            klLIBControl.loadResult = klLoadTransportLibrary();
            /* The entry points are looked up only after a load that returned 1; any other result
               leaves the slots to klDynEntry, which then answers NULL. */
            if (klLIBControl.loadResult == 1) klGetTransportEPs(&klLIBControl);
            /* Set after a failed load as well, so a missing library is not searched for again on
               each queue call; the process keeps reporting 6000 through klDynFail. */
            klLIBControl.loadTried = 1;
        }
        /* This store has to come last. Its release order pairs with the acquire load at the top,
           so a thread that sees 1 there without the lock also sees the finished loadResult and
           entryPoints. */
        __atomic_store_n(&klDynLoaded, 1, __ATOMIC_RELEASE);
    }
    if (cb != NULL) klLockRelease(&cb->globalLock, "klDynLoadOnce");
}

/* Has the library loaded without making a queue call. The load comes first, so the outcome is
   fixed, whether success or failure, by the time klForkBindingSettled runs. */
void klDynLoadBinding(void) {
    klDynLoadOnce();
    klForkBindingSettled();
}

/* The real entry of a slot, or NULL. */
static void* klDynEntry(int slot) {
    /* Every wrapper comes through here, so whichever queue call is made first triggers the load.
       The slot is used directly as an index and must be one of the KL_SLOT_ constants. */
    klDynLoadOnce();
    /* A library that did not load, a table that is absent and a slot that is empty all end in
       NULL, so the wrappers need a single test before calling. */
    if (klLIBControl.loadResult == 1 && klLIBControl.entryPoints != NULL)
        return klLIBControl.entryPoints[slot];
    return NULL;
}

/* Failure path: completion 2, reason 6000, with the text that tells why. */
enum { KL_NOTFOUND_BACK, KL_NOTFOUND_BEGIN, KL_NOTFOUND_OTHER };
/* Stands in for the real call when klDynEntry gave NULL. The kind selects nothing but the wording
   for a library that did not load; the codes handed back are the same for all calls. */
static void klDynFail(const char* call, int kind, int32_t* pCompCode, int32_t* pReason) {
    /* Load result 1 means the library is there and just this entry is missing, so this is the one
       text that names the call. */
    if (klLIBControl.loadResult == 1) {
        KLTR_TEXT("kltxxdmc: HVRC_LIBRARY_LOAD_ERROR but LIBRARY found ...");
        KLTR_TEXT("          means %s entry not established", call);
    } else if (kind == KL_NOTFOUND_BACK) {
        /* The runs of spaces belong to the message. The three kinds differ only in where the gap
           falls, so joining them would change the trace output. */
        KLTR_TEXT(
            "kltxxdmc: HVRC_LIBRARY_LOAD_ERROR since LIBRARY was                          not "
            "found");
    } else if (kind == KL_NOTFOUND_BEGIN) {
        KLTR_TEXT("kltxxdmc: HVRC_LIBRARY_LOAD_ERROR since LIBRARY was              not found");
    } else {
        KLTR_TEXT("kltxxdmc: HVRC_LIBRARY_LOAD_ERROR since LIBRARY was not              found");
    }
    /* Each pointer is tested on its own, so a caller that passes just one of the two still gets
       that code. */
    if (pCompCode != NULL) *pCompCode = HVCC_FAILED;
    if (pReason != NULL) *pReason = HVRC_LIBRARY_LOAD_ERROR;
}

/* Dump lengths, never more than 1024 bytes and never negative. */
static int klDynCap(int64_t n) { return n < 0 ? 0 : (n > 1024 ? 1024 : (int)n); }

#define KL_DUMP(p, n, label) xhvtr_data((p), (n), (label))
/* The do/while makes the two dumps one statement, so the macro can follow an if without braces. */
#define KL_DUMP_RESULT(pCc, pRc)       \
    do {                               \
        KL_DUMP(pCc, 4, "<<< HVCC: "); \
        KL_DUMP(pRc, 4, "<<< HVRC: "); \
    } while (0)
/* The exit line carries the reason code, or 0 when the caller gave no place for one. */
#define KL_EXIT(name, pRc) KLTR_EXIT(name, (pRc) != NULL ? *(pRc) : 0)
/* Needs a local variable named fn holding the entry. The args parameter brings its own
   parentheses, so KL_CALL(HVBACK, (hConn, pCompCode, pReason)) becomes ((HVBACK_FN*)fn)(hConn,
   pCompCode, pReason). The do/while lets it stand between an unbraced if and its else. */
#define KL_CALL(call, args)                        \
    do {                                           \
        KLTR_TEXT("kltxxdmc: Before real " #call); \
        ((call##_FN*)fn) args;                     \
        xhvtrWaited();                             \
        KLTR_TEXT("kltxxdmc: After real " #call);  \
    } while (0)

/* Byte counts for the trace dumps. They are fixed numbers rather than sizeof, so they do not
   follow a change to the structures, and the real entries are not given them. */
#define KL_LEN_HVMD 364
#define KL_LEN_HVOD 336
#define KL_LEN_HVPMO 152
#define KL_LEN_HVGMO 100
#define KL_LEN_HVCNO 20
#define KL_LEN_HVBO 12
/* The name is dumped as a field of fixed width, not as a string that stops at a zero byte. */
#define KL_LEN_QMNAME 48

/* The shortest form of the pattern the other wrappers repeat: dump the inputs, fetch the entry,
   call it or fail, dump the results, trace the exit. */
void klDynHVBACK(HCONN hConn, int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVBACK");
    /* Read once and kept, so the dumps before and after the call appear as a pair even if tracing
       is switched while the call runs. */
    int tr = KL_TRACE_TEXTS();
    if (tr) KL_DUMP(&hConn, 4, ">>> HCONN: ");
    /* Fetched after the input dumps, so on the first call of the process those dumps come ahead of
       whatever the load itself traces. */
    void* fn = klDynEntry(KL_SLOT_HVBACK);
    if (fn)
        KL_CALL(HVBACK, (hConn, pCompCode, pReason));
    else
        klDynFail("HVBACK", KL_NOTFOUND_BACK, pCompCode, pReason);
    /* Reached on the failure path too; klDynFail has stored its codes by now, so the dump shows 2
       and 6000. */
    if (tr) {
        KL_DUMP(&hConn, 4, "<<< HCONN: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVBACK", pReason);
}

void klDynHVBEGIN(HCONN hConn, HVBO* pBeginOptions, int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVBEGIN");
    int tr = KL_TRACE_TEXTS();
    if (tr) {
        KL_DUMP(&hConn, 4, ">>> HCONN: ");
        KL_DUMP(pBeginOptions, KL_LEN_HVBO, ">>> options: ");
    }
    void* fn = klDynEntry(KL_SLOT_HVBEGIN);
    if (fn)
        KL_CALL(HVBEGIN, (hConn, pBeginOptions, pCompCode, pReason));
    else
        klDynFail("HVBEGIN", KL_NOTFOUND_BEGIN, pCompCode, pReason);
    if (tr) {
        KL_DUMP(&hConn, 4, "<<< HCONN: ");
        /* Dumped a second time because the real entry receives the structure by pointer and may
           have changed it. */
        KL_DUMP(pBeginOptions, KL_LEN_HVBO, "<<< options: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVBEGIN", pReason);
}

void klDynHVCLOSE(HCONN hConn, HOBJ* pHobj, int32_t options, int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVCLOSE");
    int tr = KL_TRACE_TEXTS();
    if (tr) {
        KL_DUMP(&hConn, 4, ">>> HCONN: ");
        KL_DUMP(pHobj, 4, ">>> HOBJ: ");
        KL_DUMP(&options, 4, ">>> options: ");
    }
    void* fn = klDynEntry(KL_SLOT_HVCLOSE);
    if (fn)
        KL_CALL(HVCLOSE, (hConn, pHobj, options, pCompCode, pReason));
    else
        klDynFail("HVCLOSE", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        KL_DUMP(&hConn, 4, "<<< HCONN: ");
        KL_DUMP(&options, 4, "<<< options: ");
        /* The handle is passed by pointer, so this shows what the call left in it. After the call
           the options are dumped ahead of the handle, the reverse of the order before it. */
        KL_DUMP(pHobj, 4, "<<< HOBJ: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVCLOSE", pReason);
}

/* Same flow as klDynHVBACK, apart from the slot and the wording used when the library is not
   found. */
void klDynHVCMIT(HCONN hConn, int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVCMIT");
    int tr = KL_TRACE_TEXTS();
    if (tr) KL_DUMP(&hConn, 4, ">>> HCONN: ");
    void* fn = klDynEntry(KL_SLOT_HVCMIT);
    if (fn)
        KL_CALL(HVCMIT, (hConn, pCompCode, pReason));
    else
        klDynFail("HVCMIT", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        KL_DUMP(&hConn, 4, "<<< HCONN: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVCMIT", pReason);
}

void klDynHVCONN(char* pQMgrName, HCONN* pHconn, int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVCONN");
    int tr = KL_TRACE_TEXTS();
    /* The connection handle is a result of this call, so it is dumped only afterwards. */
    if (tr) KL_DUMP(pQMgrName, KL_LEN_QMNAME, ">>> Queue Manager Name: ");
    void* fn = klDynEntry(KL_SLOT_HVCONN);
    if (fn)
        KL_CALL(HVCONN, (pQMgrName, pHconn, pCompCode, pReason));
    else
        klDynFail("HVCONN", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        KL_DUMP(pQMgrName, KL_LEN_QMNAME, "<<< Queue Manager Name: ");
        KL_DUMP(pHconn, 4, "<<< HCONN: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVCONN", pReason);
}

void klDynHVCONNX(char* pQMgrName, HVCNO* pConnectOpts, HCONN* pHconn, int32_t* pCompCode,
                  int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVCONNX");
    int tr = KL_TRACE_TEXTS();
    /* The connect options are not part of the input dump; in the trace they first appear after the
       call, as the real entry left them. */
    if (tr) KL_DUMP(pQMgrName, KL_LEN_QMNAME, ">>> Queue Manager Name: ");
    void* fn = klDynEntry(KL_SLOT_HVCONNX);
    if (fn)
        KL_CALL(HVCONNX, (pQMgrName, pConnectOpts, pHconn, pCompCode, pReason));
    else
        klDynFail("HVCONNX", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        KL_DUMP(pQMgrName, KL_LEN_QMNAME, "<<< Queue Manager Name: ");
        KL_DUMP(pConnectOpts, KL_LEN_HVCNO, "<<< options: ");
        KL_DUMP(pHconn, 4, "<<< HCONN: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVCONNX", pReason);
}

void klDynHVDISC(HCONN* pHconn, int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVDISC");
    int tr = KL_TRACE_TEXTS();
    if (tr) KL_DUMP(pHconn, 4, ">>> HCONN: ");
    void* fn = klDynEntry(KL_SLOT_HVDISC);
    if (fn)
        KL_CALL(HVDISC, (pHconn, pCompCode, pReason));
    else
        klDynFail("HVDISC", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        /* Unlike the calls that take the handle by value, this one passes its address, so the dump
           shows the handle as it stands after disconnecting. */
        KL_DUMP(pHconn, 4, "<<< HCONN: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVDISC", pReason);
}

void klDynHVGET(HCONN hConn, HOBJ hObj, HVMD* pMsgDesc, HVGMO* pGetMsgOpts, int32_t bufferLength,
                void* pBuffer, int32_t* pDataLength, int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVGET");
    int tr = KL_TRACE_TEXTS();
    if (tr) {
        KL_DUMP(&hConn, 4, ">>> HCONN: ");
        KL_DUMP(&hObj, 4, ">>> HOBJ: ");
        KL_DUMP(pMsgDesc, KL_LEN_HVMD, ">>> HVMD: ");
        KL_DUMP(pGetMsgOpts, KL_LEN_HVGMO, ">>> HVGMO: ");
        KL_DUMP(&bufferLength, 4, ">>> bufferLength: ");
        /* The message buffer is left out of the input dump because the call fills it; its contents
           are dumped after the call. */
        KL_DUMP(pDataLength, 4, ">>> dataLength: ");
    }
    void* fn = klDynEntry(KL_SLOT_HVGET);
    if (fn)
        KL_CALL(HVGET, (hConn, hObj, pMsgDesc, pGetMsgOpts, bufferLength, pBuffer, pDataLength,
                        pCompCode, pReason));
    else
        klDynFail("HVGET", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        KL_DUMP(&hConn, 4, "<<< HCONN: ");
        KL_DUMP(&hObj, 4, "<<< HOBJ: ");
        KL_DUMP(pMsgDesc, KL_LEN_HVMD, "<<< HVMD: ");
        KL_DUMP(pGetMsgOpts, KL_LEN_HVGMO, "<<< HVGMO: ");
        KL_DUMP(&bufferLength, 4, "<<< bufferLength: ");
        KL_DUMP(pDataLength, 4, "<<< dataLength: ");
        if (pBuffer != NULL && pDataLength != NULL) {
            /* The data length can exceed the buffer when a message does not fit, so the smaller
               value bounds the read. With 5000 bytes of data and a 2000-byte buffer n is 2000,
               which klDynCap cuts to 1024; with 300 bytes of data all 300 are dumped. */
            int32_t n = *pDataLength < bufferLength ? *pDataLength : bufferLength;
            KL_DUMP(pBuffer, klDynCap(n), "<<< buffer: ");
        }
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVGET", pReason);
}

/* Inquire and set share their dumps; only the labels of the object handle differ. */
static void klDynAttrDump(int out, HCONN* hConn, HOBJ* hObj, const char* hobjLabel,
                          int32_t* selectorCount, int32_t* pSelectors, int32_t* intAttrCount,
                          int32_t* pIntAttrs, int32_t* charAttrLength, char* pCharAttrs) {
    /* The counts arrive as pointers so that the same argument can be dumped and also used to size
       the array that follows it. */
    KL_DUMP(hConn, 4, out ? "<<< HCONN: " : ">>> HCONN: ");
    KL_DUMP(hObj, 4, hobjLabel);
    KL_DUMP(selectorCount, 4, out ? "<<< selectorCount: " : ">>> selectorCount: ");
    /* Four bytes per selector, multiplied in 64 bits so that a huge count cannot overflow before
       the cap: 3 selectors give 12 bytes, 300 give 1200 and are cut to 1024, and -1 gives -4,
       which becomes 0. */
    KL_DUMP(pSelectors, klDynCap((int64_t)*selectorCount * 4),
            out ? "<<< selectors: " : ">>> selectors: ");
    KL_DUMP(intAttrCount, 4, out ? "<<< intAttrCount: " : ">>> intAttrCount: ");
    KL_DUMP(pIntAttrs, klDynCap((int64_t)*intAttrCount * 4),
            out ? "<<< intAttrs: " : ">>> intAttrs: ");
    KL_DUMP(charAttrLength, 4, out ? "<<< charAttrLength: " : ">>> charAttrLength: ");
    /* This length already counts bytes, so it goes to the cap without a multiplication. */
    KL_DUMP(pCharAttrs, klDynCap(*charAttrLength), out ? "<<< charAttrs: " : ">>> charAttrs: ");
}

void klDynHVINQ(HCONN hConn, HOBJ hObj, int32_t selectorCount, int32_t* pSelectors,
                int32_t intAttrCount, int32_t* pIntAttrs, int32_t charAttrLength, char* pCharAttrs,
                int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVINQ");
    int tr = KL_TRACE_TEXTS();
    /* The attribute arrays are dumped before the call as well, where they show whatever the
       caller's storage held before the inquiry filled it. */
    if (tr)
        klDynAttrDump(0, &hConn, &hObj, ">>> HOBJ:", &selectorCount, pSelectors, &intAttrCount,
                      pIntAttrs, &charAttrLength, pCharAttrs);
    void* fn = klDynEntry(KL_SLOT_HVINQ);
    if (fn)
        KL_CALL(HVINQ, (hConn, hObj, selectorCount, pSelectors, intAttrCount, pIntAttrs,
                        charAttrLength, pCharAttrs, pCompCode, pReason));
    else
        klDynFail("HVINQ", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        /* This label ends in a space and the one before the call does not, so anything that
           matches the trace text has to accept both. */
        klDynAttrDump(1, &hConn, &hObj, "<<< HOBJ: ", &selectorCount, pSelectors, &intAttrCount,
                      pIntAttrs, &charAttrLength, pCharAttrs);
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVINQ", pReason);
}

void klDynHVOPEN(HCONN hConn, HVOD* pObjDesc, int32_t options, HOBJ* pHobj, int32_t* pCompCode,
                 int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVOPEN");
    int tr = KL_TRACE_TEXTS();
    if (tr) {
        KL_DUMP(&hConn, 4, ">>> HCONN: ");
        /* The handle is a result of the open; this shows the earlier content of the caller's
           variable, to compare with the dump after the call. */
        KL_DUMP(pHobj, 4, ">>> HOBJ: ");
        KL_DUMP(pObjDesc, KL_LEN_HVOD, ">>> HVOD: ");
        KL_DUMP(&options, 4, ">>> options: ");
    }
    void* fn = klDynEntry(KL_SLOT_HVOPEN);
    if (fn)
        KL_CALL(HVOPEN, (hConn, pObjDesc, options, pHobj, pCompCode, pReason));
    else
        klDynFail("HVOPEN", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        KL_DUMP(&hConn, 4, "<<< HCONN: ");
        KL_DUMP(pHobj, 4, "<<< HOBJ: ");
        KL_DUMP(pObjDesc, KL_LEN_HVOD, "<<< HVOD: ");
        KL_DUMP(&options, 4, "<<< options: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVOPEN", pReason);
}

void klDynHVPUT(HCONN hConn, HOBJ hObj, HVMD* pMsgDesc, HVPMO* pPutMsgOpts, int32_t bufferLength,
                void* pBuffer, int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVPUT");
    int tr = KL_TRACE_TEXTS();
    if (tr) {
        KL_DUMP(&hConn, 4, ">>> HCONN: ");
        KL_DUMP(&hObj, 4, ">>> HOBJ: ");
        KL_DUMP(pMsgDesc, KL_LEN_HVMD, ">>> HVMD: ");
        KL_DUMP(pPutMsgOpts, KL_LEN_HVPMO, ">>> HVPMO: ");
        KL_DUMP(&bufferLength, 4, ">>> bufferLength: ");
        /* Here the buffer is input, so it is dumped before the call. The 1024-byte cap applies to
           the trace alone; the real entry gets the full bufferLength. */
        KL_DUMP(pBuffer, klDynCap(bufferLength), ">>> buffer: ");
    }
    void* fn = klDynEntry(KL_SLOT_HVPUT);
    if (fn)
        KL_CALL(HVPUT,
                (hConn, hObj, pMsgDesc, pPutMsgOpts, bufferLength, pBuffer, pCompCode, pReason));
    else
        klDynFail("HVPUT", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        KL_DUMP(&hConn, 4, "<<< HCONN: ");
        KL_DUMP(&hObj, 4, "<<< HOBJ: ");
        KL_DUMP(pMsgDesc, KL_LEN_HVMD, "<<< HVMD: ");
        KL_DUMP(pPutMsgOpts, KL_LEN_HVPMO, "<<< HVPMO: ");
        KL_DUMP(&bufferLength, 4, "<<< bufferLength: ");
        if (pBuffer != NULL) KL_DUMP(pBuffer, klDynCap(bufferLength), "<<< buffer: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVPUT", pReason);
}

/* Puts without an open object handle: the object descriptor takes the place of HOBJ in both the
   arguments and the dumps, and the rest follows klDynHVPUT. */
void klDynHVPUT1(HCONN hConn, HVOD* pObjDesc, HVMD* pMsgDesc, HVPMO* pPutMsgOpts,
                 int32_t bufferLength, void* pBuffer, int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVPUT1");
    int tr = KL_TRACE_TEXTS();
    if (tr) {
        KL_DUMP(&hConn, 4, ">>> HCONN: ");
        KL_DUMP(pObjDesc, KL_LEN_HVOD, ">>> HVOD: ");
        KL_DUMP(pMsgDesc, KL_LEN_HVMD, ">>> HVMD: ");
        KL_DUMP(pPutMsgOpts, KL_LEN_HVPMO, ">>> HVPMO: ");
        KL_DUMP(&bufferLength, 4, ">>> bufferLength: ");
        KL_DUMP(pBuffer, klDynCap(bufferLength), ">>> buffer: ");
    }
    void* fn = klDynEntry(KL_SLOT_HVPUT1);
    if (fn)
        KL_CALL(HVPUT1, (hConn, pObjDesc, pMsgDesc, pPutMsgOpts, bufferLength, pBuffer, pCompCode,
                         pReason));
    else
        klDynFail("HVPUT1", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        KL_DUMP(&hConn, 4, "<<< HCONN: ");
        /* The object descriptor is dumped again along with the message descriptor and put options,
           since the real entry has pointers to all three. */
        KL_DUMP(pObjDesc, KL_LEN_HVOD, "<<< HVOD: ");
        KL_DUMP(pMsgDesc, KL_LEN_HVMD, "<<< HVMD: ");
        KL_DUMP(pPutMsgOpts, KL_LEN_HVPMO, "<<< HVPMO: ");
        KL_DUMP(&bufferLength, 4, "<<< bufferLength: ");
        if (pBuffer != NULL) KL_DUMP(pBuffer, klDynCap(bufferLength), "<<< buffer: ");
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    KL_EXIT("kltxxdmc: HVPUT1", pReason);
}

/* Takes the same argument list as klDynHVINQ and shares its dump helper, but here the attribute
   arrays carry the values to be set. */
void klDynHVSET(HCONN hConn, HOBJ hObj, int32_t selectorCount, int32_t* pSelectors,
                int32_t intAttrCount, int32_t* pIntAttrs, int32_t charAttrLength, char* pCharAttrs,
                int32_t* pCompCode, int32_t* pReason) {
    KLTR_ENTRY("kltxxdmc: HVSET");
    int tr = KL_TRACE_TEXTS();
    if (tr)
        klDynAttrDump(0, &hConn, &hObj, ">>> HOBJ:", &selectorCount, pSelectors, &intAttrCount,
                      pIntAttrs, &charAttrLength, pCharAttrs);
    void* fn = klDynEntry(KL_SLOT_HVSET);
    if (fn)
        KL_CALL(HVSET, (hConn, hObj, selectorCount, pSelectors, intAttrCount, pIntAttrs,
                        charAttrLength, pCharAttrs, pCompCode, pReason));
    else
        klDynFail("HVSET", KL_NOTFOUND_OTHER, pCompCode, pReason);
    if (tr) {
        klDynAttrDump(1, &hConn, &hObj, "<<< HOBJ:", &selectorCount, pSelectors, &intAttrCount,
                      pIntAttrs, &charAttrLength, pCharAttrs);
        KL_DUMP_RESULT(pCompCode, pReason);
    }
    /* The reason is read after the call or klDynFail has run, so the exit line shows the final
       code. */
    KL_EXIT("kltxxdmc: HVSET", pReason);
}
