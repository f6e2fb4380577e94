#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build
# runs the whole suite (unit, real Docker engine, real terminal), then the
# AddressSanitizer/UndefinedBehaviorSanitizer build runs the unit tests, then
# every fuzz target replays its corpus and fuzzes a little more.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Let compiler caches serve any checkout of the project, wherever it lies.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

cmake --preset default
cmake --build --preset default
ctest --preset default

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

bash scripts/fuzz.sh
