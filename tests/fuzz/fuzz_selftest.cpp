// libFuzzer target of run_fuzzer.sh's own test: it aborts on the one input that
// KLT_FUZZ_SELFTEST_CRASH_ON holds, and takes every input when that is not set.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* crashOn = getenv("KLT_FUZZ_SELFTEST_CRASH_ON");
    if (crashOn != nullptr && size == strlen(crashOn) && memcmp(data, crashOn, size) == 0) abort();
    return 0;
}
