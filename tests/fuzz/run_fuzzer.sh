#!/bin/sh
# Runs one fuzz target for a bounded time from fresh seeds in a scratch corpus.
# usage: run_fuzzer.sh <fuzzer> <seeds> <work dir> <seconds> [libFuzzer options...]
# <seeds> is a program that writes the seeds into the directory it is given, or a list of
# directories separated by ':' whose files are the seeds.
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus"
if [ -d "${seeds%%:*}" ]; then
    IFS=:
    for d in $seeds; do cp "$d"/* "$work/seeds/"; done
    unset IFS
else
    "$seeds" "$work/seeds"
fi
cd "$work"
# The readers allocate much (the XML parser above all): without allocation stacks, with a
# small quarantine and with freed memory kept by the sanitizer rather than handed back to the
# system (each hand-back is a system call) the sanitizer keeps up with them; every access is
# checked as before. A finding is run again with the full options to see where its memory came
# from.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=0:quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1}"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$@" corpus seeds
