#!/usr/bin/env bash
# What an install from a signed kit costs on top of loading the same images.
#
#   flock /tmp/varo-system.lock [env PAD_MB=N] bench/kit_install.sh [ROUNDS] [BUILD_DIR]
#
# As root. Brings the test engine up (tests/engine/engine.sh), makes one
# signed kit of the stub images with -make-kit (the development key, which a
# default build trusts) and takes its images.tar.gz out once. Each round
# (default 5) then times, one after the other on the same host and each
# with the node's images removed first:
#
#   kit   varo-node-activator -install-config F with the kit staged as
#         <root>/varo-kit.tar and "AutoStart": false (preflight, the kit's
#         verification, its images streamed out of it, hashed again, through
#         gunzip into docker load, the IDs compared, then layout,
#         credential, device files, payload, records);
#   bare  gunzip -c IMAGES | docker load of the same images archive.
#
# Overhead = kit - bare, in wall-clock and in CPU time (user + system, the
# program's and its children's, not dockerd's). PAD_MB adds a layer of N MiB
# to the node keeper's stub image first, so the part that grows with the
# kit's size shows. Prints every round and the
# medians; the host is put back and the engine taken down at the end.
set -euo pipefail

ROUNDS=${1:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
KEY=$HERE/tests/kit/keys/development_kit_signing_key.pem
BENCH=kit-install
. "$(dirname "$0")/install_bench.sh"

"$ENGINE" archive "$work/stub.tar.gz" >/dev/null
gunzip -c "$work/stub.tar.gz" | docker load >/dev/null
# PAD_MB: the node keeper's image made larger by a layer of that many MiB
# of random bytes, so the part of the cost that grows with the kit shows.
if [ "${PAD_MB:-0}" -gt 0 ]; then
  keeper=$(docker images --format '{{.Repository}}:{{.Tag}}' | grep '/nodekeeper:' | head -n 1)
  head -c "$((PAD_MB * 1024 * 1024))" /dev/urandom >"$work/pad.bin"
  # Committed from a container rather than built: no build cache is left.
  pad=$(docker create "$keeper")
  docker cp "$work/pad.bin" "$pad:/pad.bin"
  docker commit "$pad" "$keeper" >/dev/null
  docker rm "$pad" >/dev/null
  rm -f "$work/pad.bin"
fi
"$PROG" -make-kit "$work/kit.tar" -sign-key "$KEY" >/dev/null
tar -xOf "$work/kit.tar" images.tar.gz >"$work/images.tar.gz"
mapfile -t IMAGES < <(tar -xOf "$work/kit.tar" manifest.json |
  python3 -c 'import json, sys; [print(i["name"]) for i in json.load(sys.stdin)["images"]]')
printf '{"AuthMethod":"AUTO_PROVISION","MasterKeyFile":"%s","AutoStart":false}' "$work/key.bin" >"$work/install.json"

# Each timed step starts on a host without the node and without its images.
fresh_host() {
  "$ENGINE" reset >/dev/null
  docker rmi -f "${IMAGES[@]}" >/dev/null 2>&1 || true
  sync
}

run_kit() {
  install_staged "$work/kit.tar" varo-kit.tar kit
  cat "$work/kit.time"
}

run_bare() {
  fresh_host
  timed "$work/bare.time" bash -c 'gunzip -c "$1" | docker load >/dev/null' bare "$work/images.tar.gz"
  cat "$work/bare.time"
}

echo "kit: $(stat -c %s "$work/kit.tar") bytes, images.tar.gz $(stat -c %s "$work/images.tar.gz") bytes," \
  "${#IMAGES[@]} images; load before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
compare_rounds kit run_kit run_bare 0
echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
