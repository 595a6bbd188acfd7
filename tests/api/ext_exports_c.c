/* The extension functions, each taken into a pointer of its own type by a C program that
   includes one public header alone (EXT_HEADER: klt.h, or the handler header klphl.h): a
   missing or mistyped declaration, or a name the library does not export unmangled, fails
   the build or the link. */
#include EXT_HEADER

typedef int (*StrGet)(int32_t, KLLONG, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*);
typedef int (*StrSet)(int32_t, KLLONG, KLLONG, char*, KLLONG*, KLLONG*);
typedef int (*IntGet)(int32_t, KLLONG, KLLONG*, KLLONG*, KLLONG*);
typedef int (*IntSet)(int32_t, KLLONG, KLLONG, KLLONG*, KLLONG*);

int main(void) {
    StrGet strGets[] = {klxPolGetStringProp, klxConGetStringProp, klxSrvGetStringProp,
                        klxMsgGetStringProp};
    StrSet strSets[] = {klxPolSetStringProp, klxConSetStringProp, klxSrvSetStringProp,
                        klxMsgSetStringProp};
    IntGet intGets[] = {klxPolGetIntProp, klxConGetIntProp, klxSrvGetIntProp, klxMsgGetIntProp};
    IntSet intSets[] = {klxPolSetIntProp, klxConSetIntProp, klxSrvSetIntProp, klxMsgSetIntProp};
    int (*assemble)(KLHMSG, KLLONG, KLLONG, unsigned char*, KLLONG, unsigned char*,
                    unsigned char**, KLLONG*, KLLONG*) = klxMsgAssemble;
    int (*allocate)(KLHMSG, KLLONG, KLLONG*, unsigned char**, KLLONG*, KLLONG*) =
        klxMsgAllocateMem;
    int (*updated)(KLHMSG, KLLONG, unsigned char*, KLLONG*, KLLONG*) = klxMsgUpdated;
    unsigned i, missing = assemble == 0 || allocate == 0 || updated == 0;
    for (i = 0; i < 4; i++)
        missing += strGets[i] == 0 || strSets[i] == 0 || intGets[i] == 0 || intSets[i] == 0;
    return missing != 0;
}
