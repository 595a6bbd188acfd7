#!/usr/bin/env bash
# Builds everything and runs every test three times: in build/ as built for use, under
# ThreadSanitizer (build-tsan/) and under AddressSanitizer with UndefinedBehaviorSanitizer
# (build-asan/). KLT_TSAN_SUITE=0 or KLT_ASAN_SUITE=0 leaves a sanitizer stage out.
# Each stage prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Many tests mostly wait (finite receive waits, the stand-in's store, child processes), so
# twice as many run at once as there are cores.
jobs=$(( $(nproc) * 2 ))
# The three builds fail on a compiler warning: the tree builds without any.
export KLT_WERROR=ON

stage_start=$SECONDS
stage_done() {
    echo "test.sh: $1 took $(( SECONDS - stage_start )) s"
    stage_start=$SECONDS
}

bash scripts/build.sh
stage_done "build"
# Every C and C++ source git tracks is as scripts/format.sh leaves it.
bash scripts/format.sh --check
stage_done "format check"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
stage_done "suite"

# The README's first command on this clone (its build step finds build/ up to date): the main
# sample's requests and replies across two processes, every reply matched.
bash scripts/sample.sh -n 200
stage_done "sample"

# <build dir> <cmake options...>: configure, build and run the whole suite there. The
# sanitizer trees are compiled at -Og with line tables only (reports keep their function names
# and lines; compiling takes a third of the time of -O2 -g) and leave out what tests no library
# code of its own: the benchmarks and the libFuzzer build (the normal build runs the fuzzers).
sanitized_suite() {
    local dir=$1 name=$2
    shift 2
    KLT_BUILD_DIR=$dir bash scripts/build.sh -DKLT_BENCH=OFF -DKLT_FUZZ=OFF \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-Og -g1 -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -g1 -DNDEBUG" "$@"
    stage_done "$name build"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
    stage_done "$name suite"
}

# Races inside third-party libraries only are suppressed, each with its reason.
if [ "${KLT_TSAN_SUITE:-1}" = 1 ]; then
    TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1" \
        sanitized_suite build-tsan ThreadSanitizer -DKLT_TSAN=ON -DKLT_SANITIZE=OFF
fi
if [ "${KLT_ASAN_SUITE:-1}" = 1 ]; then
    # The XML parser library keeps a few blocks it never frees (tests/ldup/lsan.supp).
    LSAN_OPTIONS="suppressions=$root/tests/ldup/lsan.supp print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1" \
        sanitized_suite build-asan AddressSanitizer -DKLT_SANITIZE=ON -DKLT_TSAN=OFF
fi
