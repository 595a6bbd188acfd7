#!/bin/sh
# Runs one fuzz target for a bounded time from fresh seeds in a scratch corpus.
# usage: run_fuzzer.sh <fuzzer> <seeds> <work dir> <seconds> [libFuzzer options...]
# <seeds> is a program that writes the seeds into the directory it is given, or a list of
# directories separated by ':' whose files are the seeds.
# The work directory is made afresh on every run. libFuzzer's output goes to
# <work dir>/fuzz.log and is shown as it comes. A run that fails, or is stopped by TERM, INT or
# HUP, leaves what libFuzzer wrote of its finding (crash-, timeout-, leak-, oom- and slow-unit-
# files) and the run's log in <work dir>.failed-<date>-<time>[-n], which no later run removes,
# and names that directory. A run killed outright (ctest's timeout sends KILL) leaves them in
# the work directory until the next run, as its first line says.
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
echo "run_fuzzer.sh: ${fuzzer##*/} logs to $work/fuzz.log"
# <what happened>: the log and the finding files into a directory of their own, named
keep() {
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
    echo "run_fuzzer.sh: ${fuzzer##*/} $1; what it found and its log are kept in $kept"
}
# <signal> <exit status>: the target stopped and what it wrote kept, as for a failure
stopped() {
    trap - TERM INT HUP
    if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    keep "was stopped by SIG$1"
    exit "$2"
}
pid=
trap 'stopped TERM 143' TERM
trap 'stopped INT 130' INT
trap 'stopped HUP 129' HUP
: >fuzz.log
"$fuzzer" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$@" corpus seeds >fuzz.log 2>&1 &
pid=$!
# the log shown as it grows, to its end once the target is gone
tail -n +1 -s 0.2 --pid="$pid" -f fuzz.log &
status=0
wait "$pid" || status=$?
trap - TERM INT HUP
wait
[ "$status" = 0 ] && exit 0
keep "failed (exit status $status)"
exit "$status"
