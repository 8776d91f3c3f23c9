#!/usr/bin/env bash
# The project's main job, run on a finished build folder.
set -euo pipefail
build=${1:-build/release}
# Until the render host lands: the smoke run of the test binaries.
ctest --test-dir "$build" -L smoke --output-on-failure
