#!/usr/bin/env bash
# Wall time of `varo-node-activator -status -json` against the bare `docker ps`
# listing of the same containers, on a running node.
#
#   flock /tmp/varo-host.lock bench/status_read.sh [PAIRS] [BUILD_DIR]
#
# As root. Brings the test engine up (tests/engine/engine.sh), installs the
# node with the program's automated install from the staged image archive and
# waits for it to settle. Then PAIRS times (default 31) it runs, back to back
# and in alternating order, the program's whole process and the docker CLI's
# `docker ps -a --format '{{.Names}}|{{.Status}}'`, each timed from start to
# exit. Prints the median of each, the median of the per-pair ratios
# (status / docker ps; the goal is 0.5 or less) and, for comparison, the same
# status read through the CLI fallback (DOCKER_CONTEXT naming a context of
# the same engine, which the program does not read through the socket).
# The host is put back and the engine taken down at the end.
set -euo pipefail
. "$(dirname "$0")/running_node.sh"

PAIRS=${1:-31}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
node_programs "$BUILD"

work=$(mktemp -d /tmp/varo-status-read-XXXXXX)
cleanup() {
  stop_running_node
  rm -rf "$work"
}
trap cleanup EXIT

start_running_node "$work"

# A client context naming the same engine: the program's socket read does not
# follow contexts, so it asks the CLI.
export DOCKER_CONFIG=$work/docker-config
mkdir -p "$DOCKER_CONFIG"
docker context create varo-bench --docker host=unix:///var/run/docker.sock >/dev/null 2>&1
cli_env=(env DOCKER_CONTEXT=varo-bench)

# The answer must be a running node read in full, or the figure means nothing.
for how in "" "${cli_env[*]}"; do
  $how "$PROG" -status -json >"$work/status.json" ||
    { cat "$work/status.json" >&2; echo "node not running (${how:-socket})" >&2; exit 1; }
done

ps_cmd=(docker ps -a --format '{{.Names}}|{{.Status}}')
for _ in 1 2 3; do wall "${ps_cmd[@]}" >/dev/null; wall "$PROG" -status -json >/dev/null; done  # warm caches

: >"$work/rows"
for i in $(seq 1 "$PAIRS"); do
  if ((i % 2)); then
    s=$(wall "$PROG" -status -json)
    p=$(wall "${ps_cmd[@]}")
  else
    p=$(wall "${ps_cmd[@]}")
    s=$(wall "$PROG" -status -json)
  fi
  c=$(wall "${cli_env[@]}" "$PROG" -status -json)
  echo "$s $p $c" >>"$work/rows"
done

col() { cut -d ' ' -f "$1" "$work/rows" | median; }
ratio=$(awk '{ printf "%.4f\n", $1 / $2 }' "$work/rows" | median)
cli_ratio=$(awk '{ printf "%.4f\n", $3 / $2 }' "$work/rows" | median)

echo "load: $(cut -d ' ' -f 1-3 /proc/loadavg); $PAIRS pairs; docker: $(command -v docker)"
awk -v s="$(col 1)" -v p="$(col 2)" -v c="$(col 3)" 'BEGIN {
  printf "docker ps              %8.1f ms (median)\n", p / 1000
  printf "-status -json          %8.1f ms (median)\n", s / 1000
  printf "-status -json via CLI  %8.1f ms (median)\n", c / 1000
}'
printf 'status / docker ps: %.2f (median of pair ratios; goal <= 0.50)\n' "$ratio"
printf 'status via CLI fallback / docker ps: %.2f\n' "$cli_ratio"
