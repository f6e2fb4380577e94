#!/usr/bin/env bash
# CPU used by the management panel left open on an idle running node: the
# program and every Docker command it starts (their time is counted when the
# program reaps them, so /usr/bin/time sees it in the program's figures).
#
#   flock /tmp/varo-host.lock bench/panel_idle_cpu.sh [SECONDS] [BUILD_DIR]
#
# As root. Brings the test engine up (tests/engine/engine.sh), installs the
# node with the program's automated install from the staged image archive,
# waits for it to settle, then runs the program in tmux: main menu, "Manage
# VARO Node", SECONDS (default 60) on the panel, ctrl+c. The same run on the
# main menu alone gives the program's own idle cost for comparison, and a
# panel run with DOCKER_HOST naming a missing socket the cost of the docker
# CLI fallback (one `docker ps` per refresh). Before those, the CPU of one
# `docker ps` listing is measured with every docker client installed
# (/usr/bin/docker is Debian's). The host is put back and the engine taken
# down at the end.
set -euo pipefail
. "$(dirname "$0")/running_node.sh"

SECONDS_OPEN=${1:-60}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
node_programs "$BUILD"

begin_tmux_bench panel-cpu

start_running_node "$work"

# One listing as the panel's CLI fallback runs it, 20 times per client:
# average user+system milliseconds per run.
for cli in /usr/local/bin/docker /usr/bin/docker; do
  [ -x "$cli" ] || continue
  /usr/bin/time -f '%U %S' -o "$work/cli.time" sh -c \
    "for i in \$(seq 20); do $cli ps -a --format '{{.Names}}|{{.Status}}' >/dev/null; done"
  read -r u s <"$work/cli.time"
  awk -v c="$cli" -v u="$u" -v s="$s" 'BEGIN { printf "%-22s one docker ps: %.1f ms CPU\n", c, (u + s) * 1000 / 20 }'
done

# run NAME ENV KEYS...: the program (environment ENV added) under
# /usr/bin/time for SECONDS_OPEN seconds after the keys; prints user and
# system CPU seconds.
run() {
  local name=$1 env=$2
  shift 2
  tmux -L "$sock" -f /dev/null new-session -d -x 120 -y 50 \
    "env $env /usr/bin/time -f '%U %S' -o $work/$name.time $PROG"
  sleep 2
  for key in "$@"; do
    tmux -L "$sock" send-keys "$key"
    sleep 0.5
  done
  sleep "$SECONDS_OPEN"
  tmux -L "$sock" send-keys C-c
  for _ in $(seq 100); do [ -s "$work/$name.time" ] && break; sleep 0.1; done
  tmux -L "$sock" kill-server 2>/dev/null || true
  cat "$work/$name.time"
}

report() {
  local name=$1 user=$2 sys=$3
  awk -v n="$name" -v u="$user" -v s="$sys" -v t="$SECONDS_OPEN" \
    'BEGIN { printf "%-10s user %.2f s  system %.2f s  = %.3f %% of one core over %d s\n", n, u, s, (u + s) * 100 / t, t }'
}

read -r menu_user menu_sys < <(run menu "")
read -r panel_user panel_sys < <(run panel "" j Enter)
read -r cli_user cli_sys < <(run panel-cli DOCKER_HOST=unix:///nonexistent/docker.sock j Enter)
report "main menu" "$menu_user" "$menu_sys"
report "panel" "$panel_user" "$panel_sys"
report "panel, CLI" "$cli_user" "$cli_sys"
