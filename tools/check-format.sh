#!/usr/bin/env bash
# The formatting of the C++ lines a change touches: `git clang-format --diff` against the merge
# base with main, so that new code follows .clang-format while the lines a change leaves alone keep
# their hand formatting (no reformatting commit is ever needed). On main itself (the merge base is
# the commit checked out) every line changed since the format rules landed (the last commit that
# added .clang-format) is checked, so that no commit after them escapes, however many land at
# once. git clang-format does not follow renames: a renamed file counts as new, all its lines.
#
# Usage: bash tools/check-format.sh [base]   (base defaults to main, else origin/main; exit status
# 1, with the wanted formatting as a diff, when a touched line differs)
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-}
if [ -z "$base" ]; then
  for candidate in main origin/main; do
    if git rev-parse --verify -q "$candidate^{commit}" >/dev/null; then
      base=$candidate
      break
    fi
  done
fi
if [ -z "$base" ]; then
  echo "check-format: no main branch to compare with; nothing checked"
  exit 0
fi

merge_base=$(git merge-base "$base" HEAD)
if [ "$merge_base" = "$(git rev-parse HEAD)" ]; then
  rules=$(git log -1 --diff-filter=A --format=%H -- .clang-format)
  if [ -z "$rules" ]; then
    echo "check-format: no commit adds .clang-format; nothing checked"
    exit 0
  fi
  if [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    echo "check-format: a shallow clone; only the lines since $(git rev-parse --short "$rules") are checked"
  fi
  merge_base=$rules
fi
# Compares the working tree (committed or not) with the merge base. The check and the command it
# advises take the same files: C++ sources only (the scripts and JSON files keep their own form),
# never the inputs kept in fuzz/regressions/, which stay byte for byte as found. The paths count
# from the top, so the advice works from any folder of the tree.
files=(':(top)*.cpp' ':(top)*.h' ':(top,exclude)fuzz/regressions')
out=$(git clang-format --diff "$merge_base" -- "${files[@]}" 2>&1)
case "$out" in
  "" | "no modified files to format" | "clang-format did not modify any files")
    echo "check-format: the changed lines since $(git rev-parse --short "$merge_base") follow .clang-format"
    ;;
  *)
    echo "$out"
    echo "check-format: the lines above differ from .clang-format (run: git clang-format $merge_base --$(printf " '%s'" "${files[@]}"))"
    exit 1
    ;;
esac
