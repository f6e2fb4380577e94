#!/usr/bin/env bash
# CPU used by the logs view left open on an idle running node, following all
# three containers: the program (its reader threads included) and, for the
# CLI road, the three `docker logs` processes it starts.
#
#   flock /tmp/varo-host.lock bench/logs_idle_cpu.sh [SECONDS] [BUILD_DIR]
#
# As root. Brings the test engine up, installs the node (running_node.sh),
# then runs the program in tmux: main menu, "Manage VARO Node", `l`, SECONDS
# (default 60) on the logs view, ctrl+c; once through the engine's socket and
# once through the docker CLI (a CLI config file the program does not read,
# over its size limit, leaves the socket unused). The `docker logs`
# processes' CPU is read from /proc just before the program ends. The goal
# is under 1 % of one core. The host is put back at the end.
set -euo pipefail
. "$(dirname "$0")/running_node.sh"

SECONDS_OPEN=${1:-60}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
node_programs "$BUILD"

begin_tmux_bench logs-cpu

start_running_node "$work"
mkdir -p "$work/cli-config"
{ printf '{}'; head -c $((2 << 20)) /dev/zero | tr '\0' ' '; } >"$work/cli-config/config.json"
ticks=$(getconf CLK_TCK)

# descendants PID: every process below PID.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# run NAME ENV: the program under /usr/bin/time, on the logs view for
# SECONDS_OPEN seconds; prints its user and system CPU seconds and the CPU
# seconds of the `docker logs` processes below it.
run() {
  local name=$1 env=$2
  tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 24 \
    "env $env /usr/bin/time -f '%U %S' -o $work/$name.time $PROG"
  sleep 2
  for key in j Enter l; do
    tmux -L "$sock" send-keys "$key"
    sleep 1
  done
  # The view is open and has the containers' lines.
  tmux -L "$sock" capture-pane -p | grep -q 'stub: started' || { echo "$name: logs view not showing" >&2; exit 1; }
  sleep "$SECONDS_OPEN"
  local cli=0 pid
  for pid in $(descendants "$(tmux -L "$sock" display-message -p '#{pane_pid}')"); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'logs --follow' || continue
    cli=$((cli + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  tmux -L "$sock" send-keys C-c
  for _ in $(seq 100); do [ -s "$work/$name.time" ] && break; sleep 0.1; done
  tmux -L "$sock" kill-server 2>/dev/null || true
  echo "$(cat "$work/$name.time") $(awk -v c="$cli" -v t="$ticks" 'BEGIN { print c / t }')"
}

report() {
  local name=$1 user=$2 sys=$3 cli=$4
  awk -v n="$name" -v u="$user" -v s="$sys" -v c="$cli" -v t="$SECONDS_OPEN" \
    'BEGIN { printf "%-18s program %.2f s  docker logs %.2f s  = %.3f %% of one core over %d s (goal < 1 %%)\n",
             n, u + s, c, (u + s + c) * 100 / t, t }'
}

read -r eu es ec < <(run engine "")
read -r cu cs cc < <(run cli "DOCKER_CONFIG=$work/cli-config")
report "logs view, engine" "$eu" "$es" "$ec"
report "logs view, CLI" "$cu" "$cs" "$cc"
