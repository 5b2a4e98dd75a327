#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it; lists those files.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
while IFS= read -r f; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    status=1
  fi
done < <(git ls-files '*.cpp' '*.h' '*.cpp.in')
if [ "$status" -ne 0 ]; then
  echo "Run: clang-format -i on the files above (the style is .clang-format)."
else
  echo "All C++ files are formatted."
fi
exit "$status"
