#!/bin/sh
# run_fuzzer.sh with a target that aborts on one of its seeds: the run fails and names a
# directory that holds the input libFuzzer wrote and the run's log; a second failing run keeps
# its own beside it, and a later run that passes keeps both and adds none.
#   usage: run_fuzzer_test.sh <run_fuzzer.sh> <fuzz_selftest> <scratch dir>
set -eu
runner=$1 fuzzer=$2 scratch=$3
fail() {
    echo "run_fuzzer_test: $*" >&2
    exit 1
}
rm -rf "$scratch"
mkdir -p "$scratch/seeds"
printf 'harmless' >"$scratch/seeds/a"
printf 'the input that aborts' >"$scratch/seeds/b"
work=$scratch/work

# <output file>: run the target on the seeds for a second; its exit status
fuzz() {
    status=0
    sh "$runner" "$fuzzer" "$scratch/seeds" "$work" 1 >"$1" 2>&1 || status=$?
    return "$status"
}
# <output file>: the directory the failing run's message names, checked
kept_of() {
    dir=$(sed -n 's/^run_fuzzer.sh: fuzz_selftest failed (exit status [0-9]*); what it found and its log are kept in //p' "$1")
    [ -n "$dir" ] || fail "no kept directory named in: $(cat "$1")"
    case $dir in
    "$work".failed-*) ;;
    *) fail "kept directory $dir is not beside $work" ;;
    esac
    [ -d "$dir" ] || fail "$dir does not exist"
    grep -q 'ERROR: libFuzzer: deadly signal' "$dir/fuzz.log" || fail "$dir/fuzz.log: $(cat "$dir/fuzz.log")"
    crashes=$(ls "$dir" | grep -c '^crash-') || true
    [ "$crashes" = 1 ] || fail "$dir holds $crashes crash- files: $(ls "$dir")"
    cmp -s "$dir"/crash-* "$scratch/seeds/b" || fail "$dir: the crash- file is not the input that aborts"
    echo "$dir"
}

export KLT_FUZZ_SELFTEST_CRASH_ON='the input that aborts'
fuzz "$scratch/out1" && fail "the first run passed: $(cat "$scratch/out1")"
first=$(kept_of "$scratch/out1")
fuzz "$scratch/out2" && fail "the second run passed: $(cat "$scratch/out2")"
second=$(kept_of "$scratch/out2")
[ "$first" != "$second" ] || fail "both failing runs named $first"
kept_of "$scratch/out1" >/dev/null

unset KLT_FUZZ_SELFTEST_CRASH_ON
fuzz "$scratch/out3" || fail "the passing run failed: $(cat "$scratch/out3")"
grep -q 'kept in' "$scratch/out3" && fail "the passing run kept something: $(cat "$scratch/out3")"
[ "$(ls -d "$work".failed-* | wc -l)" = 2 ] || fail "kept directories: $(ls -d "$work".failed-*)"
kept_of "$scratch/out1" >/dev/null
kept_of "$scratch/out2" >/dev/null
echo "run_fuzzer_test: failing runs keep their input and log in $first and $second"
