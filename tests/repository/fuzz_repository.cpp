/* libFuzzer target for the repository file and the host file: the input is written as a file
   beside klt.dtd, loaded as a repository, queried, and read as a host file.
   Build with clang: cmake -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKLT_FUZZ=ON
   -DKLT_SANITIZE=ON; run with ASAN_OPTIONS=detect_leaks=0, since the parser library itself
   leaks a few bytes on every document it stops reading at a fatal error. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "klrps.h"

static std::string fuzzDir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/klt_fuzz_rps_XXXXXX";
        dir = mkdtemp(tmpl);
        std::ifstream in(std::string(KLT_FIXTURES) + "/repository/klt.dtd");
        std::ofstream(dir + "/klt.dtd") << in.rdbuf();
        InitCommonServices("KLT", nullptr, nullptr);
    }
    return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzDir() + "/input.xml";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
    }
    KLERRCODE st;
    KLHRPS tree = klRpsCreate(0, 0, 0, -1, "F", -1, path.c_str(), -1, path.c_str(), &st);
    if (tree != nullptr) {
        if (klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, path.c_str(), &st)) {
            char buf[64];
            int32_t len = 0, count = 0;
            for (int i = 0; i < 3; i++) {
                klRpsGetObjectName(tree, 0, -1, "", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, i, 63, &len, buf, &st);
                if (st.code == KL_ERR_OK) klRpsGetCount(tree, 0, len, buf, KLRPS_POLICY, KLRPS_INVOCATION, &count, &st);
            }
        }
        klRpsDelete(&tree, 0, &st);
    }
    char qm[300];
    int32_t len = 0;
    klRpsMapHostName(nullptr, 0, 0, -1, path.c_str(), -1, "CONN", 256, &len, qm, &st);
    return 0;
}

/* The property operations are never reached: no object handle is passed. */
extern "C" {
int klTzSrvSetIntProps(KLHSRV, int, int[], int[], KLERRCODE*) { return 0; }
int klTzSrvSetStringProp(KLHSRV, int, int, char*, KLERRCODE*) { return 0; }
}
