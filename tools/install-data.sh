#!/usr/bin/env bash
# Installs the product's data folder of a build for real hosts: copies
# <build>/data/Wrenfield/Plinkette 2/ (the content archive "Plinkette 2.krvz" and "config.properties")
# into <root>/Wrenfield/Plinkette 2/, where <root> is $KRV_DATA_ROOT when set, else $XDG_DATA_HOME,
# else ~/.local/share. An existing "config.properties" and the user's presets are kept.
#
# Usage: bash tools/install-data.sh [build folder, default build/release]
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
source_folder="$build/data/Wrenfield/Plinkette 2"
if [ ! -f "$source_folder/Plinkette 2.krvz" ]; then
  echo "No data folder in $build: build the product first (cmake --build $build)" >&2
  exit 1
fi
if [ -n "${KRV_DATA_ROOT:-}" ]; then
  root=$KRV_DATA_ROOT
elif [ -n "${XDG_DATA_HOME:-}" ] && [ "${XDG_DATA_HOME:0:1}" = / ]; then
  root=$XDG_DATA_HOME
else
  root=$HOME/.local/share
fi
target="$root/Wrenfield/Plinkette 2"
mkdir -p "$target"
cp -f "$source_folder/Plinkette 2.krvz" "$target/Plinkette 2.krvz"
[ -e "$target/config.properties" ] || cp "$source_folder/config.properties" "$target/config.properties"
echo "Installed the product data into $target"
