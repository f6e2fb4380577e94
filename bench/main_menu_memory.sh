#!/usr/bin/env bash
# Peak resident memory of the program showing its main menu, as the package
# ships it (stripped), on a real pseudo-terminal, against the 2880 KiB that a
# Go Bubble Tea + lipgloss program drawing the same screen peaks at on the
# same harness.
#
#   bench/main_menu_memory.sh [RUNS] [BUILD_DIR]
#
# The harness is ttff.py (time to first frame and peak RSS; path in $TTFF,
# default ../shared/tools/ttff.py beside the repository). What the kernel maps
# depends on how the program's file sits in the page cache, because it maps
# whole large folios: the figure that counts is the program as a device runs
# it after the package is installed and the machine restarted, read back from
# disk (the file is flushed and dropped from the cache first; folios sized by
# read-ahead). The file as just written (folios as large as the writes, and
# varying with write-back) is printed for comparison. Each line is the median
# of RUNS (default 15) runs and the ratio to the anchor (the goal is 0.9 or
# less).
set -euo pipefail
RUNS=${1:-15}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$HERE/build}
TTFF=${TTFF:-$HERE/../shared/tools/ttff.py}
ANCHOR_KB=2880
[ -f "$TTFF" ] || { echo "no ttff.py at $TTFF (set TTFF)" >&2; exit 1; }

work=$(mktemp -d /tmp/varo-menu-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT
program=$work/varo-node-activator

measure() {
  local peak
  peak=$(python3 "$TTFF" --runs "$RUNS" "Exit" -- "$program" | sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p')
  awk -v what="$1" -v kb="$peak" -v anchor=$ANCHOR_KB \
    'BEGIN { printf "%-28s peak %5d KiB  %.2fx the anchor (%d KiB)\n", what, kb, kb / anchor, anchor }'
}

strip -o "$program" "$BUILD/varo-node-activator"
measure "as just written:"
python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.fsync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$program"
measure "read back from disk:"
