#!/usr/bin/env bash
# Builds the Debian package from the build directory, checks it with lintian,
# installs it, runs the program from the search path, and removes it again,
# leaving none of its files behind. Skips (77) on a machine where the program
# is already installed, so that it never replaces what it did not put there.
set -euo pipefail
build=$1
name=varo-node-activator
program=/opt/Morvel/nodekeeper/varo-node-activator/bin/$name
unit=varo-node-recover.service
wants=/etc/systemd/system/multi-user.target.wants/$unit
metrics_service=varo-node-metrics.service
metrics_timer=varo-node-metrics.timer
timer_wants=/etc/systemd/system/timers.target.wants/$metrics_timer
textfile_dir=/var/lib/prometheus/node-exporter
metrics_file=$textfile_dir/varo_node.prom

if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "ok installed" || [ -e "$program" ] ||
   [ -e /usr/sbin/$name ] || [ -e /lib/systemd/system/$unit ] || [ -L "$wants" ] ||
   [ -e /lib/systemd/system/$metrics_timer ] || [ -L "$timer_wants" ] || [ -e "$metrics_file" ]; then
  echo "skipped: $name is already installed on this machine"
  exit 77
fi

work=$(mktemp -d)
installed=0
# The textfile directories this test makes, removed again at the end.
made_dirs=()
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -P "$name" >/dev/null 2>&1 || true; fi
  rm -f "$metrics_file"
  for ((i = ${#made_dirs[@]} - 1; i >= 0; i--)); do rmdir "${made_dirs[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work/${name}"_*_amd64.deb)
[ -f "${debs[0]}" ] || { echo "no ${name}_<version>_amd64.deb made"; ls "$work"; exit 1; }
deb=${debs[0]}

# Control fields: starts with the C library alone; the rest is recommended.
[ "$(dpkg-deb -f "$deb" Depends)" = "libc6 (>= 2.34)" ] || { dpkg-deb -f "$deb" Depends; exit 1; }
recommends=$(dpkg-deb -f "$deb" Recommends)
for want in libcurl4 libssl3 "docker.io | docker-engine" "docker-compose | docker-compose-plugin"; do
  grep -qF -- "$want" <<<"$recommends" || { echo "Recommends lacks $want: $recommends"; exit 1; }
done

lintian --fail-on error "$deb" 2>&1 | tee "$work/lintian.log"
if grep -q "^E:" "$work/lintian.log"; then echo "lintian reports errors"; exit 1; fi

# The package's files and links (its directories, such as /lib, may be
# shared or links themselves).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' >"$work/contents"
dpkg -i "$deb" >/dev/null
installed=1

# The program runs from the search path, and its manual is installed.
out=$(env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin $name -v)
grep -q "^Version: " <<<"$out" || { echo "unexpected -v output: $out"; exit 1; }
[ "$(readlink -f "$(command -v $name || echo /usr/sbin/$name)")" = "$program" ]
[ "$(man -w $name)" = "/usr/share/man/man8/$name.8.gz" ]

# The boot-time recovery unit: shipped, valid, enabled by the maintainer
# scripts (also where systemd is not running), its command the program's
# -recover through the link on the search path.
grep -qx "/lib/systemd/system/$unit" "$work/contents" || { echo "$unit not in the package"; exit 1; }
[ "$(readlink "$wants")" = "/lib/systemd/system/$unit" ] ||
  { echo "$unit not enabled: $(ls -l "$wants" 2>&1)"; exit 1; }
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "/lib/systemd/system/$unit" || { echo "$unit does not verify"; exit 1; }
fi
for want in "After=docker.service" "Wants=docker.service" "WantedBy=multi-user.target" "Type=oneshot"; do
  grep -qx "$want" "/lib/systemd/system/$unit" || { echo "$unit lacks $want"; exit 1; }
done
exec_start=$(sed -n 's/^ExecStart=//p' "/lib/systemd/system/$unit")
case "$exec_start" in
  "/usr/sbin/$name -recover"*) ;;
  *) echo "unexpected ExecStart: $exec_start"; exit 1 ;;
esac

# The metrics timer and its service: shipped, valid, the timer enabled and
# every minute, the service writing node_exporter's textfile directory
# (which it makes when missing) through the program's -metrics.
for f in "$metrics_service" "$metrics_timer"; do
  grep -qx "/lib/systemd/system/$f" "$work/contents" || { echo "$f not in the package"; exit 1; }
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "/lib/systemd/system/$f" || { echo "$f does not verify"; exit 1; }
  fi
done
[ "$(readlink "$timer_wants")" = "/lib/systemd/system/$metrics_timer" ] ||
  { echo "$metrics_timer not enabled: $(ls -l "$timer_wants" 2>&1)"; exit 1; }
for want in "OnUnitActiveSec=1min" "WantedBy=timers.target"; do
  grep -qx "$want" "/lib/systemd/system/$metrics_timer" || { echo "$metrics_timer lacks $want"; exit 1; }
done
grep -q "^OnBootSec=" "/lib/systemd/system/$metrics_timer" || { echo "$metrics_timer lacks OnBootSec"; exit 1; }
for want in "Type=oneshot" "ExecStartPre=/bin/mkdir -p $textfile_dir" \
            "ExecStart=/usr/sbin/$name -metrics $metrics_file"; do
  grep -qx -- "$want" "/lib/systemd/system/$metrics_service" || { echo "$metrics_service lacks $want"; exit 1; }
done

# The service's own commands, as systemd would run them: the installed
# program writes the metrics file (a removal must then take it).
for dir in /var/lib/prometheus "$textfile_dir"; do
  [ -d "$dir" ] || made_dirs+=("$dir")
done
while IFS= read -r line; do
  case "$line" in
    ExecStartPre=* | ExecStart=*) ${line#*=} || { echo "$line failed"; exit 1; } ;;
  esac
done <"/lib/systemd/system/$metrics_service"
head -n 1 "$metrics_file" | grep -q '^# HELP varo_node_up ' ||
  { echo "the service wrote no metrics: $(head -c 200 "$metrics_file" 2>&1)"; exit 1; }
[ "$(stat -c %a "$metrics_file")" = 644 ] || { echo "$metrics_file is not 0644"; exit 1; }

# Removed but not purged: the units are masked, as debhelper leaves them,
# and no stale metrics are left for node_exporter.
dpkg -r "$name" >/dev/null
for f in "$unit" "$metrics_timer"; do
  [ "$(readlink "/etc/systemd/system/$f")" = /dev/null ] || { echo "$f not masked after removal"; exit 1; }
done
[ ! -e "$metrics_file" ] || { echo "$metrics_file left after removal"; exit 1; }
dpkg -P "$name" >/dev/null
installed=0

# Removal leaves none of the package's files; of its directories only those
# that hold something else (or were there before) remain.
left=0
while read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then echo "left behind: $path"; left=1; fi
done <"$work/contents"
# Neither the unit's enablement nor the mask a removal sets outlives the purge.
for link in "$wants" "/etc/systemd/system/$unit" "$timer_wants" "/etc/systemd/system/$metrics_timer"; do
  if [ -L "$link" ] || [ -e "$link" ]; then echo "left behind: $link"; left=1; fi
done
for dir in /opt/Morvel/nodekeeper/varo-node-activator /usr/share/doc/$name; do
  if [ -d "$dir" ] && [ -z "$(ls -A "$dir")" ]; then echo "left behind: empty $dir"; left=1; fi
done
exit "$left"
