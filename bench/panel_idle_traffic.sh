#!/usr/bin/env bash
# Bytes a second the management panel writes to its terminal while left open
# on an idle running node.
#
#   flock /tmp/varo-host.lock bench/panel_idle_traffic.sh [SECONDS] [BUILD_DIR] [KEEP_FILE]
#   PANEL_TERM=vt220 GOAL=200 flock /tmp/varo-host.lock bench/panel_idle_traffic.sh
#
# As root. Brings the test engine up (tests/engine/engine.sh), installs the
# node with the program's automated install from the staged image archive,
# waits for it to settle, then runs the program in tmux (80x24): main menu,
# "Manage VARO Node", 5 s for the first frames, then SECONDS (default 60) of
# everything the program writes to the pane, collected with tmux pipe-pane.
# Prints bytes a second against the goal (GOAL, default 20) and the main
# menu's own figure over the same time for comparison; KEEP_FILE keeps the
# panel's bytes. With PANEL_TERM the program runs with that TERM (vt220: the
# screens in ASCII, as on a serial console) and the bytes outside ASCII it
# wrote are counted too. The host is put back and the engine taken down at
# the end.
set -euo pipefail
. "$(dirname "$0")/running_node.sh"

SECONDS_OPEN=${1:-60}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
node_programs "$BUILD"
KEEP=${3:-}
GOAL=${GOAL:-20}
PANEL_TERM=${PANEL_TERM:-}
RUN=$PROG
[ -z "$PANEL_TERM" ] || RUN="env TERM=$PANEL_TERM $PROG"

begin_tmux_bench panel-traffic

start_running_node "$work"

# bytes NAME KEYS...: what the program writes to the pane in SECONDS_OPEN
# seconds, starting 5 s after the keys.
bytes() {
  local name=$1
  shift
  tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 24 "$RUN"
  sleep 2
  for key in "$@"; do
    tmux -L "$sock" send-keys "$key"
    sleep 0.5
  done
  sleep 5
  tmux -L "$sock" pipe-pane -o "cat >$work/$name.out"
  sleep "$SECONDS_OPEN"
  tmux -L "$sock" pipe-pane
  tmux -L "$sock" kill-server 2>/dev/null || true
  sleep 0.5
  stat -c %s "$work/$name.out"
}

menu=$(bytes menu)
panel=$(bytes panel j Enter)
[ -z "$KEEP" ] || cp "$work/panel.out" "$KEEP"
echo "load: $(cut -d ' ' -f 1-3 /proc/loadavg); $SECONDS_OPEN s at 80x24${PANEL_TERM:+, TERM=$PANEL_TERM}"
awk -v m="$menu" -v p="$panel" -v t="$SECONDS_OPEN" -v g="$GOAL" 'BEGIN {
  printf "main menu  %6d bytes  %6.1f bytes/s\n", m, m / t
  printf "panel      %6d bytes  %6.1f bytes/s  = %.2f x the goal of %d bytes/s\n", p, p / t, p / t / g, g
}'
if [ -n "$PANEL_TERM" ]; then
  echo "bytes outside ASCII written by the panel: $(LC_ALL=C tr -d '\000-\177' <"$work/panel.out" | wc -c)"
fi
