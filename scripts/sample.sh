#!/usr/bin/env bash
# Builds everything and runs the main sample: requests and their replies across two processes
# on the local queue manager (samples/rr_run.sh; options go to the client, for instance
# -n 5000 or -p RR.PERSISTENT). `bash scripts/sample.sh trace` runs the trace sample instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build=${KLT_BUILD_DIR:-build}
# libklt.so loads the queue manager's binding library HVSRV.so through the library path.
export LD_LIBRARY_PATH=$PWD/$build/hvqm/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
if [ "${1:-}" = trace ]; then
  shift
  exec "./$build/samples/klt_sample" "$@"
fi
exec bash samples/rr_run.sh "$build/samples" "$@"
