/* Directory repositories ("ldap:" names). The directory tree is not part of this build yet:
   such a repository cannot be opened, as when its access library cannot be found. */
#include "rpstree.h"

CRpsTree* rpsCreateLdaTree(KLHSES, const char*, int, KLERRCODE* status) {
    KLTR_TEXT("Unable to locate kltldap ");
    status->code = KL_ERR_LDAP_LIBRARY_NOT_FOUND;
    return nullptr;
}
