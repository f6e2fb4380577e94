#!/usr/bin/env bash
# The tree follows the house style (.clang-format): clang-format would change
# nothing in any C++ file. Prints what it would change and fails then.
set -euo pipefail
cd "$(dirname "$0")/.."
format="${1:-clang-format-14}"
git ls-files -z '*.cpp' '*.h' | xargs -0 "$format" --dry-run --Werror
