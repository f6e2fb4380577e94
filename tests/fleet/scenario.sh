#!/usr/bin/env bash
# Fleet scenarios: ansible-playbook drives the collection's rollout over SSH
# against the fleet that fleet.sh made, and each scenario then looks at the
# devices' real state (files, containers and their start times) from inside
# each device.
#
#   scenario.sh NAME BUILD_DIR
#
# NAME is one of install, check-mode, canary, unreachable, engine-down,
# power-cut; they build on each other and run in that order. Exit 0 passed,
# 1 failed, 77 skipped (with the reason), like the other ctest tests.
set -uo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
NAME=${1:?scenario}
BUILD=${2:?build dir}
STATE=${VARO_FLEET_STATE:-/tmp/varo-fleet}
FLEET=$HERE/fleet.sh
CREDTOOL=$BUILD/varo-credtool
ROLLOUT=$SRC/ansible/playbooks/rollout.yml
N=$(cat "$STATE/devices")
ROOT=/opt/Morvel/nodekeeper
CONTAINERS="nodekeeper system-agent watchtower"
export VARO_FLEET_STATE=$STATE

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIPPED: $*"; exit 77; }
expect_eq() { # what got want
  if [ "$2" != "$3" ]; then fail "$1: got '$2', want '$3'"; else echo "ok: $1"; fi
}
on() { local i=$1; shift; "$FLEET" exec "$i" "$@"; }
# Copies a file of the controller into device I's view.
put() { nsenter -t "$(cat "$STATE/dev$1/init.pid")" -m -- install -m 0600 "$2" "$STATE/dev$1/root$3"; }

# The collection as ansible-playbook finds it, and Ansible's own files, in
# the fleet's state directory.
setup_ansible() {
  mkdir -p "$STATE/collections/ansible_collections/varo" "$STATE/ansible"
  ln -sfn "$SRC/ansible" "$STATE/collections/ansible_collections/varo/node"
  cat >"$STATE/ansible.cfg" <<EOF
[defaults]
collections_path = $STATE/collections
forks = ${VARO_FLEET_FORKS:-16}
timeout = 10
retry_files_enabled = False
[ssh_connection]
pipelining = True
control_path_dir = $STATE/ansible/cp
EOF
}

# One run of the rollout; its output in $STATE/play.log, its exit status.
play() {
  ANSIBLE_CONFIG=$STATE/ansible.cfg ANSIBLE_HOME=$STATE/ansible ANSIBLE_NOCOLOR=1 \
    ANSIBLE_LOCAL_TEMP=$STATE/ansible/tmp \
    ansible-playbook -i "$STATE/inventory.yml" "$ROLLOUT" "$@" >"$STATE/play.log" 2>&1
  local rc=$?
  sed -n '/PLAY RECAP/,$p' "$STATE/play.log"
  return $rc
}
# The report lines of the last batch the last run reached.
report() { grep -E '^ *"d[0-9]+: ' "$STATE/play.log" | sed 's/^ *"//; s/",\{0,1\}$//' | awk -F: '{l[$1]=$0} END {for (h in l) print l[h]}' | sort -V; }
recap() { sed -n "s/^$1 *: .* $2=\([0-9]*\).*/\1/p" "$STATE/play.log"; }

# Per-device credential files of one set: master keys, or device
# credentials sealed for each device's own id and model.
make_set() { # name kind
  local dir=$STATE/creds-$1 i
  mkdir -p "$dir"
  for i in $(seq 1 "$N"); do
    if [ "$2" = AUTO_PROVISION ]; then
      "$CREDTOOL" masterkey --out "$dir/d$i.bin" --cert "$(printf '%s d%s' "$1" "$i" | base64 -w0)" \
        --endpoint https://127.0.0.1:9/ >/dev/null
    else
      local st
      st=$(on "$i" varo-node-activator -status -json)
      "$CREDTOOL" authinfo --out "$dir/d$i.bin" --device-id "$(jq -r .device_id <<<"$st")" \
        --model "$(jq -r .device_model <<<"$st")" --body "{\"set\": \"$1\", \"device\": $i}" >/dev/null
    fi
  done
}
rollout_set() { # name kind [ansible-playbook options]
  local set=$1 kind=$2; shift 2
  play -e "varo_credential_dir=$STATE/creds-$set" -e "varo_credential_kind=$kind" "$@"
}

cred_file() { [ "$1" = AUTO_PROVISION ] && echo "$ROOT/res/masterkey.bin" || echo "$ROOT/res/authinfo.bin"; }
device_sum() { on "$1" sha256sum "$2" 2>/dev/null | cut -d ' ' -f 1; }
local_sum() { sha256sum "$1" | cut -d ' ' -f 1; }
running() { on "$1" docker inspect -f '{{.State.Status}}' $CONTAINERS 2>/dev/null | sort -u | tr '\n' ' '; }
started() { on "$1" docker inspect -f '{{.Name}} {{.Id}} {{.State.StartedAt}}' $CONTAINERS 2>/dev/null; }
# Every file of the node and of the program's state, with its digest.
node_files() {
  on "$1" sh -c "find $ROOT /var/lib/varo-node-activator /var/log/varo-node /root -xdev -type f \
    ! -path '/root/.ansible/*' ! -name provision_state.json ! -name 'stub-*' -print0 2>/dev/null |
    sort -z | xargs -0r sha256sum"
}

# Device I uses credential set SET of kind KIND and runs, connected.
expect_on_set() { # i set kind
  expect_eq "d$1 credential is set $2" "$(device_sum "$1" "$(cred_file "$3")")" \
    "$(local_sum "$STATE/creds-$2/d$1.bin")"
  local st
  st=$(on "$1" varo-node-activator -status -json)
  expect_eq "d$1 credential kind" "$(jq -r .auth_method <<<"$st")" "$3"
  expect_eq "d$1 containers" "$(running "$1")" "running "
  expect_eq "d$1 connected" "$(jq -r .cloud_connected <<<"$st")" true
}

# Whether the program's install reports its steps as objects with ids,
# which the canary's rollback relies on; prints what it did print if not.
reports_action_ids() { # i config-file
  on "$1" varo-node-activator -install-config "$2" -dry-run -json >"$STATE/probe.json" 2>"$STATE/probe.err"
  jq -e '.actions | length > 0 and (.[0] | type == "object")' "$STATE/probe.json" >/dev/null && return 0
  cat "$STATE/probe.json" "$STATE/probe.err"
  return 1
}

setup_ansible
case "$NAME" in
  install)
    make_set a AUTO_PROVISION
    rollout_set a AUTO_PROVISION || fail "first rollout exit status $?"
    for i in $(seq 1 "$N"); do expect_on_set "$i" a AUTO_PROVISION; done
    for i in $(seq 1 "$N"); do started "$i" >"$STATE/started-$i"; done
    rollout_set a AUTO_PROVISION || fail "second rollout exit status $?"
    for i in $(seq 1 "$N"); do
      expect_eq "d$i changed nothing the second time" "$(recap "d$i" changed)" 0
      expect_eq "d$i containers not restarted" "$(started "$i")" "$(cat "$STATE/started-$i")"
    done
    ;;

  check-mode)
    make_set b AUTH_INFO_FILE
    # The new files already on the devices (where the rollout puts them), so
    # that the dry run has a real change to decide on.
    for i in $(seq 1 "$N"); do
      f=$STATE/creds-b/d$i.bin
      put "$i" "$f" "/root/varo-credential-$(local_sum "$f" | cut -c1-16).bin"
    done
    for i in $(seq 1 "$N"); do node_files "$i" >"$STATE/files-$i"; started "$i" >"$STATE/started-$i"; done
    rollout_set b AUTH_INFO_FILE --check --diff || fail "check-mode rollout exit status $?"
    for i in $(seq 1 "$N"); do
      expect_eq "d$i check mode reports the rotation (only)" "$(recap "d$i" changed)" 1
    done
    rollout_set a AUTO_PROVISION --check --diff || fail "check-mode run of the set in use, exit status $?"
    for i in $(seq 1 "$N"); do
      expect_eq "d$i files unchanged by check mode" "$(node_files "$i")" "$(cat "$STATE/files-$i")"
      expect_eq "d$i containers unchanged by check mode" "$(started "$i")" "$(cat "$STATE/started-$i")"
      expect_eq "d$i check mode saw the set in use as unchanged" "$(recap "d$i" changed)" 0
      expect_on_set "$i" a AUTO_PROVISION
    done
    ;;

  canary)
    make_set b AUTH_INFO_FILE
    # The canary's agent rejects device credentials from its next start.
    on 1 sh -c "mkdir -p /root/probe && cat >/root/probe/c.json" <<EOF
{"AuthMethod": "AUTH_INFO_FILE", "AuthInfoFile": "/root/probe/d1.bin", "AutoStart": true}
EOF
    put 1 "$STATE/creds-b/d1.bin" /root/probe/d1.bin
    if reports_action_ids 1 /root/probe/c.json; then
      on 1 rm -rf /root/probe
      on 1 sh -c "echo reject-authinfo >$ROOT/data/stub-control"
      rollout_set b AUTH_INFO_FILE && fail "the rollout went on after its canary failed"
      report
      grep -q '^d1: failed .*E5005' <(report) || fail "the report names d1's failure with E5005"
      expect_on_set 1 a AUTO_PROVISION  # rolled back by the program
      for i in $(seq 2 "$N"); do expect_on_set "$i" a AUTO_PROVISION; done
      on 1 rm -f "$ROOT/data/stub-control"
    else
      on 1 rm -rf /root/probe
      fail "the install's dry run printed no action ids, so the rejected canary could not be run"
    fi
    rollout_set b AUTH_INFO_FILE || fail "rotation exit status $?"
    report
    for i in $(seq 1 "$N"); do expect_on_set "$i" b AUTH_INFO_FILE; done
    ;;

  unreachable)
    [ "$N" -ge 3 ] || skip "needs 3 devices or more"
    make_set c AUTH_INFO_FILE
    "$FLEET" unreachable 2
    rollout_set c AUTH_INFO_FILE && fail "the rollout went on past an unreachable device"
    expect_eq "d2 unreachable" "$(recap d2 unreachable)" 1
    expect_on_set 1 c AUTH_INFO_FILE
    for i in $(seq 2 "$N"); do expect_on_set "$i" b AUTH_INFO_FILE; done
    "$FLEET" reachable 2
    rollout_set c AUTH_INFO_FILE || fail "re-run exit status $?"
    report
    for i in $(seq 1 "$N"); do expect_on_set "$i" c AUTH_INFO_FILE; done
    ;;

  engine-down)
    [ "$N" -ge 3 ] || skip "needs 3 devices or more"
    make_set d AUTH_INFO_FILE
    "$FLEET" engine-stop 2
    rollout_set d AUTH_INFO_FILE -e '{"varo_batches": [1, 100]}' && fail "the rollout passed with d2's engine down"
    report
    grep -Eq '^d2: failed .*E[0-9]{4}' <(report) || fail "the report gives d2's coded error"
    expect_on_set 1 d AUTH_INFO_FILE
    for i in $(seq 3 "$N"); do expect_on_set "$i" d AUTH_INFO_FILE; done
    "$FLEET" engine-start 2
    expect_eq "d2 still on its old credential" "$(device_sum 2 "$ROOT/res/authinfo.bin")" \
      "$(local_sum "$STATE/creds-c/d2.bin")"
    rollout_set d AUTH_INFO_FILE || fail "re-run exit status $?"
    for i in $(seq 1 "$N"); do expect_on_set "$i" d AUTH_INFO_FILE; done
    ;;

  power-cut)
    # Read whole before the search: grep -q leaving early would break the
    # pipe and, under pipefail, fail a program that has the option.
    usage=$(on 1 varo-node-activator -h 2>&1)
    if ! grep -q -- '-recover' <<<"$usage"; then
      fail "the program's -h names no -recover (the boot-time recovery this scenario needs)"
      exit 1
    fi
    make_set e AUTH_INFO_FILE
    # The new credential never connects, so the update waits: cut the power
    # while it does.
    on 1 sh -c "echo unconnected >$ROOT/data/stub-control"
    rollout_set e AUTH_INFO_FILE --limit d1 &
    player=$!
    deadline=$(( $(date +%s) + 120 ))
    until on 1 test -f /var/lib/varo-node-activator/rollback/credential-update; do
      [ "$(date +%s)" -lt "$deadline" ] || { fail "no credential update began"; break; }
      sleep 0.2
    done
    "$FLEET" power-cut 1
    wait "$player"
    on 1 rm -f "$ROOT/data/stub-control"
    "$FLEET" boot 1
    on 1 varo-node-activator -recover || fail "-recover exit status $?"
    expect_on_set 1 d AUTH_INFO_FILE
    on 1 test -e /var/lib/varo-node-activator/rollback/credential-update && fail "the rollback record is left"
    rollout_set e AUTH_INFO_FILE || fail "re-run exit status $?"
    for i in $(seq 1 "$N"); do expect_on_set "$i" e AUTH_INFO_FILE; done
    ;;

  *) echo "unknown scenario $NAME"; exit 2 ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "--- last play output ---"
  tail -n 80 "$STATE/play.log"
  exit 1
fi
echo "scenario $NAME passed"
