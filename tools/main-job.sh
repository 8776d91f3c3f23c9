#!/usr/bin/env bash
# The project's main job, run on a finished build folder: render the demo phrase through the product
# library into <build>/demo.wav; until that library is built, the smoke run of the test binaries.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/release}" && pwd)

plugin="$build/plugin/Plinkette2.so"
minihost="$build/hosts/minihost/minihost"
if [ -f "$plugin" ] && [ -x "$minihost" ]; then
  # The product reads its archive from the build's own data folder, never from the user's.
  KRV_DATA_ROOT="$build/data" "$minihost" render "$plugin" "$build/demo.wav" --notes "$root/content/demo/demo-notes.txt"
  echo "Demo phrase rendered through $(basename "$plugin"): $build/demo.wav"
else
  echo "No product library at $plugin yet: running the smoke tests instead."
  ctest --test-dir "$build" -L smoke --output-on-failure
fi
