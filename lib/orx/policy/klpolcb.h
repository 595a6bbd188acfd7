/* What the policy layer offers the layers below it (the layer map is docs/design.md): the
   setters through which the repository applies a definition to a live policy or
   policy-handler library. A repository record knows the properties of its definition, the
   object knows their rules, so the record sets each value through the object's own setter.
   The repository includes this header, never klpol.h. */
#ifndef KLT_KLPOLCB_H
#define KLT_KLPOLCB_H

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A policy's integer and string properties. */
int klTzPolSetIntProps(KLHPOL hPol, int count, int ids[], int values[], KLERRCODE* status);
int klTzPolSetStringProp(KLHPOL hPol, int id, int length, const char* value, KLERRCODE* status);
/* A handler library's string properties (its file name and parameters). */
int klTzLibSetStringProp(KLHLIB hLib, int id, int length, char* value, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
