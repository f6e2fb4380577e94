#!/usr/bin/env bash
# What an install from a signed kit costs on top of loading the same images.
#
#   flock /tmp/varo-system.lock bench/kit_install.sh [ROUNDS] [BUILD_DIR]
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
# program's and its children's, not dockerd's). Prints every round and the
# medians; the host is put back and the engine taken down at the end.
set -euo pipefail

ROUNDS=${1:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
PROG=$BUILD/varo-node-activator
CREDTOOL=$BUILD/varo-credtool
ENGINE=$HERE/tests/engine/engine.sh
ROOT=/opt/Morvel/nodekeeper
KEY=$HERE/tests/kit/keys/development_kit_signing_key.pem
for f in "$PROG" "$CREDTOOL"; do
  [ -x "$f" ] || { echo "missing $f (build varo-node-activator and varo-credtool)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/varo-kit-install-XXXXXX)
cleanup() {
  "$ENGINE" down >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$ENGINE" up >/dev/null
"$ENGINE" archive "$work/stub.tar.gz" >/dev/null
gunzip -c "$work/stub.tar.gz" | docker load >/dev/null
"$PROG" -make-kit "$work/kit.tar" -sign-key "$KEY" >/dev/null
tar -xOf "$work/kit.tar" images.tar.gz >"$work/images.tar.gz"
mapfile -t IMAGES < <(tar -xOf "$work/kit.tar" manifest.json |
  python3 -c 'import json, sys; [print(i["name"]) for i in json.load(sys.stdin)["images"]]')
"$CREDTOOL" masterkey --out "$work/key.bin" --cert "$(printf 'bench device certificate' | base64)" \
  --endpoint https://127.0.0.1:9/
printf '{"AuthMethod":"AUTO_PROVISION","MasterKeyFile":"%s","AutoStart":false}' "$work/key.bin" >"$work/install.json"

# timed FILE CMD...: runs CMD, writing "wall cpu" seconds to FILE.
timed() {
  local out=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$out.raw" "$@"
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$out.raw" >"$out"
}

# Each timed step starts on a host without the node and without its images.
fresh_host() {
  "$ENGINE" reset >/dev/null
  docker rmi -f "${IMAGES[@]}" >/dev/null 2>&1 || true
  sync
}

run_kit() {
  fresh_host
  mkdir -p "$ROOT"
  cp "$work/kit.tar" "$ROOT/varo-kit.tar"
  sync
  timed "$work/kit.time" "$PROG" -install-config "$work/install.json" >"$work/kit.out" 2>&1 ||
    { cat "$work/kit.out" >&2; echo "install from the kit failed" >&2; exit 1; }
  cat "$work/kit.time"
}

run_bare() {
  fresh_host
  timed "$work/bare.time" bash -c 'gunzip -c "$1" | docker load >/dev/null' bare "$work/images.tar.gz"
  cat "$work/bare.time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "kit: $(stat -c %s "$work/kit.tar") bytes, images.tar.gz $(stat -c %s "$work/images.tar.gz") bytes," \
  "${#IMAGES[@]} images; load before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf '%-6s %9s %9s %9s   %9s %9s %9s\n' round kit bare overhead "cpu kit" "cpu bare" "cpu over"
: >"$work/rows"
for r in $(seq 1 "$ROUNDS"); do
  read -r kit kit_cpu < <(run_kit)
  read -r bare bare_cpu < <(run_bare)
  [ -n "$kit" ] && [ -n "$bare" ] || { echo "round $r failed" >&2; exit 1; }
  over=$(awk -v i="$kit" -v b="$bare" 'BEGIN { printf "%.3f", i - b }')
  cpu_over=$(awk -v i="$kit_cpu" -v b="$bare_cpu" 'BEGIN { printf "%.3f", i - b }')
  printf '%-6s %8ss %8ss %8ss   %8ss %8ss %8ss\n' "$r" "$kit" "$bare" "$over" "$kit_cpu" "$bare_cpu" "$cpu_over"
  echo "$kit $bare $over $kit_cpu $bare_cpu $cpu_over" >>"$work/rows"
done
col() { cut -d ' ' -f "$1" "$work/rows" | median; }
printf '%-6s %8ss %8ss %8ss   %8ss %8ss %8ss\n' median "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" "$(col 5)" "$(col 6)"
echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
