// The one place where tests write files. ctest gives every test program a scratch root of its
// own in KLT_TEST_TMP and runs its tests there (klt_discover in tests/CMakeLists.txt), so that
// first-failure reports written without a trace directory land in it too; each test has a
// directory "<suite>.<test>" under that root ('/' of parameterised names as '_'). Run by hand
// without KLT_TEST_TMP, a program's root is $TMPDIR/klt-test/<program> (TMPDIR: /tmp when
// unset).
#pragma once
#include <string>

namespace kltest {

// The running test's directory: emptied and made at the test's first call, the same directory
// at later calls (from the test's threads and forked children too). With a name: that
// subdirectory of it, emptied and made at every call, for a test that needs a fresh one more
// than once. Outside a test (a suite's set-up, a program without tests) the directory is
// "<suite>" or "global". A directory that cannot be made fails the test.
std::string scratchDir(const std::string& sub = "");

} // namespace kltest
