#!/usr/bin/env bash
# hvqmdef given a name that is none among good ones, each way a name can fail (a character the
# queue manager refuses, a blank, 49 characters, empty, a quote; after -m, after -q): prints
# what each run says and its exit code, then defines the good names, which must be new.
#   usage: hvqmdef_names.sh <directory of hvqmdef>
set -u
bin=$1
for bad in 'bad!' 'a b' QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ '' "it's"; do
  "$bin/hvqmdef" GOOD1 "$bad" GOOD2
  echo "exit code $?"
done
"$bin/hvqmdef" -m 'Q M' GOOD1
echo "exit code $?"
"$bin/hvqmdef" -q 'B Q' GOOD1
echo "exit code $?"
"$bin/hvqmdef" GOOD1 GOOD2
