/* Internal declarations shared by the message object's own files. */
#ifndef KLT_KLMSGINT_H
#define KLT_KLMSGINT_H

#include "klmsg.h"
#include "klconv.h"
#include "kltables.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef UChar klWChar; /* one UTF-16 code unit */

/* Closes the converter in *slot when there is one (result ignored) and clears the slot. */
void klMsgCloseConverter(KLCONVRT** slot);
/* Closes whichever of the message's five converters are open, ignoring their results. */
void klMsgCloseConverters(klTzMessage* msg);

#ifdef __cplusplus
}
#endif
#endif
