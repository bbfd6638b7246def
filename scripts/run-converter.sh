#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (missing packages through scripts/setup.sh), configures and
# builds in build/, and starts the converter program build/bin/Trevacon.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target Trevacon vlUpdate

# Without a display there is nothing to show the windows on.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (DISPLAY is not set); start it from a desktop session, or set QT_QPA_PLATFORM." >&2
  exit 1
fi
exec build/bin/Trevacon
