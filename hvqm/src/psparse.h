/* The broker's own reader of command headers (RFH name/value strings and RFH2 psc folders)
   and the few texts it writes in them. No store, no engine state: the fuzz target calls it
   directly. */
#ifndef HVQM_PSPARSE_H
#define HVQM_PSPARSE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace hvqm {

enum PsForm { PS_NONE = 0, PS_RFH = 1, PS_RFH2 = 2 };

/* A broker command as read from the first header of a message; texts in UTF-8. */
struct PsCommand {
    PsForm form = PS_NONE;
    std::string command;
    std::vector<std::string> regOpts, pubOpts, topics, filters;
    std::string qname, qmgrName, subPoint;
    int32_t headerLength = 0; /* StrucLength of the header */
    int32_t textCcsid = 0;    /* RFH: the string's CCSID; RFH2: NameValueCCSID */
};

/* Reads the command of a message whose descriptor says format and CCSID (0: 1208). Returns
   0 or an HVRCPS_ reason. */
int32_t psDecode(const char format[8], int32_t ccsid, const void* data, int32_t length,
                 PsCommand& out);

/* Text in a CCSID (the UTF-16 CCSIDs in the machine's byte order); false when there is no
   converter. */
bool psEncode(const std::string& utf8, int32_t ccsid, std::string& out);

/* Names are cut at their first NUL and their trailing blanks removed. */
std::string psName(const std::string& s);

} // namespace hvqm

#endif
