#!/usr/bin/env bash
# Builds Release (without tests and benchmarks) into build-deb/ (or $1) and makes the Debian
# packages with cpack; prints the path of each .deb, the service's first:
#   climorad_<version>_<arch>.deb   the service, web client, templates and guide (no GUI libraries)
#   climora_<version>_<arch>.deb    the desktop program (needs climorad of the same version)
#   scripts/package.sh [build dir]
#   then on a server:  sudo apt install ./build-deb/package/climorad_<version>_<arch>.deb
#   on a desktop:      sudo apt install ./build-deb/package/climora{d,}_<version>_<arch>.deb
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-deb}"
"$here/scripts/build.sh" "$build" Release -DCLIMORA_BUILD_TESTS=OFF -DCLIMORA_BUILD_BENCH=OFF
out="$build/package"
mkdir -p "$out"
rm -f "$out"/*.deb
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
debs="$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$out/cpack.log" | sort -r)"
[ "$(wc -l <<<"$debs")" -eq 2 ] || { cat "$out/cpack.log" >&2; exit 1; }
echo "$debs"
