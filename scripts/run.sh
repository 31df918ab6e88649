#!/usr/bin/env bash
# Installs what is missing, builds Release and starts Climora from the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$here/build" Release
exec "$here/build/Climora"
