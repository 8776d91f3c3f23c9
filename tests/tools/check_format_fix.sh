#!/usr/bin/env bash
# The fix tools/check-format.sh prints runs as printed and formats what the check found, in each
# state a change can be in: edits not staged with a new file beside them, a file staged and edited
# again, and commits of a branch on a clean tree. Each case runs in a scratch repository holding the
# check and the tree's .clang-format. Exit 77 (skipped) without git clang-format.
set -euo pipefail
root="$1"
if ! command -v git-clang-format >/dev/null || ! command -v clang-format >/dev/null; then
  echo "git clang-format is not installed"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t
export GIT_CONFIG_NOSYSTEM=1 HOME="$scratch"

formatted='int f(int a)
{
    return a;
}'
ugly='int   g( int b ){return b+1;}'

# A repository on branch topic, one commit after main's, and the check.
fresh() {
  local dir="$scratch/$1"
  mkdir -p "$dir/tools" "$dir/src"
  cp "$root/.clang-format" "$dir/"
  cp "$root/tools/check-format.sh" "$dir/tools/"
  printf '%s\n' "$formatted" >"$dir/src/a.cpp"
  git -C "$dir" init -q -b main
  git -C "$dir" add -A
  git -C "$dir" commit -qm base
  git -C "$dir" checkout -qb topic
  echo "$dir"
}

# Runs the check (expected to fail), then its printed fix, then the check again (expected to pass
# with the same arguments).
fix_as_printed() {
  local dir=$1
  shift
  local out
  if out=$(cd "$dir" && bash tools/check-format.sh "$@" 2>&1); then
    echo "FAIL ($dir): the check passed an unformatted change"
    echo "$out"
    exit 1
  fi
  local command
  command=$(printf '%s\n' "$out" | sed -n 's/^check-format: the lines above differ from .clang-format (run: \(.*\))$/\1/p')
  if [ -z "$command" ]; then
    echo "FAIL ($dir): no command printed"
    echo "$out"
    exit 1
  fi
  echo "$(basename "$dir"): $command"
  if ! (cd "$dir" && eval "$command"); then
    echo "FAIL ($dir): the printed command did not run"
    exit 1
  fi
  if ! (cd "$dir" && bash tools/check-format.sh "$@"); then
    echo "FAIL ($dir): the change is still unformatted after the printed command"
    exit 1
  fi
  if grep -rqF "$ugly" "$dir/src"; then
    echo "FAIL ($dir): a changed line kept its form"
    exit 1
  fi
}

# Edits not staged, and a new file.
dir=$(fresh unstaged)
printf '%s\n%s\n' "$formatted" "$ugly" >"$dir/src/a.cpp"
printf '%s\n' "$ugly" >"$dir/src/new.cpp"
fix_as_printed "$dir"

# A file staged, then edited again: its index and working tree differ.
dir=$(fresh staged-then-edited)
printf '%s\n%s\n' "$formatted" "$ugly" >"$dir/src/a.cpp"
git -C "$dir" add src/a.cpp
printf '%s\n%s\n%s\n' "$formatted" "$ugly" "${ugly//g(/h(}" >"$dir/src/a.cpp"
fix_as_printed "$dir"

# Commits on a clean tree, checked against main.
dir=$(fresh committed)
printf '%s\n%s\n' "$formatted" "$ugly" >"$dir/src/a.cpp"
git -C "$dir" commit -qam change
fix_as_printed "$dir" main

echo ok
