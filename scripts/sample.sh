#!/usr/bin/env bash
# Builds everything and runs the main sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/samples/klt_sample "$@"
