#!/usr/bin/env bash
# Builds everything and runs every test in build/. The whole suite runs again under
# ThreadSanitizer (build-tsan/) when KLT_TSAN_SUITE=1, and under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan/) when KLT_ASAN_SUITE=1: either stage doubles the time
# of a run on two cores. The sanitizer builds leave out what tests no library code of its own:
# the benchmarks and the libFuzzer build (the normal build runs the fuzzers).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)

# The README's first command on this clone (its build step finds build/ up to date): the main
# sample's requests and replies across two processes, every reply matched.
bash scripts/sample.sh -n 200

# <build dir> <cmake options...>: configure, build and run the whole suite there.
sanitized_suite() {
    local dir=$1
    shift
    KLT_BUILD_DIR=$dir bash scripts/build.sh -DKLT_BENCH=OFF -DKLT_FUZZ=OFF "$@"
    (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
}

# Races inside third-party libraries only are suppressed, each with its reason.
if [ "${KLT_TSAN_SUITE:-0}" = 1 ]; then
    TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1" \
        sanitized_suite build-tsan -DKLT_TSAN=ON -DKLT_SANITIZE=OFF
fi
if [ "${KLT_ASAN_SUITE:-0}" = 1 ]; then
    # The XML parser library keeps a few blocks it never frees (tests/ldup/lsan.supp).
    LSAN_OPTIONS="suppressions=$root/tests/ldup/lsan.supp print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1" \
        sanitized_suite build-asan -DKLT_SANITIZE=ON -DKLT_TSAN=OFF
fi
