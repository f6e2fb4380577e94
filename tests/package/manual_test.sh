#!/usr/bin/env bash
# The manual page formats through man(1) and groff with every warning on,
# and says nothing on standard error.
set -euo pipefail
page=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT

groff -ww -man -Tutf8 -z "$page" 2>"$err"
if [ -s "$err" ]; then echo "groff -ww warnings:"; cat "$err"; exit 1; fi

out=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFOPT=-ww man -l "$page" 2>"$err")
if [ -s "$err" ]; then echo "man -l warnings:"; cat "$err"; exit 1; fi
for section in NAME SYNOPSIS OPTIONS "EXIT STATUS" "INSTALL FILE" "STATUS KEYS" ENVIRONMENT FILES TROUBLESHOOTING; do
  grep -q "^$section" <<<"$out" || { echo "section missing: $section"; exit 1; }
done
for option in -status -json -check -support-bundle -install-config -ascii VARO_DEBUG DEVICE_ID DEVICE_SS SUDO_USER TERM \
              varo-images.tar.gz; do
  grep -q -- "$option" <<<"$out" || { echo "not documented: $option"; exit 1; }
done
