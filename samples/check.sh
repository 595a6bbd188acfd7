#!/usr/bin/env bash
# Runs a sample and checks its exit code and its output (stdout and stderr together) against
# an extended regular expression; prints the output either way.
#   usage: check.sh <exit code> <regex> <command...>
# The command runs in a fresh directory under TMPDIR, removed afterwards, which is also its
# TMPDIR and the store of the local queue manager unless HVQM_DATA_PATH is set.
set -u
[ $# -ge 3 ] || { echo "usage: check.sh <exit code> <regex> <command...>" >&2; exit 2; }
want=$1 regex=$2; shift 2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/klt-sample.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
export HVQM_DATA_PATH=${HVQM_DATA_PATH:-$scratch} TMPDIR=$scratch
out=$(cd "$scratch" && "$@" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne "$want" ]; then
  echo "check: exit code $rc, expected $want" >&2
  exit 1
fi
if ! grep -Ezq -- "$regex" <<<"$out"; then
  echo "check: output does not match: $regex" >&2
  exit 1
fi
