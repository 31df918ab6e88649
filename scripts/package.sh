#!/usr/bin/env bash
# Builds Release into build-pkg/ (or $1) and makes the Debian package with cpack; prints its path.
#   scripts/package.sh [build dir]      then: sudo apt install ./climora_<version>_<arch>.deb
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-pkg}"
"$here/scripts/build.sh" "$build" Release
out="$build/package"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
version="$(sed -n 's/^project(Climora VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
deb="$(ls -t "$out"/climora_"$version"_*.deb | head -n1)"
echo "$deb"
