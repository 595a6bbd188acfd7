#!/usr/bin/env bash
# Runs hvqmdef eight times at once, each with a list of queues of its own, on a new store,
# twenty times over; then lists every queue again. Prints how many runs failed and how many
# queues the store holds.
#   usage: hvqmdef_together.sh <directory of hvqmdef>
set -u
bin=$1
failed=0 found=0
for round in $(seq 20); do
  store=$PWD/store.$round
  mkdir -p "$store"
  pids=()
  for i in 1 2 3 4 5 6 7 8; do
    HVQM_DATA_PATH=$store "$bin/hvqmdef" -m QM.TOGETHER L$i.A L$i.B L$i.C > "out.$round.$i" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
  all=()
  for i in 1 2 3 4 5 6 7 8; do all+=(L$i.A L$i.B L$i.C); done
  found=$((found + $(HVQM_DATA_PATH=$store "$bin/hvqmdef" -m QM.TOGETHER "${all[@]}" | grep -c '^  kept ')))
done
[ "$failed" -eq 0 ] || cat out.*
echo "rounds 20, runs failed $failed, queues found $found"
