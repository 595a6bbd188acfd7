#!/bin/sh
# Runs one fuzz target for a bounded time from fresh seeds in a scratch corpus.
# usage: run_fuzzer.sh <fuzzer> <seeds> <work dir> <seconds> [libFuzzer options...]
# <seeds> is a program that writes the seeds into the directory it is given, or a list of
# directories separated by ':' whose files are the seeds.
# The work directory is made afresh on every run. A run that fails leaves what libFuzzer wrote
# of its finding (crash-, timeout-, leak-, oom- and slow-unit- files) and the run's log in
# <work dir>.failed-<date>-<time>[-n], which no later run removes, and names that directory.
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
# An input fails for its time only when it hangs. The slowest seed (2,000 elements whose
# attribute defaults the host-file reader expands) takes 2 s on an idle machine and 12 s with
# three busy processes per core, past a limit of 10 s; the limit on one input stands far above
# that. libFuzzer runs every seed before it looks at the clock, so a run takes the seeds' time
# (a minute at most when busy), then <seconds>, then at most one input's limit: well within the
# 600 s that ctest gives it.
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$@" corpus seeds >fuzz.log 2>&1 || status=$?
cat fuzz.log
[ "$status" = 0 ] && exit 0

stamp=$(date +%Y%m%d-%H%M%S)
kept=$work.failed-$stamp
n=1
until mkdir "$kept" 2>/dev/null; do
    n=$((n + 1))
    kept=$work.failed-$stamp-$n
done
cp fuzz.log "$kept/"
for f in crash-* timeout-* leak-* oom-* slow-unit-*; do
    if [ -f "$f" ]; then cp "$f" "$kept/"; fi
done
echo "run_fuzzer.sh: ${fuzzer##*/} failed (exit status $status); what it found and its log are kept in $kept"
exit "$status"
