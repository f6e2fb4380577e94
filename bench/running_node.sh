# Sourced by the benches that need the node running on the test engine.
#
#   node_programs BUILD_DIR          sets PROG and CREDTOOL; fails when either
#                                    is not built
#   start_running_node WORK_DIR
#
# start_running_node brings the test engine up (tests/engine/engine.sh),
# stages the image archive, installs the node with the program's automated
# install and waits for the containers to settle. `stop_running_node` (call
# it from the bench's exit trap) takes the engine down, which puts the host
# back.
#
#   begin_tmux_bench NAME            sets `work` (a fresh directory) and `sock`
#                                    (a tmux server name) for a bench that
#                                    drives the program in tmux; at exit the
#                                    server is killed, the node stopped and
#                                    the directory removed
#   wall CMD...                      microseconds from start to exit of CMD
#                                    (its output discarded)
#   median                           the median of the numbers on stdin

RUNNING_NODE_ENGINE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/engine/engine.sh

node_programs() {
  PROG=$1/varo-node-activator
  CREDTOOL=$1/varo-credtool
  for f in "$PROG" "$CREDTOOL"; do
    [ -x "$f" ] || { echo "missing $f (build varo-node-activator and varo-credtool)" >&2; return 1; }
  done
}

start_running_node() {
  local work=$1
  "$RUNNING_NODE_ENGINE" up >/dev/null
  mkdir -p /opt/Morvel/nodekeeper
  "$RUNNING_NODE_ENGINE" archive /opt/Morvel/nodekeeper/varo-images.tar.gz >/dev/null
  "$CREDTOOL" masterkey --out "$work/key.bin" --cert "$(printf 'bench device certificate' | base64)" \
    --endpoint https://127.0.0.1:9/
  printf '{"AuthMethod":"AUTO_PROVISION","MasterKeyFile":"%s","AutoStart":true}' "$work/key.bin" >"$work/install.json"
  "$PROG" -install-config "$work/install.json" >/dev/null
  sleep 10  # containers settle; the stub agent has written its state
}

stop_running_node() { "$RUNNING_NODE_ENGINE" down >/dev/null || true; }

begin_tmux_bench() {
  work=$(mktemp -d "/tmp/varo-$1-XXXXXX")
  sock=varo-$1-$$
  trap 'tmux -L "$sock" kill-server 2>/dev/null || true; stop_running_node; rm -rf "$work"' EXIT
}

wall() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
