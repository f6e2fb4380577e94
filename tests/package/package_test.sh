#!/usr/bin/env bash
# Builds the Debian package from the build directory, checks it with lintian,
# installs it, runs the program from the search path, and removes it again,
# leaving none of its files behind. Skips (77) on a machine where the program
# is already installed, so that it never replaces what it did not put there.
set -euo pipefail
build=$1
name=varo-node-activator
program=/opt/Morvel/nodekeeper/varo-node-activator/bin/$name

if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "ok installed" || [ -e "$program" ] ||
   [ -e /usr/sbin/$name ]; then
  echo "skipped: $name is already installed on this machine"
  exit 77
fi

work=$(mktemp -d)
installed=0
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -P "$name" >/dev/null 2>&1 || true; fi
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

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^/$' >"$work/contents"
dpkg -i "$deb" >/dev/null
installed=1

# The program runs from the search path, and its manual is installed.
out=$(env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin $name -v)
grep -q "^Version: " <<<"$out" || { echo "unexpected -v output: $out"; exit 1; }
[ "$(readlink -f "$(command -v $name || echo /usr/sbin/$name)")" = "$program" ]
[ "$(man -w $name)" = "/usr/share/man/man8/$name.8.gz" ]

dpkg -P "$name" >/dev/null
installed=0

# Removal leaves none of the package's files; of its directories only those
# that hold something else (or were there before) remain.
left=0
while read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then echo "left behind: $path"; left=1; fi
done <"$work/contents"
for dir in /opt/Morvel/nodekeeper/varo-node-activator /usr/share/doc/$name; do
  if [ -d "$dir" ] && [ -z "$(ls -A "$dir")" ]; then echo "left behind: empty $dir"; left=1; fi
done
exit "$left"
