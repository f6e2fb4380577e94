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
STARTUP_WAIT=2
BENCH=install-overhead
. "$(dirname "$0")/install_bench.sh"

if docker compose version >/dev/null 2>&1; then COMPOSE=(docker compose); else COMPOSE=(docker-compose); fi

"$ENGINE" archive "$work/images.tar.gz" >/dev/null
printf '{"AuthMethod":"AUTO_PROVISION","MasterKeyFile":"%s","AutoStart":true}' "$work/key.bin" >"$work/install.json"

# Each timed step starts on a host without the node.
fresh_host() {
  "$ENGINE" reset >/dev/null
  sync
}

run_install() {
  install_staged "$work/images.tar.gz" varo-images.tar.gz install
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

echo "compose: ${COMPOSE[*]}; load before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
compare_rounds install run_install run_bare "$STARTUP_WAIT"
echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
