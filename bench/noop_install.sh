#!/usr/bin/env bash
# What a repeated automated install costs on a running node: the decision
# that nothing needs doing (files compared, the images and the containers
# asked of Docker), no container restarted.
#
#   flock /tmp/varo-host.lock bench/noop_install.sh [ROUNDS] [BUILD_DIR]
#
# As root. Brings the test engine up (tests/engine/engine.sh), installs the
# stub node once from a staged archive, then times ROUNDS (default 15) runs of
# varo-node-activator -install-config F -json on it, wall-clock and CPU
# (user + system of the program and its children, not dockerd's), and the
# same for -dry-run and, as the yardstick, for one bare
# `docker ps -a --format '{{.Names}}|{{.Status}}'`. Prints every run, the
# medians and the ratio of each median to docker ps's; the host is put back
# and the engine taken down at the end.
set -euo pipefail

ROUNDS=${1:-15}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
BENCH=noop-install
. "$(dirname "$0")/install_bench.sh"

mkdir -p "$ROOT"
"$ENGINE" archive "$ROOT/varo-images.tar.gz" >/dev/null
printf '{"AuthMethod":"AUTO_PROVISION","MasterKeyFile":"%s","AutoStart":true}' "$work/key.bin" >"$work/install.json"
"$PROG" -install-config "$work/install.json" >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs CMD with its output in $work/out; "wall cpu" (seconds, to the
# millisecond; cpu is user + system of CMD and its children) in $work/raw.
TIMEFORMAT='%3R %3U %3S'
measure() {
  { time "$@" >"$work/out" 2>/dev/null; } 2>"$work/raw"
}

for mode in docker-ps install dry-run; do
  : >"$work/$mode"
  for ((i = 1; i <= ROUNDS; i++)); do
    if [ "$mode" = docker-ps ]; then
      measure docker ps -a --format '{{.Names}}|{{.Status}}' || true
      grep -q '^nodekeeper|Up' "$work/out" || { echo "the node is not running" >&2; exit 1; }
    else
      extra=()
      [ "$mode" = dry-run ] && extra=(-dry-run)
      measure "$PROG" -install-config "$work/install.json" -json "${extra[@]}" || true
      grep -q '"changed": false' "$work/out" || { echo "run $i of $mode changed something" >&2; exit 1; }
    fi
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/raw" | tee -a "$work/$mode" | sed "s/^/$mode run $i: wall cpu /"
  done
  echo "$mode median: wall $(cut -d' ' -f1 "$work/$mode" | median) s, cpu $(cut -d' ' -f2 "$work/$mode" | median) s"
done
ps_wall=$(cut -d' ' -f1 "$work/docker-ps" | median)
ps_cpu=$(cut -d' ' -f2 "$work/docker-ps" | median)
for mode in install dry-run; do
  awk -v w="$(cut -d' ' -f1 "$work/$mode" | median)" -v c="$(cut -d' ' -f2 "$work/$mode" | median)" \
    -v pw="$ps_wall" -v pc="$ps_cpu" -v m="$mode" \
    'BEGIN { printf "%s / docker ps: wall %.1fx, cpu %.1fx\n", m, w / (pw > 0 ? pw : 0.001), c / (pc > 0 ? pc : 0.001) }'
done
