#!/bin/bash
# Prints the version labels of the images behind the VARO Node containers.
set -e

RED=$'\033[0;31m'
GREEN=$'\033[0;32m'
YELLOW=$'\033[0;33m'
BOLD=$'\033[1m'
RESET=$'\033[0m'

CONTAINERS=(nodekeeper system-agent watchtower)

if ! command -v docker >/dev/null 2>&1; then
  echo "${RED}Error: 'docker' is required but not installed.${RESET}" >&2
  exit 1
fi

# The value of one image label, "n/a" when the image does not carry it.
label() {
  local image="$1" key="$2" value
  value="$(docker image inspect --format "{{ index .Config.Labels \"$key\" }}" "$image" 2>/dev/null || true)"
  if [ -z "$value" ] || [ "$value" = "<no value>" ]; then
    value="n/a"
  fi
  echo "$value"
}

row() {
  printf '  %-12s %s\n' "$1" "$2"
}

echo
echo "${BOLD}VARO Node — Installed Container Version Info${RESET}"
echo

found=0
for name in "${CONTAINERS[@]}"; do
  if ! docker container inspect "$name" >/dev/null 2>&1; then
    echo "${YELLOW}${name}${RESET}: container not found"
    echo
    continue
  fi
  found=$((found + 1))
  image="$(docker container inspect --format '{{.Image}}' "$name")"
  echo "${BOLD}${GREEN}${name}${RESET}"
  row "Title:" "$(label "$image" org.opencontainers.image.title)"
  row "Version:" "$(label "$image" org.opencontainers.image.version)"
  row "Created:" "$(label "$image" org.opencontainers.image.created)"
  row "Ref:" "$(label "$image" org.opencontainers.image.ref.name)"
  echo
done

if [ "$found" -eq 0 ]; then
  echo "${YELLOW}No VARO Node containers found. Is VARO Node installed and running?${RESET}"
  exit 1
fi
