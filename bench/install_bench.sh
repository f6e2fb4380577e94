# The common start of the install benchmarks, sourced by them after they set
# BUILD (the build directory) and BENCH (a name for the scratch directory):
# the programs (PROG, CREDTOOL), the test engine script (ENGINE), the
# default install root (ROOT), a scratch directory $work holding a master key
# (key.bin) that goes, with the engine taken down, when the script exits, and
# `timed`. The engine is up once this returns.
PROG=$BUILD/varo-node-activator
CREDTOOL=$BUILD/varo-credtool
ENGINE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/engine/engine.sh
ROOT=/opt/Morvel/nodekeeper
for f in "$PROG" "$CREDTOOL"; do
  [ -x "$f" ] || { echo "missing $f (build varo-node-activator and varo-credtool)" >&2; exit 1; }
done

work=$(mktemp -d "/tmp/varo-$BENCH-XXXXXX")
cleanup() {
  "$ENGINE" down >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$ENGINE" up >/dev/null
"$CREDTOOL" masterkey --out "$work/key.bin" --cert "$(printf 'bench device certificate' | base64)" \
  --endpoint https://127.0.0.1:9/

# timed FILE CMD...: runs CMD, writing "wall cpu" seconds to FILE (cpu is
# user + system of CMD and its children).
timed() {
  local out=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$out.raw" "$@"
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$out.raw" >"$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare_rounds LABEL RUN BARE WAIT: ROUNDS rounds of RUN then BARE, each
# printing "wall cpu"; prints each round, RUN - BARE - WAIT (a wait RUN must
# keep) in wall-clock and RUN - BARE in CPU time, and the medians.
compare_rounds() {
  local label=$1 run=$2 bare_run=$3 wait=$4 r a a_cpu b b_cpu over cpu_over
  printf '%-6s %9s %9s %9s   %9s %9s %9s\n' round "$label" bare overhead "cpu ${label:0:4}" "cpu bare" "cpu over"
  : >"$work/rows"
  for r in $(seq 1 "$ROUNDS"); do
    read -r a a_cpu < <("$run")
    read -r b b_cpu < <("$bare_run")
    [ -n "$a" ] && [ -n "$b" ] || { echo "round $r failed" >&2; exit 1; }
    over=$(awk -v i="$a" -v b="$b" -v w="$wait" 'BEGIN { printf "%.3f", i - b - w }')
    cpu_over=$(awk -v i="$a_cpu" -v b="$b_cpu" 'BEGIN { printf "%.3f", i - b }')
    printf '%-6s %8ss %8ss %8ss   %8ss %8ss %8ss\n' "$r" "$a" "$b" "$over" "$a_cpu" "$b_cpu" "$cpu_over"
    echo "$a $b $over $a_cpu $b_cpu $cpu_over" >>"$work/rows"
  done
  col() { cut -d ' ' -f "$1" "$work/rows" | median; }
  printf '%-6s %8ss %8ss %8ss   %8ss %8ss %8ss\n' median "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" "$(col 5)" "$(col 6)"
}

# install_staged FILE NAME TAG: on a fresh host (the script's fresh_host),
# FILE staged as $ROOT/NAME, the automated install with $work/install.json
# timed into $work/TAG.time, its output in $work/TAG.out.
install_staged() {
  local file=$1 name=$2 tag=$3
  fresh_host
  mkdir -p "$ROOT"
  cp "$file" "$ROOT/$name"
  sync
  timed "$work/$tag.time" "$PROG" -install-config "$work/install.json" >"$work/$tag.out" 2>&1 ||
    { cat "$work/$tag.out" >&2; echo "$tag failed" >&2; exit 1; }
}
