#!/usr/bin/env bash
# Builds Release (without tests and benchmarks) into build-deb/ (or $1) and makes the Debian
# package with cpack; prints the path of the .deb.
#   scripts/package.sh [build dir]      then: sudo apt install ./climora_<version>_<arch>.deb
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-deb}"
"$here/scripts/build.sh" "$build" Release -DCLIMORA_BUILD_TESTS=OFF -DCLIMORA_BUILD_BENCH=OFF
out="$build/package"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$out/cpack.log"
