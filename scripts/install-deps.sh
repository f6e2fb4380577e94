#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the
# activator needs. Does nothing when all of them are already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # libraries
  nlohmann-json3-dev libyaml-cpp-dev libssl-dev libcurl4-openssl-dev
  libfmt-dev libutf8proc-dev libcpp-httplib-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  tmux shellcheck python3 hyperfine time procps
  # promtool, which checks the metrics text (Debian ships it only with the
  # Prometheus server package)
  prometheus
  # fuzzing (libFuzzer, sanitizer run-times, symbolizer for their reports)
  clang-14 libclang-rt-14-dev llvm-14
  # the house style check
  clang-format-14
  # real-engine test environment
  docker.io docker-compose runc containerd busybox-static docker-registry
  gzip iproute2 iptables jq
  # the Ansible collection: its tests (ansible-playbook -c local and over
  # SSH to the test fleet), ansible-test sanity offline, ansible-lint
  ansible-core openssh-server openssh-client
  pylint python3-voluptuous yamllint pycodestyle ansible-lint
  # the Debian package and the manual page
  lintian man-db groff
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update

# Only promtool is wanted from the Prometheus server package: a server this
# script brings in is installed last, neither started nor enabled.
server=()
others=()
for p in "${missing[@]}"; do
  if [ "$p" = prometheus ]; then server+=("$p"); else others+=("$p"); fi
done
if [ "${#others[@]}" -gt 0 ]; then
  apt-get install -y --no-install-recommends "${others[@]}"
fi
if [ "${#server[@]}" -gt 0 ]; then
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
  fi
  apt-get install -y --no-install-recommends "${server[@]}"
  if [ -n "$policy" ]; then rm -f "$policy"; fi
  if [ -d /run/systemd/system ]; then systemctl disable --now prometheus >/dev/null 2>&1 || true; fi
fi
