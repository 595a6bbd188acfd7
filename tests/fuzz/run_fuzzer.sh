#!/bin/sh
# Runs one fuzz target for a bounded time: fresh seeds from the generator, a scratch corpus.
# usage: run_fuzzer.sh <fuzzer> <seed generator> <work dir> <seconds>
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus"
"$seeds" "$work/seeds"
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 corpus seeds
