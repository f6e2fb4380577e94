#!/usr/bin/env bash
# Wall time of `varo-node-activator -check -json` on a running node.
#
#   flock /tmp/varo-host.lock bench/self_check.sh [RUNS] [BUILD_DIR]
#
# As root. Brings the test engine up (tests/engine/engine.sh), installs the
# node with the program's automated install from the staged image archive and
# waits for it to settle. Then RUNS times (default 21) it runs the whole
# check, timed from start to exit, and for comparison the one `docker info`
# the CLI would need to learn what the check reads from the engine's socket.
# Prints the medians and the slowest run (the goal: the whole check within
# 2 s). The host is put back and the engine taken down at the end.
set -euo pipefail
. "$(dirname "$0")/running_node.sh"

RUNS=${1:-21}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
node_programs "$BUILD"

work=$(mktemp -d /tmp/varo-self-check-XXXXXX)
cleanup() {
  stop_running_node
  rm -rf "$work"
}
trap cleanup EXIT

start_running_node "$work"

# The answer must be the running node's, or the figure means nothing.
"$PROG" -check -json >"$work/check.json" || true
grep -q '"id": "node.containers"' "$work/check.json" && grep -q 'none restarting' "$work/check.json" ||
  { cat "$work/check.json" >&2; echo "node not running" >&2; exit 1; }

for _ in 1 2 3; do wall "$PROG" -check -json >/dev/null; done  # warm caches
: >"$work/rows"
for _ in $(seq 1 "$RUNS"); do
  echo "$(wall "$PROG" -check -json) $(wall docker info --format '{{json .}}')" >>"$work/rows"
done

col() { cut -d ' ' -f "$1" "$work/rows" | median; }
slowest=$(cut -d ' ' -f 1 "$work/rows" | sort -n | tail -n 1)

compose=$(docker compose version 2>/dev/null | head -n 1 || true)
echo "load: $(cut -d ' ' -f 1-3 /proc/loadavg); $RUNS runs; compose: ${compose:-$(docker-compose --version 2>/dev/null)}"
awk -v c="$(col 1)" -v i="$(col 2)" -v s="$slowest" 'BEGIN {
  printf "docker info            %8.1f ms (median)\n", i / 1000
  printf "-check -json           %8.1f ms (median)\n", c / 1000
  printf "-check -json slowest   %8.1f ms (goal <= 2000 ms)\n", s / 1000
}'
