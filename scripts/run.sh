#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it with the given
# arguments (as root, like the program requires).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >&2
cmake --build --preset default --target varo-node-activator >&2
exec ./build/varo-node-activator "$@"
