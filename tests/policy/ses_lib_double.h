/* Test double of klSesGetLibraryHandle (see ses_lib_double.c). */
#ifndef KLT_TEST_SES_LIB_DOUBLE_H
#define KLT_TEST_SES_LIB_DOUBLE_H

#include "klrps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where handler libraries of a session are loaded from and the tree library objects are
   filled from (NULL: the file name is the handler name). */
void sesDoubleSetHandlers(KLHSES session, const char* dir, KLHRPS tree);
/* The library object the session keeps for a handler name, 0 when none. */
KLHLIB sesDoubleLibrary(KLHSES session, const char* handlerName);

#ifdef __cplusplus
}
#endif
#endif
