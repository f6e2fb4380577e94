#!/usr/bin/env bash
# What the automated install costs on top of the Docker work it drives.
#
#   flock /tmp/varo-host.lock bench/install_overhead.sh [ROUNDS] [BUILD_DIR]
#
# As root. Brings the test engine up (tests/engine/engine.sh) and stages the
# stub images as a gzipped archive once. Each round (default 5) then times,
# one after the other on the same host:
#
#   install  varo-node-activator -install-config F, with the archive staged
#            beside the install root and "AutoStart": true (preflight,
#            layout, credential, device files, payload, docker load, Compose
#            up, the prescribed start-up wait, verification, records);
#   bare     the Docker work alone: gunzip -c ARCHIVE | docker load, then
#            Compose up -d on the Compose file that install wrote, in the
#            same place.
#
# The node is removed and the host put back (engine.sh reset) before each
# step, so every install is a first install. Overhead = install - bare - the
# start-up wait the install must keep (2 s), in wall-clock time; beside it
# the CPU time (user + system, the program's and its children's, not
# dockerd's) of install minus bare, which a busy host disturbs less. Prints
# every round and the medians; the host is put back and the engine taken
# down at the end.
set -euo pipefail

ROUNDS=${1:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
PROG=$BUILD/varo-node-activator
CREDTOOL=$BUILD/varo-credtool
ENGINE=$HERE/tests/engine/engine.sh
ROOT=/opt/Morvel/nodekeeper
STARTUP_WAIT=2
for f in "$PROG" "$CREDTOOL"; do
  [ -x "$f" ] || { echo "missing $f (build varo-node-activator and varo-credtool)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/varo-install-overhead-XXXXXX)
cleanup() {
  "$ENGINE" down >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if docker compose version >/dev/null 2>&1; then COMPOSE=(docker compose); else COMPOSE=(docker-compose); fi

"$ENGINE" up >/dev/null
"$ENGINE" archive "$work/images.tar.gz" >/dev/null
"$CREDTOOL" masterkey --out "$work/key.bin" --cert "$(printf 'bench device certificate' | base64)" \
  --endpoint https://127.0.0.1:9/
printf '{"AuthMethod":"AUTO_PROVISION","MasterKeyFile":"%s","AutoStart":true}' "$work/key.bin" >"$work/install.json"

# timed FILE CMD...: runs CMD, writing "wall cpu" seconds to FILE.
timed() {
  local out=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$out.raw" "$@"
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$out.raw" >"$out"
}

# Each timed step starts on a host without the node.
fresh_host() {
  "$ENGINE" reset >/dev/null
  sync
}

run_install() {
  fresh_host
  mkdir -p "$ROOT"
  cp "$work/images.tar.gz" "$ROOT/varo-images.tar.gz"
  sync
  timed "$work/install.time" "$PROG" -install-config "$work/install.json" >"$work/install.out" 2>&1 ||
    { cat "$work/install.out" >&2; echo "install failed" >&2; exit 1; }
  # The Compose file and its .env, for the bare run of the same work.
  [ -f "$work/docker-compose.yml" ] || cp "$ROOT/docker-compose.yml" "$ROOT/.env" "$work/"
  cat "$work/install.time"
}

run_bare() {
  fresh_host
  mkdir -p "$ROOT"
  cp "$work/docker-compose.yml" "$work/.env" "$ROOT/"
  sync
  timed "$work/bare.time" bash -c 'gunzip -c "$1" | docker load >/dev/null && shift && "$@" up -d >/dev/null 2>&1' \
    bare "$work/images.tar.gz" "${COMPOSE[@]}" -f "$ROOT/docker-compose.yml"
  "${COMPOSE[@]}" -f "$ROOT/docker-compose.yml" down >/dev/null 2>&1 || true
  cat "$work/bare.time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "compose: ${COMPOSE[*]}; load before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf '%-6s %9s %9s %9s   %9s %9s %9s\n' round install bare overhead "cpu inst" "cpu bare" "cpu over"
: >"$work/rows"
for r in $(seq 1 "$ROUNDS"); do
  read -r inst inst_cpu < <(run_install)
  read -r bare bare_cpu < <(run_bare)
  [ -n "$inst" ] && [ -n "$bare" ] || { echo "round $r failed" >&2; exit 1; }
  over=$(awk -v i="$inst" -v b="$bare" -v w="$STARTUP_WAIT" 'BEGIN { printf "%.3f", i - b - w }')
  cpu_over=$(awk -v i="$inst_cpu" -v b="$bare_cpu" 'BEGIN { printf "%.3f", i - b }')
  printf '%-6s %8ss %8ss %8ss   %8ss %8ss %8ss\n' "$r" "$inst" "$bare" "$over" "$inst_cpu" "$bare_cpu" "$cpu_over"
  echo "$inst $bare $over $inst_cpu $bare_cpu $cpu_over" >>"$work/rows"
done
col() { cut -d ' ' -f "$1" "$work/rows" | median; }
printf '%-6s %8ss %8ss %8ss   %8ss %8ss %8ss\n' median "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" "$(col 5)" "$(col 6)"
echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
