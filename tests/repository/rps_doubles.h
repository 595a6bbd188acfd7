/* What the repository records apply their definitions through. Policies, policy-handler
   libraries and services are the real objects with their real setters; the setters are
   wrapped at link time (-Wl,--wrap, see klt_rps_setter_wrap) so that a test sees which
   values the repository applied. */
#ifndef KLT_TESTS_RPS_DOUBLES_H
#define KLT_TESTS_RPS_DOUBLES_H

#include <map>
#include <string>

#include "klpolcb.h"
#include "klsrvcb.h"

struct FakeObject {
    int type;                           /* KL_HTYPE_POLICY, _SERVICE or _LIBRARY */
    std::map<int, int> ints;            /* integer properties that were set */
    std::map<int, std::string> strings; /* string properties that were set */
    KLERRCODE last{1, KL_ERR_OK, 0, 0};
};

int32_t fakeCreate(int type); /* a live object's handle (a real policy or library) */
void fakeDelete(int32_t handle);
void fakeSetOpen(int32_t service);       /* the service refuses sets as an open one does */
FakeObject* fakeGet(int32_t handle);     /* NULL when not live */
FakeObject fakeSnapshot(int32_t handle); /* a copy, taken under the doubles' lock */

#endif
