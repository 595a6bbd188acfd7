// libFuzzer target: one document handed from memory to the host-file reader, which looks a
// connection name (the one the fixtures' host files all define) up in its first
// "queueManagerNames" element.
#include <stdint.h>
#include <stdlib.h>

#include <xercesc/framework/MemBufInputSource.hpp>

#include "fuzz_xml_memory.h"
#include "rpstree.h"

using namespace xercesc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready =
        (FuzzXmlMemory::install(), InitCommonServices("KLT", "0", "") == 0) && rpsXmlPlatformInit();
    if (!ready) abort();
    if (size > 1 << 20) return 0;
    MemBufInputSource host(data, size, u"hostfile.xml", false);
    char qm[300];
    int32_t len = 0;
    rpsHostLookup(&host, nullptr, "defaultConnection", (int32_t)sizeof qm, &len, qm);
    return 0;
}
