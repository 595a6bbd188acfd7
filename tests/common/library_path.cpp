// Test programs whose library loads the queue manager's binding by name find it on the library
// path, as an installed application does; ctest sets that path to KLT_TEST_LIBDIR. Run any
// other way (by hand, or by a tool that takes only the test's command line), the program runs
// itself again with the path set so, before main, and tests the same binding as under ctest.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void onTheTestsLibraryPath(int, char** argv, char**) {
    const char* now = getenv("LD_LIBRARY_PATH");
    if ((now && strcmp(now, KLT_TEST_LIBDIR) == 0) || !argv) return;
    setenv("LD_LIBRARY_PATH", KLT_TEST_LIBDIR, 1);
    execv("/proc/self/exe", argv);
    /* not run again: the tests run on the path the program was given */
}
