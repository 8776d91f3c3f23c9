#!/usr/bin/env bash
# The product library exports exactly its three VST 2 entry points, main being the same
# function as VSTPluginMain.
set -euo pipefail
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort | tr '\n' ' ')
echo "exported: $symbols"
if [ "$symbols" != "MAIN VSTPluginMain main " ]; then
  echo "FAIL: expected exactly MAIN, VSTPluginMain and main"
  exit 1
fi
address() { nm -D --defined-only "$lib" | awk -v s="$1" '$NF == s {print $1}'; }
if [ "$(address main)" != "$(address VSTPluginMain)" ]; then
  echo "FAIL: main is not VSTPluginMain"
  exit 1
fi
echo "ok"
