#!/usr/bin/env bash
# The request/response exchange across two processes: defines the sample queues in a fresh
# store of the local queue manager, starts rr_server, runs rr_client with the options given
# and waits for the server. Exit status 0 only when both did their part.
#   usage: rr_run.sh <directory of the sample programs> [rr_client options]
# HVQM_DATA_PATH names the store directory (a fresh temporary one when unset); the binding
# library HVSRV.so is found through LD_LIBRARY_PATH or beside libklt.so.
set -uo pipefail
[ $# -ge 1 ] && [ -x "$1/rr_client" ] || { echo "usage: rr_run.sh <bin dir> [rr_client options]" >&2; exit 2; }
bin=$1; shift
count=1000 policy=RR.POLICY
OPTIND=1
while getopts "n:s:w:p:" o; do
  case $o in
    n) count=$OPTARG ;;
    p) policy=$OPTARG ;;
    s|w) ;;
    *) echo "usage: rr_run.sh <bin dir> [-n requests] [-s size] [-w window] [-p policy]" >&2; exit 2 ;;
  esac
done
if [ -z "${HVQM_DATA_PATH:-}" ]; then
  HVQM_DATA_PATH=$(mktemp -d "${TMPDIR:-/tmp}/klt-rr.XXXXXX") || exit 1
  trap 'rm -rf "$HVQM_DATA_PATH"' EXIT
fi
export HVQM_DATA_PATH
mkdir -p "$HVQM_DATA_PATH"
"$bin/hvqmdef" SAMPLE.REQUEST SAMPLE.REPLY || exit 1
server_policy=RR.SERVER
[ "$policy" = RR.PERSISTENT ] && server_policy=RR.PERSISTENT
"$bin/rr_server" -n "$count" -p "$server_policy" &
server=$!
"$bin/rr_client" "$@"
client_rc=$?
[ $client_rc -ne 0 ] && kill "$server" 2>/dev/null
wait "$server"
server_rc=$?
[ $client_rc -eq 0 ] && [ $server_rc -eq 0 ]
