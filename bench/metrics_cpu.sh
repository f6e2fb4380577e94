#!/usr/bin/env bash
# CPU of one `varo-node-activator -metrics FILE` run (what the package's
# timer starts every minute) against one `docker ps`, on a running node.
#
#   flock /tmp/varo-system.lock bench/metrics_cpu.sh [ROUNDS] [BUILD_DIR]
#
# As root. Brings the test engine up (tests/engine/engine.sh), installs the
# node with the program's automated install from the staged image archive and
# waits for it to settle. Then ROUNDS times (default 21), alternating, it runs
# the metrics run and `docker ps -a --format '{{.Names}}|{{.Status}}'`, each
# timed as user + system CPU of the process and its children (not dockerd's)
# and wall-clock. Prints the medians and their ratio; the goal is a few tens
# of milliseconds of CPU. The host is put back and the engine taken down at
# the end.
set -euo pipefail
. "$(dirname "$0")/running_node.sh"

ROUNDS=${1:-21}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
node_programs "$BUILD"

work=$(mktemp -d /tmp/varo-metrics-cpu-XXXXXX)
cleanup() {
  stop_running_node
  rm -rf "$work"
}
trap cleanup EXIT

start_running_node "$work"

# "wall cpu" in seconds (cpu: user + system of CMD and its children).
TIMEFORMAT='%3R %3U %3S'
measure() {
  { time "$@" >"$work/out" 2>/dev/null; } 2>"$work/raw" || true
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/raw"
}

# The figures must be of a running node read in full.
"$PROG" -metrics "$work/varo_node.prom"
grep -qx 'varo_node_up 1' "$work/varo_node.prom" || { cat "$work/varo_node.prom" >&2; echo "node not up" >&2; exit 1; }

: >"$work/metrics"
: >"$work/ps"
for ((i = 1; i <= ROUNDS; i++)); do
  if ((i % 2)); then
    measure "$PROG" -metrics "$work/varo_node.prom" >>"$work/metrics"
    measure docker ps -a --format '{{.Names}}|{{.Status}}' >>"$work/ps"
  else
    measure docker ps -a --format '{{.Names}}|{{.Status}}' >>"$work/ps"
    measure "$PROG" -metrics "$work/varo_node.prom" >>"$work/metrics"
  fi
done
m_wall=$(cut -d' ' -f1 "$work/metrics" | median)
m_cpu=$(cut -d' ' -f2 "$work/metrics" | median)
p_wall=$(cut -d' ' -f1 "$work/ps" | median)
p_cpu=$(cut -d' ' -f2 "$work/ps" | median)
echo "-metrics median: cpu ${m_cpu} s, wall ${m_wall} s"
echo "docker ps median: cpu ${p_cpu} s, wall ${p_wall} s"
awk -v m="$m_cpu" -v p="$p_cpu" 'BEGIN { printf "-metrics / docker ps: cpu %.1fx\n", m / (p > 0 ? p : 0.001) }'
