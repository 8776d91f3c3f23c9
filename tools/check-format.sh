#!/usr/bin/env bash
# The formatting of the C++ lines a change touches, with `git clang-format --diff`, so that new code
# follows .clang-format while the lines a change leaves alone keep their hand formatting (no
# reformatting commit is ever needed). Which change:
# - a tree with C++ changes not yet committed (new files included): those changes, against the last
#   commit. A newcomer's change is checked in seconds, whatever the branch holds besides;
# - a clean tree: every line since the merge base with main; on main itself (a fresh clone, CI)
#   every line changed since the format rules landed (the last commit that added .clang-format),
#   so that no commit after them escapes, however many land at once;
# - a base given on the command line: every line since the merge base with it.
# Lines between `// clang-format off` and `// clang-format on` (hand-aligned tables) are never
# asked to change. git clang-format does not follow renames: a renamed file counts as new.
#
# Usage: bash tools/check-format.sh [base]   (exit status 1, with the wanted formatting as a diff,
# when a touched line differs)
set -euo pipefail
cd "$(dirname "$0")/.."

# The C++ sources only (the scripts and JSON files keep their own form), never the inputs kept in
# fuzz/regressions/, which stay byte for byte as found. The paths count from the top, so the
# advice works from any folder of the tree.
files=(':(top)*.cpp' ':(top)*.h' ':(top,exclude)fuzz/regressions')

base=${1:-}
untracked=()
if [ -z "$base" ]; then
  mapfile -t untracked < <(git ls-files --others --exclude-standard -- "${files[@]}")
  if [ ${#untracked[@]} -gt 0 ] || ! git diff --quiet HEAD -- "${files[@]}"; then
    merge_base=$(git rev-parse HEAD)
    echo "check-format: the C++ changes not yet committed (against $(git rev-parse --short HEAD)); commit them, or pass a base, to check the whole branch"
  fi
fi
if [ -z "${merge_base:-}" ]; then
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
fi

# New files join the comparison as files to be added, in a copy of the index: the tree's own index
# is left as it was.
if [ ${#untracked[@]} -gt 0 ]; then
  index=$(mktemp)
  trap 'rm -f "$index"' EXIT
  cp "$(git rev-parse --git-path index)" "$index"
  GIT_INDEX_FILE=$index git add --intent-to-add -- "${untracked[@]}"
  export GIT_INDEX_FILE=$index
fi

# Compares the working tree (committed or not) with the base.
out=$(git clang-format --diff "$merge_base" -- "${files[@]}" 2>&1)
case "$out" in
  "" | "no modified files to format" | "clang-format did not modify any files")
    echo "check-format: the changed lines since $(git rev-parse --short "$merge_base") follow .clang-format"
    ;;
  *)
    echo "$out"
    # The fix runs as printed on a tree whose changes are not staged: --force lets git clang-format
    # rewrite files with unstaged changes (it still touches only the changed lines), and new files
    # are first marked as to be added so that it sees them.
    added=""
    [ ${#untracked[@]} -gt 0 ] && added="git add --intent-to-add$(printf " '%s'" "${untracked[@]}") && "
    echo "check-format: the lines above differ from .clang-format (run: ${added}git clang-format --force $merge_base --$(printf " '%s'" "${files[@]}"))"
    exit 1
    ;;
esac
