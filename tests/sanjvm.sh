#!/bin/sh
# Starts a JVM with the sanitizer runtime of this build preloaded. The JVM loads the bridge,
# and with it the runtime, after it started: too late for the runtime, which must come first.
#   usage: sanjvm.sh <asan|tsan> <runtime> <libstdc++> <suppressions> <java> [arguments...]
# libstdc++ is preloaded too: the runtime finds the C++ exception functions it intercepts only
# in libraries loaded before it started. KLT_JVM_PRELOAD (a test's fake library) comes after
# them. The suppressions file holds the JVM's own entries and the suite's.
# The JVM runs with its quick compiler only and one garbage-collector thread: under the runtime
# every thread and every compiled method costs it much, and the tests' Java code is small. A
# third less of the processor's time for each run; what the bridge is checked for is the same.
set -eu
kind=$1 runtime=$2 stdcxx=$3 supp=$4
shift 4
export LD_PRELOAD="$runtime $stdcxx${KLT_JVM_PRELOAD:+ $KLT_JVM_PRELOAD}"
case $kind in
asan)
    # The JVM takes SIGSEGV for its own null checks and safepoints. The leak checker cannot
    # scan the JVM threads' static TLS (its stop-the-world thread faults there).
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$supp:use_tls=0"
    ;;
tsan)
    export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS }suppressions=$supp"
    ;;
esac
java=$1
shift
exec "$java" -XX:TieredStopAtLevel=1 -XX:+UseSerialGC "$@"
