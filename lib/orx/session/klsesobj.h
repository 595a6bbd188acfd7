/* The object layers a session drives: messages, policies and policy-handler libraries,
   services and distribution lists. */
#ifndef KLT_KLSESOBJ_H
#define KLT_KLSESOBJ_H

#include "kldst.h"
#include "klmsg.h"
#include "klpol.h"
#include "klrps.h"
#include "klsrv.h"

#endif
