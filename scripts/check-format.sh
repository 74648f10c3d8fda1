#!/usr/bin/env bash
# Fails when a C or C++ file of ours differs from what the committed
# .clang-format makes of it, and names the files. `--fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is missing: run bash scripts/setup.sh" >&2
  exit 1
fi

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P 8 clang-format -i
  exit 0
fi

mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P 8 sh -c 'clang-format --dry-run --Werror "$0" >/dev/null 2>&1 || echo "$0"')
if ((${#bad[@]})); then
  echo "These files are not formatted with .clang-format (bash scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "Formatting: ${#files[@]} files as .clang-format says"
