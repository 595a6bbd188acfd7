#!/usr/bin/env bash
# hvqmdef on a full disk: a queue that exists is kept, a new one is not defined, and one that
# exists but cannot be handed to the broker is said to be so.
# Then a program ends without its disconnect (killed here; on a full disk its disconnect fails
# too) and leaves its connection for the next process that opens the store to back out, which
# takes a write: hvqmdef cannot open the store, and says that whether the queue exists is not
# known, why and what to do. It prints what both runs print; its exit code is the last run's.
#   usage: hvqmdef_full_disk.sh <directory of hvqmdef> <hvqmdef on a full disk> <hvqm_child>
set -u
bin=$1 full=$2 child=$3
"$bin/hvqmdef" Q1 B > /dev/null || exit 2
"$full" Q1 NEW -b B
echo "exit code $?"
# the child killed once it is connected; the shell's report of the kill is not shown
(
  "$child" wait -1 > waiting &
  until grep -q '^ready' waiting; do
    kill -0 $! || { cat waiting; exit; }
    sleep 0.05
  done
  kill -9 $!
  wait $!
) 2> /dev/null
"$full" Q1
