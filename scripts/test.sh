#!/usr/bin/env bash
# Installs what is missing, builds (with the tests) and runs every test.
# CLIMORA_SANITIZE=1 builds into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer.
# Then every fuzz target runs briefly on its seeds (scripts/fuzz.sh --smoke, clang build in
# build-fuzz/); CLIMORA_NO_FUZZ=1 skips that, and so does CLIMORA_SANITIZE=1.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"
if [ "${CLIMORA_SANITIZE:-0}" = 1 ]; then
  build="$here/build-asan"
  "$here/scripts/build.sh" "$build" Debug -DCLIMORA_SANITIZE=ON
else
  build="$here/build"
  "$here/scripts/build.sh" "$build" Release
fi
cd "$build"
ctest --output-on-failure -j2 --timeout 600 "$@"
if [ "${CLIMORA_SANITIZE:-0}" != 1 ] && [ "${CLIMORA_NO_FUZZ:-0}" != 1 ]; then
  "$here/scripts/fuzz.sh" --smoke
fi
