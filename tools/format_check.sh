#!/usr/bin/env bash
# Checks that the product code follows .clang-format (a dry run: nothing is
# changed). Lists every file that would change and fails if there is one.
#   tools/format_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- base src runtime gba host session codegen debug launcher platform tools demo bench |
  grep -E '\.(c|cc|cpp|h|hpp)$')
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" > /dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'format_check: not formatted (clang-format -i to mend):\n' >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format_check: ${#files[@]} files formatted"
