/* The subscriber-receiver, topic, element and encoding exports, each taken into a pointer of
   its own type from a C program that includes klt.h alone: a missing or mistyped declaration,
   or a name the library does not export unmangled, fails the build. */
#include <stddef.h>

#include "klt.h"

typedef int (*Count)(KLHMSG, KLLONG*, KLLONG*, KLLONG*);
typedef int (*Get)(KLHMSG, KLLONG, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*);
typedef int (*Add)(KLHMSG, KLLONG, char*, KLLONG*, KLLONG*);
typedef int (*Delete)(KLHMSG, KLLONG, KLLONG*, KLLONG*);
typedef int (*IntOut)(int32_t, KLLONG*, KLLONG*, KLLONG*);
typedef int (*IntIn)(int32_t, KLLONG, KLLONG*, KLLONG*);

int main(void) {
    int (*getQueueName)(KLHSRV, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*) = klSubGetQueueName;
    int (*setQueueName)(KLHSRV, KLLONG, char*, KLLONG*, KLLONG*) = klSubSetQueueName;
    int (*subReceive)(KLHSRV, KLHPOL, KLHMSG, KLHMSG, KLLONG*, KLLONG*) = klSubReceive;
    int (*addElement)(KLHMSG, KLELEM*, KLLONG, KLLONG*, KLLONG*) = klMsgAddElement;
    int (*getElement)(KLHMSG, KLLONG, KLELEM*, KLLONG*, KLLONG*) = klMsgGetElement;
    int (*getNamed)(KLHMSG, KLLONG, KLLONG, char*, KLELEM*, KLLONG*, KLLONG*) =
        klMsgGetNamedElement;
    Count counts[] = {klMsgGetTopicCount, klMsgGetFilterCount};
    Get gets[] = {klMsgGetTopic, klMsgGetFilter};
    Add adds[] = {klMsgAddTopic, klMsgAddFilter};
    Delete deletes[] = {klMsgDeleteTopic, klMsgDeleteFilter};
    IntOut outs[] = {klSubGetDefnType, klMsgGetEncoding};
    IntIn ins[] = {klMsgSetEncoding, klPolSetWaitTime};
    KLELEM block;
    unsigned n = sizeof counts / sizeof *counts + sizeof gets / sizeof *gets +
                 sizeof adds / sizeof *adds + sizeof deletes / sizeof *deletes +
                 sizeof outs / sizeof *outs + sizeof ins / sizeof *ins;
    n += (getQueueName != 0) + (setQueueName != 0) + (subReceive != 0) + (addElement != 0) +
         (getElement != 0) + (getNamed != 0);
    /* The block keeps its fields in order, each at its natural alignment. */
    if (offsetof(KLELEM, version) != 8 || offsetof(KLELEM, reserved) != 12 ||
        offsetof(KLELEM, nameBuffLen) != 24 || offsetof(KLELEM, pName) % sizeof(char*) != 0 ||
        offsetof(KLELEM, pName) <= offsetof(KLELEM, nameLength) ||
        offsetof(KLELEM, valueBuffLen) <= offsetof(KLELEM, pName) ||
        offsetof(KLELEM, pType) <= offsetof(KLELEM, typeLength) ||
        sizeof block.strucId != 8)
        return 2;
    return n == 18 ? 0 : 1;
}
