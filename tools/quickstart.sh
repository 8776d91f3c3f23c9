#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: install what is needed, build, run the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_BENCH=ON
cmake --build build/release -j"$(nproc)"

# The main job.
bash tools/main-job.sh build/release
