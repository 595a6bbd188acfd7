/* What the repository records apply their definitions through. Policies and policy-handler
   libraries are the real objects with their real setters; the setters are wrapped at link
   time (-Wl,--wrap) so that a test sees which values the repository applied. Services are
   still test doubles: they set integers all or nothing, and every operation checks its
   handle and folds its result into the object's last error. */
#ifndef KLT_TESTS_RPS_DOUBLES_H
#define KLT_TESTS_RPS_DOUBLES_H

#include <map>
#include <string>

#include "klrpsprop.h"

struct FakeObject {
    int type;                              /* KL_HTYPE_POLICY, _SERVICE or _LIBRARY */
    bool open = false;                     /* services: refuse sets while open */
    std::map<int, int> ints;               /* integer properties that were set */
    std::map<int, std::string> strings;    /* string properties that were set */
    KLERRCODE last{1, KL_ERR_OK, 0, 0};
};

int32_t fakeCreate(int type);                 /* a live object's handle (a real policy or library) */
void fakeDelete(int32_t handle);
FakeObject* fakeGet(int32_t handle);          /* NULL when not live */
FakeObject fakeSnapshot(int32_t handle);      /* a copy, taken under the doubles' lock */

#endif
