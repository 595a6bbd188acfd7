/* Publish/subscribe command elements: the broker command and its option words added to a
   message as library-literal elements, which the message turns into an RFH name/value string
   or the psc folder of an RFH2. */
#include <string.h>

#include "klsrv.h"

enum { FORM_ANY, FORM_RFH, FORM_RFH2 };
/* These are bits that a row may combine: 1 and 2 here, 3 for both. A further need must be given
   the value 4 explicitly, as the next automatic value would be 3. */
enum { NEEDS_NOTHING, NEEDS_NO_SUPPRESS, NEEDS_CORREL };

/* One option word: added when the policy property has the value, in table order. */
typedef struct {
    int command;
    const char* element;
    const char* word;
    int propId;
    /* Compared for equality, which lets several rows share one property and exclude each other:
       KLPOL_INT_DLY_PERSISTENCE picks Pers at 1, NonPers at 0, PersAsQueue at -1 and PersAsPub at
       -2. */
    int value;
    int form;
    int needs;
} PscWord;

/* Row order is the order in which the words are added to the message. KLPOL_INT_PUB_LOCAL has two
   publish rows, one for each form, because the word goes under a different element in each. In the
   RFH form a suppressed registration adds NoReg and drops the publish rows marked
   NEEDS_NO_SUPPRESS. */
static const PscWord pscWords[] = {
    {KLSRV_CMD_PUBLISH, "HVPSPubOpts", "Local", KLPOL_INT_PUB_LOCAL, 1, FORM_RFH2, NEEDS_NOTHING},
    {KLSRV_CMD_PUBLISH, "HVPSPubOpts", "NoReg", KLPOL_INT_SUPPRESS_REG, 1, FORM_RFH, NEEDS_NOTHING},
    {KLSRV_CMD_PUBLISH, "HVPSRegOpts", "Anon", KLPOL_INT_PUB_ANON, 1, FORM_RFH, NEEDS_NO_SUPPRESS},
    {KLSRV_CMD_PUBLISH, "HVPSRegOpts", "Local", KLPOL_INT_PUB_LOCAL, 1, FORM_RFH,
     NEEDS_NO_SUPPRESS},
    {KLSRV_CMD_PUBLISH, "HVPSRegOpts", "DirectReq", KLPOL_INT_ACCEPT_DIRECT, 1, FORM_RFH,
     NEEDS_NO_SUPPRESS},
    {KLSRV_CMD_PUBLISH, "HVPSRegOpts", "CorrelAsId", KLPOL_INT_PUB_USE_CORREL_ID, 1, FORM_RFH,
     NEEDS_NO_SUPPRESS | NEEDS_CORREL},
    {KLSRV_CMD_PUBLISH, "HVPSPubOpts", "RetainPub", KLPOL_INT_RETAIN_PUBS, 1, FORM_ANY,
     NEEDS_NOTHING},
    {KLSRV_CMD_PUBLISH, "HVPSPubOpts", "OtherSubsOnly", KLPOL_INT_PUB_OTHERS_ONLY, 1, FORM_ANY,
     NEEDS_NOTHING},
    {KLSRV_CMD_PUBLISH, "HVPSPubOpts", "CorrelAsId", KLPOL_INT_PUB_USE_CORREL_ID, 1, FORM_ANY,
     NEEDS_CORREL},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "Anon", KLPOL_INT_SUB_ANON, 1, FORM_ANY, NEEDS_NOTHING},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "Local", KLPOL_INT_SUB_LOCAL, 1, FORM_ANY, NEEDS_NOTHING},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "NewPubsOnly", KLPOL_INT_NEW_PUBS_ONLY, 1, FORM_ANY,
     NEEDS_NOTHING},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "PubOnReqOnly", KLPOL_INT_PUB_ON_REQ, 1, FORM_ANY,
     NEEDS_NOTHING},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "CorrelAsId", KLPOL_INT_SUB_USE_CORREL_ID, 1, FORM_ANY,
     NEEDS_CORREL},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "InformIfRet", KLPOL_INT_INFORM_IF_RET, 1, FORM_ANY,
     NEEDS_NOTHING},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "Pers", KLPOL_INT_DLY_PERSISTENCE, 1, FORM_RFH2,
     NEEDS_NOTHING},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "NonPers", KLPOL_INT_DLY_PERSISTENCE, 0, FORM_RFH2,
     NEEDS_NOTHING},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "PersAsPub", KLPOL_INT_DLY_PERSISTENCE, -2, FORM_RFH2,
     NEEDS_NOTHING},
    {KLSRV_CMD_SUBSCRIBE, "HVPSRegOpts", "PersAsQueue", KLPOL_INT_DLY_PERSISTENCE, -1, FORM_RFH2,
     NEEDS_NOTHING},
    {KLSRV_CMD_UNSUBSCRIBE, "HVPSRegOpts", "DeregAll", KLPOL_INT_REMOVE_ALL_SUBS, 1, FORM_ANY,
     NEEDS_NOTHING},
    {KLSRV_CMD_UNSUBSCRIBE, "HVPSRegOpts", "CorrelAsId", KLPOL_INT_SUB_USE_CORREL_ID, 1, FORM_ANY,
     NEEDS_CORREL},
};
#define PSC_WORDS ((int)(sizeof pscWords / sizeof pscWords[0]))

/* The working state of one command, kept on the stack of the add function and filled by Begin. It
   borrows the caller's status block, where the helpers leave their failures. */
typedef struct {
    KLHMSG hMsg;
    int command;
    int form;
    int correl;                /* the descriptor carries a correlation id */
    /* Indexed by table row, not by position in the policy request. Rows of other commands stay 0,
       which is also a real value for NonPers, so the command must be checked along with the value. */
    int values[PSC_WORDS + 1]; /* the property of each row, then KLPOL_INT_SUPPRESS_REG */
    char mgr[50];
    char subPoint[514];
    int subPointLen;
    KLERRCODE* status;
} Psc;

/* Adds one name and value to the message; callers pass -1 as the length of a NUL-terminated value.
   A failure is stored in status, so a caller may ignore the result. */
static int Add(Psc* p, const char* name, int valueLen, const char* value) {
    KLERRCODE priv;
    int ok = klTzMsgAddElement(p->hMsg, -1, name, KLELEM_KIND_LITERAL, valueLen, value,
                               KLELEM_KIND_LITERAL, 0, NULL, KLELEM_KIND_LITERAL, &priv);
    if (priv.code != KL_ERR_OK) klErrSet(p->status, priv.code, 0);
    return ok;
}

/* The policy values of the command's rows (and the registration suppression); 0 on failure. */
static int ReadPolicy(Psc* p, KLHPOL hPol) {
    /* The command's rows are packed into one request, and index remembers which row each answer
       belongs to. Unsubscribe has two rows, so n is 2 and three properties are read. A property
       shared by several rows is simply asked for once per row. */
    int ids[PSC_WORDS + 1], n = 0, index[PSC_WORDS];
    for (int i = 0; i < PSC_WORDS; i++)
        if (pscWords[i].command == p->command) index[n] = i, ids[n++] = pscWords[i].propId;
    /* The suppression value goes last in the request, after the n row values; the arrays have one
       extra place for it. */
    ids[n] = KLPOL_INT_SUPPRESS_REG;
    int values[PSC_WORDS + 1];
    KLERRCODE priv;
    if (!klTzPolGetIntProps(hPol, n + 1, ids, values, &priv)) {
        klErrSet(p->status, priv.code, 0);
        return 0;
    }
    /* Spreads the packed answers back to their table rows, where WordApplies looks them up. */
    for (int i = 0; i < n; i++) p->values[index[i]] = values[i];
    p->values[PSC_WORDS] = values[n];
    return 1;
}

static int WordApplies(const Psc* p, int i) {
    const PscWord* w = &pscWords[i];
    if (w->command != p->command || p->values[i] != w->value) return 0;
    if (w->form != FORM_ANY && w->form != p->form) return 0;
    /* The suppression flag sits behind the last row's value. With it at 1, Anon is left out of an
       RFH publish even when its own property is 1. */
    if ((w->needs & NEEDS_NO_SUPPRESS) && p->values[PSC_WORDS] == 1) return 0;
    return !(w->needs & NEEDS_CORREL) || p->correl;
}

/* The command element, refused when the message carries one already; 0 on failure. */
static int Command(Psc* p, const char* command) {
    KLERRCODE priv;
    int count = 0;
    int ok =
        klTzMsgGetNamedElementCount(p->hMsg, -1, "HVPSCommand", KLELEM_KIND_LITERAL, &count, &priv);
    if (priv.code != KL_ERR_OK) klErrSet(p->status, priv.code, 0);
    /* A second command in the same message is an error, not a replacement; the existing element is
       left as it is. */
    if (ok && count > 0) {
        KLTR_TEXT("HVPSCommand element already exists");
        klErrSet(p->status, KL_ERR_COMMAND_ALREADY_EXISTS, 0);
    }
    /* Status is tested rather than ok alone, so both a failed count and an existing command keep
       the new element from being added. */
    return klErrOk(p->status) && Add(p, "HVPSCommand", -1, command);
}

/* Must run before the other helpers: it clears the state, ties it to the caller's status and
   message, and reads the policy. A 0 means that the policy could not be read and nothing was added
   to the message. */
static int Begin(Psc* p, klTzService* srv, KLHPOL hPol, KLHMSG hMsg, const HVMD* md, int command,
                 KLERRCODE* status) {
    static const unsigned char none[HV_CORREL_ID_LENGTH] = {0};
    memset(p, 0, sizeof *p);
    klErrReset(status, KL_COMP_SERVICE);
    p->status = status;
    p->hMsg = hMsg;
    p->command = command;
    /* Two sender types take the RFH2 form; any other falls back to RFH. */
    p->form = srv->sndType == KLSRV_SND_INTEGRATOR_V2 || srv->sndType == KLSRV_SND_HVRFH2
                  ? FORM_RFH2
                  : FORM_RFH;
    /* A correlation id of all zero bytes counts as none, and then CorrelAsId is not sent even if
       the policy asks for it. */
    p->correl = memcmp(md->CorrelId, none, sizeof none) != 0;
    return ReadPolicy(p, hPol);
}

/* The queue-manager name and subscription point that subscribe and unsubscribe send. */
static int ReadTargets(Psc* p, klTzService* srv, KLHPOL hPol) {
    KLERRCODE priv;
    int len = 0;
    /* The second read is skipped when the first fails, so priv holds the code of the read that
       went wrong. */
    if (!klTzConGetStringProp(srv->hCon, KLCON_STR_REAL_MGR_NAME, sizeof p->mgr, &len, p->mgr,
                              &priv) ||
        !klTzPolGetStringProp(hPol, KLPOL_STR_SUBS_POINT, sizeof p->subPoint, &p->subPointLen,
                              p->subPoint, &priv)) {
        klErrSet(p->status, priv.code, 0);
        return 0;
    }
    return 1;
}

/* Goes on after a failed word; the failure is in status by then and decides the result of the add
   function. */
static void Words(Psc* p) {
    for (int i = 0; i < PSC_WORDS; i++)
        if (WordApplies(p, i)) Add(p, pscWords[i].element, -1, pscWords[i].word);
}

/* Subscription point (RFH2 form), then the subscriber receiver's queue and queue manager. */
static void Targets(Psc* p, klTzService* srv, const char* fn) {
    /* An empty subscription point, or one that starts with a blank, counts as not set and is left
       out. */
    if (p->form == FORM_RFH2 && p->subPointLen > 0 && p->subPoint[0] != ' ')
        Add(p, "HVPSSubPoint", p->subPointLen, p->subPoint);
    /* Without a subscriber receiver there is no queue to name, so a missing handle and one that no
       longer resolves end alike, in an error. */
    klTzService* rcv = srv->hSubRcv > 0 ? klTzSrvFromHandle(srv->hSubRcv) : NULL;
    if (rcv == NULL) {
        xhv_xcsPRBX(fn, 1, 0, 0, "KL_GET_PSRV failed", "", "");
        klErrSet(p->status, KL_ERR_UNEXPECTED_ERR, 0);
        return;
    }
    Add(p, "HVPSQName", rcv->qName.length, rcv->qName.value);
    Add(p, "HVPSQMgrName", -1, p->mgr);
}

/* Unlike the other two commands, publish sends no queue names, so it needs no targets. */
int addPublish(klTzService* srv, KLHPOL hPol, KLHMSG hMsg, const HVMD* md, KLERRCODE* status) {
    KLTR_ENTRY("addPublish");
    Psc p;
    if (Begin(&p, srv, hPol, hMsg, md, KLSRV_CMD_PUBLISH, status) && Command(&p, "Publish"))
        Words(&p);
    KLTR_EXIT("addPublish", status->code);
    return klErrOk(status);
}

int addSubscribe(klTzService* srv, KLHPOL hPol, KLHMSG hMsg, const HVMD* md, KLERRCODE* status) {
    KLTR_ENTRY("addSubscribe");
    Psc p;
    /* The chain stops at the first failure. All reading comes before Command, the first step that
       changes the message, so a failed read leaves the message unchanged. */
    if (Begin(&p, srv, hPol, hMsg, md, KLSRV_CMD_SUBSCRIBE, status) && ReadTargets(&p, srv, hPol) &&
        Command(&p, "RegSub")) {
        Words(&p);
        Targets(&p, srv, "addSubscribe");
    }
    KLTR_EXIT("addSubscribe", status->code);
    return klErrOk(status);
}

/* Sends the same queue and queue manager names as addSubscribe, read in the same way; the command
   and its option words differ. */
int addUnsubscribe(klTzService* srv, KLHPOL hPol, KLHMSG hMsg, const HVMD* md, KLERRCODE* status) {
    KLTR_ENTRY("addUnsubscribe");
    Psc p;
    if (Begin(&p, srv, hPol, hMsg, md, KLSRV_CMD_UNSUBSCRIBE, status) &&
        ReadTargets(&p, srv, hPol) && Command(&p, "DeregSub")) {
        Words(&p);
        Targets(&p, srv, "addUnsubscribe");
    }
    KLTR_EXIT("addUnsubscribe", status->code);
    return klErrOk(status);
}
