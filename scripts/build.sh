#!/usr/bin/env bash
# Configures and builds into build/ (or $1) with the given build type (default Release).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
type="${2:-Release}"
shift $(( $# > 2 ? 2 : $# )) || true
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
