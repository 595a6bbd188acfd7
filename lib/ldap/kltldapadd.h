/* Entry writers of the directory loader: one directory entry per repository object, and the
   four setting sub-entries of a policy. Each adds the entry when it is absent and modifies it
   when present; the result is 0 or the exit code MapLdapError gives for the failed request. */
#ifndef KLT_KLTLDAPADD_H
#define KLT_KLTLDAPADD_H

#include "lda.h"

#ifdef __cplusplus
extern "C" {
#endif

int LdaAddPolicy(LdaState* lda, LdaItem* item);
int LdaAddServicePoint(LdaState* lda, LdaItem* item);
int LdaAddPolicyHandler(LdaState* lda, LdaItem* item);
int LdaAddSubscriber(LdaState* lda, LdaItem* item);
int LdaAddPublisher(LdaState* lda, LdaItem* item);
int LdaAddDistList(LdaState* lda, LdaItem* item);

int LdaAddPublishAttributes(LdaState* lda, LdaItem* item, const char* policyDn);
int LdaAddSubscribeAttributes(LdaState* lda, LdaItem* item, const char* policyDn);
int LdaAddReceiveAttributes(LdaState* lda, LdaItem* item, const char* policyDn);
int LdaAddSendAttributes(LdaState* lda, LdaItem* item, const char* policyDn);

/* The distinguished name of an object's entry: "ostrel-KelID=" (or "cn=" on Active Directory),
   the id escaped as a DN attribute value, ",", the base. The caller frees it. */
char* LdaEntryDn(const LdaState* lda, const char* id);

/* Deletes the entry that the search list stands on, a policy's setting sub-entries first.
   Every failure is reported; the result is 0 or the exit code of the first failure. */
int LdaDeleteEntryTree(LdaState* lda, LdaSearchList* list);

/* Failures that are reported where they happen but do not stop the run (a policy setting that
   could not be written, a stale entry that could not be deleted): the first one's exit code
   is kept here, and the run ends with it once the rest is done. 0 when there was none. */
int LdaDeferredRc(void);
void LdaNoteDeferred(int rc);

#ifdef __cplusplus
}
#endif
#endif
