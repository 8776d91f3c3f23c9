#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and runs with.
# Idempotent and quiet; uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake g++ make ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpoco-dev duktape-dev
  libcairo2-dev libx11-dev libfontconfig1-dev libfreetype-dev fonts-dejavu-core
  libsndfile1-dev libsmf-dev
  clang libclang-rt-14-dev lld clang-format
  locales-all
  xvfb xauth libxtst-dev
)
# Extra packages callers may ask for (CI: real hosts and third-party plug-ins).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
