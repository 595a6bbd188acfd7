// libFuzzer target: one document handed from memory to the repository reader (validated
// against klt.dtd, its records built and their references resolved, then looked up by name).
// The grammar of klt.dtd is read once and kept.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>

#include "fuzz_xml_memory.h"
#include "rpstree.h"

using namespace xercesc;

namespace {

CRpsTree* fuzzTree(RpsString* systemId) {
    static CRpsTree* tree = nullptr;
    static RpsString id;
    if (tree == nullptr) {
        FuzzXmlMemory::install();
        if (InitCommonServices("KLT", "0", "") != 0) abort();
        tree = new CRpsTree("FUZZ", -1);
        if (!tree->Initialize()) abort();
        // documents name "klt.dtd" beside their own system id: the fixtures' copy
        id = rpsFromLocal((std::string(KLT_FIXTURES) + "/repository/input.xml").c_str());
    }
    *systemId = id;
    // Set on each input: a parser that ran out of memory is replaced by one without them.
    if (tree->parser != nullptr) {
        tree->parser->cacheGrammarFromParse(true);
        tree->parser->useCachedGrammarInParse(true);
    }
    return tree;
}

// Every record of v looked up again by its label through the tree's lookups.
void lookUp(CRpsTree* t, CRefVector* v, int objectType, int nameType) {
    for (unsigned int i = 0; i < v->size() && i < 16; i++) {
        char name[KLRPS_MAX_NAME * 4];
        if (!rpsStrToUtf8(v->at<CRpsRecord>(i)->label, name, (int)sizeof name)) continue;
        int len = (int)strnlen(name, KLRPS_MAX_NAME);
        char buffer[300];
        int32_t n = 0;
        for (int index = 0; index < 3; index++)
            t->getName(objectType, name, len, nameType, index, buffer, (int)sizeof buffer - 1, &n);
        t->getDistListSenderCount(name, len, &n);
        t->getConnectionDefnCount(name, len, &n);
        t->getLibraryInvCount(name, len, &n);
        t->errorHandler->resetErrors();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    RpsString systemId;
    CRpsTree* t = fuzzTree(&systemId);
    MemBufInputSource src(data, size, systemId.c_str(), false);
    t->errorHandler->resetErrors();
    if (t->load(&src)) {
        lookUp(t, t->distLists, KLRPS_DISTLIST, KLRPS_SENDER);
        lookUp(t, t->publishers, KLRPS_PUBLISHER, KLRPS_SENDER);
        lookUp(t, t->subscribers, KLRPS_SUBSCRIBER, KLRPS_RECEIVER);
        lookUp(t, t->policies, KLRPS_POLICY, KLRPS_CONNECTION);
        lookUp(t, t->policyHandlers, KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER);
    }
    // Nothing of the input outlives it: libFuzzer runs an input again for a leak check
    // whenever it allocated more than it freed.
    t->clearContent();
    return 0;
}
