#!/usr/bin/env bash
# ansible-lint's production profile on the collection and its playbooks,
# offline, from a scratch ansible_collections/varo/node copy (so that the
# playbooks' varo.node.* names resolve to this tree).
set -euo pipefail
src=$(cd "$(dirname "$0")/../ansible" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/ansible_collections/varo"
cp -r "$src" "$scratch/ansible_collections/varo/node"
cd "$scratch/ansible_collections/varo/node"
HOME=$scratch ANSIBLE_COLLECTIONS_PATH=$scratch ansible-lint --offline --profile production --nocolor -p
