#!/usr/bin/env bash
# Fails when a C or C++ file of ours differs from what the committed
# .clang-format makes of it, and names the files. `--fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is missing: run bash scripts/setup.sh" >&2
  exit 1
fi

# Our sources: every C and C++ file below the project's own folders (the
# build folders and the npm packages lie outside them). No git needed: an
# exported tree is checked the same way.
mapfile -d '' files < <(find framework src modules tools tests bench testing assets \
  -path assets/fonts/node_modules -prune -o \
  -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)
if ((${#files[@]} == 0)); then
  echo "No C or C++ files found below $(pwd)" >&2
  exit 1
fi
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
