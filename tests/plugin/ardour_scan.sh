#!/usr/bin/env bash
# Scans the product library with Ardour's headless VST 2 scanner and checks what a real host
# sees: an instrument with no audio inputs, two outputs, a MIDI input, the product's name and,
# when given, its vendor (and, with an id, its unique id as Ardour records it). With --alone the
# library is scanned as a copy in a folder of its own, over an empty data root: installed without
# its archive, it must still be the product. With --editor the library must have an editor (the
# product's flag, which Ardour keeps for the plug-in). Exits 77 (CTest's "skipped") where Ardour is
# not installed.
#   ardour_scan.sh [--alone] [--editor] LIBRARY NAME [VENDOR [ID]]
set -euo pipefail
alone=0
editor=0
while [ "${1:-}" = "--alone" ] || [ "${1:-}" = "--editor" ]; do
  [ "$1" = "--alone" ] && alone=1
  [ "$1" = "--editor" ] && editor=1
  shift
done
lib="$1"
name="$2"
vendor="${3:-}"
id="${4:-}"

scanner=""
for candidate in /usr/lib/ardour*/ardour-vst-scanner /usr/lib/*/ardour*/ardour-vst-scanner; do
  if [ -x "$candidate" ]; then
    scanner="$candidate"
    break
  fi
done
if [ -z "$scanner" ]; then
  echo "skipped: ardour-vst-scanner is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $alone -eq 1 ]; then
  mkdir -p "$work/plugins" "$work/data"
  cp "$lib" "$work/plugins/"
  lib="$work/plugins/$(basename "$lib")"
  export KRV_DATA_ROOT="$work/data"
fi
# The scanner writes its cache below the user's folders: keep it in a scratch folder.
if ! output=$(HOME="$work" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
    LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    timeout 120 "$scanner" -v -f "$lib" 2>&1); then
  echo "$output"
  echo "FAIL: $scanner could not scan $lib"
  exit 1
fi
echo "$output"

info=$( (find "$work/cache" -name '*.v2i' -exec cat {} + 2>/dev/null; echo "$output") |
  grep -o '<VST2Info [^>]*>' | head -n 1 || true)
if [ -z "$info" ]; then
  echo "FAIL: the scanner found no plug-in in $lib"
  exit 1
fi
status=0
expect() {
  if ! grep -q " $1=\"$2\"" <<<"$info"; then
    echo "FAIL: expected $1=\"$2\""
    status=1
  fi
}
expect name "$name"
[ -n "$vendor" ] && expect creator "$vendor"
expect is_instrument 1
expect category Instrument
expect n_inputs 0
expect n_outputs 2
expect n_midi_inputs 1
[ -n "$id" ] && expect id "$id"
[ $editor -eq 1 ] && expect has_editor 1
[ $status -eq 0 ] && echo "ok: Ardour sees $name as an instrument"
exit $status
