// The common services start once per process, and that first start-up fixes the trace
// settings and the trace file's directory for the process's life. A test that reads the trace
// it asked for needs the start-up to be its own, as when ctest runs it in a process of its
// own; run after other tests in one process (the whole program, or a filter that selects
// several tests), it skips with this message when its trace file is not there.
#pragma once

namespace kltest {

constexpr const char* kTraceOfAnEarlierTest =
    "the trace is set up by the first start-up of the process, which an earlier test made: "
    "run this test in a process of its own (as ctest does)";

} // namespace kltest
