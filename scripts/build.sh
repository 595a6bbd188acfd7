#!/usr/bin/env bash
# Configures and builds the whole project into build/ (or $KLT_BUILD_DIR). KLT_WERROR=ON makes
# a compiler warning fail the build, as CI (scripts/test.sh) does; the build directory keeps
# the choice until it is given again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=${KLT_BUILD_DIR:-build}
# A new build directory is built with Ninja; one made before keeps the generator it has.
generator=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=${KLT_BUILD_TYPE:-RelWithDebInfo} \
    ${KLT_WERROR:+"-DKLT_WERROR=$KLT_WERROR"} "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
