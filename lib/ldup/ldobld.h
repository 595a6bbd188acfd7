/* Item-record builders of the directory loader: each fills the part of a record that belongs
   to its kind from an object element of the repository file and all its descendants. */
#ifndef KLT_LDOBLD_H
#define KLT_LDOBLD_H

#include <xercesc/dom/DOMNode.hpp>

#include "ldaitem.h"

/* An element name equals an ASCII name, compared unit by unit. */
bool ldoNamed(const XMLCh* name, const char* ascii);

/* The name of the first element whose value did not fit its slot of a record since the last
   call (then it is cut at the last whole character that fits), and in *limit the bytes the
   slot holds; NULL when every value fitted. Each call starts the watch afresh. */
const char* LdoBldTakeCut(int* limit);

int LdoBldPolicy(LdaItem* item, const xercesc::DOMNode* element);
int LdoBldService(LdaItem* item, const xercesc::DOMNode* element);
int LdoBldDistList(LdaItem* item, const xercesc::DOMNode* element);
int LdoBldPublisher(LdaItem* item, const xercesc::DOMNode* element);
int LdoBldSubscriber(LdaItem* item, const xercesc::DOMNode* element);
int LdoBldPolicyHandler(LdaItem* item, const xercesc::DOMNode* element);

#endif
