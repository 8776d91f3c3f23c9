#!/usr/bin/env bash
# The include order: every folder includes only from its own layer and the layers below it.
#
#   framework <- content <- engine <- modules <- sampler <- script <- editor <- plugin <- hosts
#   framework <- plugin base <- editor
#   framework <- gui/view <- gui/style <- editor
#
# (content = sampler/fs, sampler/content, sampler/sample, sampler/download; sampler =
# sampler/multisample, sampler/engine, sampler/stream; plugin base = plugin/vst, plugin/description;
# editor = gui/editor, gui/widgets, gui/ioconfig.) tests/, bench/, fuzz/ and tools/ may include
# anything; nothing includes them. A source file in a folder no layer names fails the check too:
# a new folder gets its place here (and in the README's layout table and folder list) before it
# gets code.
#
# Usage: bash tools/check-includes.sh   (from anywhere; exit status 1 on a wrong include)
set -euo pipefail
cd "$(dirname "$0")/.."

# The layer of a path from the project root, into the variable layer: "any" for the folders that
# may include everything, empty for a path outside every layer. (A variable, not an echo: a
# subshell per include made the check take minutes.)
layer_of() {
  case "$1" in
    framework/*) layer=framework ;;
    sampler/fs/* | sampler/content/* | sampler/sample/* | sampler/download/*) layer=content ;;
    engine/*) layer=engine ;;
    modules/*) layer=modules ;;
    sampler/multisample/* | sampler/engine/* | sampler/stream/*) layer=sampler ;;
    script/*) layer=script ;;
    plugin/vst/* | plugin/description/*) layer=plugin-base ;;
    gui/view/*) layer=gui-view ;;
    gui/style/*) layer=gui-style ;;
    gui/editor/* | gui/widgets/* | gui/ioconfig/*) layer=editor ;;
    plugin/*) layer=plugin ;;
    hosts/*) layer=hosts ;;
    tests/* | bench/* | fuzz/* | tools/*) layer=any ;;
    *) layer="" ;;
  esac
}

# The layers each layer stands on directly; it may include them and whatever they stand on.
declare -A stands_on=(
  [framework]=""
  [content]="framework"
  [engine]="content"
  [modules]="engine"
  [sampler]="modules"
  [script]="sampler"
  [plugin-base]="framework"
  [gui-view]="framework"
  [gui-style]="gui-view"
  [editor]="script plugin-base gui-style"
  [plugin]="editor"
  [hosts]="plugin"
)

# Includes that break the order on purpose: "including file|included file|why". Keep it short;
# every entry is a debt, and a registration list that names concrete classes belongs in the
# highest layer it names rather than here.
exceptions=(
  "gui/ioconfig/IoConfigExchange.cpp|plugin/shell/MiniHostProtocol.h|the mini host's codes, constants only, kept in one header beside the shell's MiniHostAwareFx"
)

# below[L] = every layer under L, by walking stands_on.
declare -A below=()
collect() { # layer, accumulating into the named variable
  local l
  for l in ${stands_on[$1]}; do
    case " ${!2} " in *" $l "*) ;; *) printf -v "$2" '%s %s' "${!2}" "$l"; collect "$l" "$2" ;; esac
  done
}
for layer in "${!stands_on[@]}"; do
  acc=""
  collect "$layer" acc
  below[$layer]="$acc"
done

excepted() { # from, to
  local e
  for e in "${exceptions[@]+"${exceptions[@]}"}"; do
    [ "${e%%|*}" = "$1" ] || continue
    local rest=${e#*|}
    [ "${rest%%|*}" = "$2" ] && return 0
  done
  return 1
}

failures=0
fail() { echo "$1"; failures=$((failures + 1)); }

sources=()
while IFS= read -r -d '' file; do
  sources+=("${file#./}")
done < <(find . \( -path ./build -o -path './build-*' -o -path ./.git \) -prune -o \
           -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print0 | sort -z)

# Every file must sit in a layer; the files of the "any" folders need no further look.
checked=()
for file in "${sources[@]}"; do
  layer_of "$file"
  case $layer in
    any) ;;
    "") fail "$file: its folder is in no layer (give it one in tools/check-includes.sh and the README)" ;;
    *) checked+=("$file") ;;
  esac
done

# One grep finds every include of the checked files, quoted or in angle brackets ("file:line" per
# include); bash reads only those lines.
include_rx='^[[:space:]]*#[[:space:]]*include[[:space:]]*("[^"]+"|<[^>]+>)'
while IFS= read -r match; do
  [ -n "$match" ] || continue
  file=${match%%:*}
  line=${match#*:}
  [[ $line =~ $include_rx ]] || continue
  target=${BASH_REMATCH[1]}
  quoted=0
  [ "${target:0:1}" = '"' ] && quoted=1
  target=${target:1:${#target}-2}
  layer_of "$file"
  from=$layer
  # Includes are written from the project root; a quoted one written from the including file's
  # folder is read that way, so that "../" cannot slip past the check.
  dir=${file%/*}
  if [ $quoted = 1 ] && [ -e "$dir/$target" ] && [ ! -e "$target" ]; then
    target=$(realpath -m --relative-to=. "$dir/$target")
  fi
  # Only the project's own paths have a layer: a file of the tree, or a path under one of its top
  # folders. The rest (the standard library, POCO, Xlib, the generated duktape.h) is not ours.
  if [ ! -e "$target" ] && ! { [[ $target == */* ]] && [ -d "${target%%/*}" ]; }; then
    continue
  fi
  layer_of "$target"
  to=$layer
  if [ "$to" = "$from" ]; then
    continue
  fi
  if [ -n "$to" ]; then
    case " ${below[$from]} " in *" $to "*) continue ;; esac
  fi
  excepted "$file" "$target" && continue
  case $to in
    any) to="a folder nothing includes" ;;
    "") to="outside every layer" ;;
  esac
  fail "$file ($from) includes $target ($to)"
done < <(if [ ${#checked[@]} -gt 0 ]; then
           printf '%s\0' "${checked[@]}" | xargs -0 grep -HE "$include_rx" || true
         fi)

if [ "$failures" -gt 0 ]; then
  echo "include order: $failures wrong include(s); see the layers at the top of tools/check-includes.sh"
  exit 1
fi
echo "include order: every include points downward"
