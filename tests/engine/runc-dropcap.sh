#!/bin/sh
# OCI runtime wrapper for the test engine: this kernel refuses
# CAP_SYS_RESOURCE, so privileged containers fail to start when runc asks
# for it. Remove the capability from every set of the bundle's config.json,
# then hand the unchanged command line to runc.
set -eu
bundle=""
prev=""
for arg in "$@"; do
  case "$prev" in
    --bundle|-b) bundle="$arg" ;;
  esac
  case "$arg" in
    --bundle=*) bundle="${arg#--bundle=}" ;;
  esac
  prev="$arg"
done
if [ -n "$bundle" ] && [ -f "$bundle/config.json" ]; then
  tmp="$bundle/config.json.dropcap"
  jq 'if .process.capabilities then
        .process.capabilities |= map_values(
          if type == "array" then map(select(. != "CAP_SYS_RESOURCE")) else . end)
      else . end' "$bundle/config.json" >"$tmp"
  mv "$tmp" "$bundle/config.json"
fi
exec runc "$@"
