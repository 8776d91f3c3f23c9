#!/usr/bin/env bash
# The product library exports exactly its ten entry points: the three of VST 2, main being the
# same function as VSTPluginMain, and the seven ACF entry points of AAX hosts.
set -euo pipefail
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort | tr '\n' ' ')
echo "exported: $symbols"
expected="ACFCanUnloadNow ACFGetClassFactory ACFGetSDKVersion ACFRegisterComponent ACFRegisterPlugin ACFShutdown ACFStartup MAIN VSTPluginMain main "
if [ "$symbols" != "$expected" ]; then
  echo "FAIL: expected exactly $expected"
  exit 1
fi
address() { nm -D --defined-only "$lib" | awk -v s="$1" '$NF == s {print $1}'; }
if [ "$(address main)" != "$(address VSTPluginMain)" ]; then
  echo "FAIL: main is not VSTPluginMain"
  exit 1
fi
echo "ok"
