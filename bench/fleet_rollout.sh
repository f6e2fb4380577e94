#!/usr/bin/env bash
# The collection's rollout on fleets of simulated devices (tests/fleet):
# for each fleet size, the first rollout (canary batches 1, 10 %, 25 %) and
# a rollout that changes nothing (one batch) with several fork counts. For
# each run: wall time of ansible-playbook, the converge task's time per
# device (from Ansible's junit report: mean and max), and the program's own
# share of it (the module's program_seconds).
#
#   bench/fleet_rollout.sh BUILD_DIR [SIZES] [FORKS]
#
# SIZES defaults to "8 16 32", FORKS to "4 16 32" (counts above a fleet's
# size are left out). Needs root; uses its own bridge and addresses
# (vfbb0, 10.214.0.0/16), so it can run beside the fleet tests.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/.." && pwd)
BUILD=$(cd "${1:?build dir}" && pwd)
SIZES=${2:-8 16 32}
FORKS=${3:-4 16 32}
export VARO_FLEET_STATE=${VARO_FLEET_STATE:-/tmp/varo-fleet-bench}
export VARO_FLEET_BRIDGE=vfbb0 VARO_FLEET_NET=10.214 VARO_FLEET_PREFIX=vb
FLEET=$SRC/tests/fleet/fleet.sh
STATE=$VARO_FLEET_STATE

trap '"$FLEET" down' EXIT

# One rollout; prints "wall mean max program" (seconds).
rollout() { # forks [ansible-playbook options]
  local forks=$1; shift
  rm -rf "$STATE/junit"
  local t0 t1
  t0=$(date +%s.%N)
  ANSIBLE_CONFIG=$STATE/ansible.cfg ANSIBLE_HOME=$STATE/ansible ANSIBLE_FORKS=$forks \
    ANSIBLE_CALLBACKS_ENABLED=junit JUNIT_OUTPUT_DIR=$STATE/junit JUNIT_TASK_CLASS=yes \
    ansible-playbook -i "$STATE/inventory.yml" "$SRC/ansible/playbooks/rollout.yml" \
    -e varo_credential_kind=AUTO_PROVISION "$@" >"$STATE/play.log" 2>&1 ||
    { tail -n 40 "$STATE/play.log" >&2; return 1; }
  t1=$(date +%s.%N)
  /usr/bin/python3 - "$STATE/junit" "$(echo "$t1 - $t0" | bc)" <<'EOF'
import glob, json, sys
import xml.etree.ElementTree as ET
times, program = [], []
for path in glob.glob(sys.argv[1] + "/*.xml"):
    for case in ET.parse(path).iter("testcase"):
        if "Converge the node on it" not in case.get("name", ""):
            continue
        times.append(float(case.get("time")))
        out = case.find("system-out")
        if out is not None and out.text:
            program.append(json.loads(out.text).get("program_seconds", 0.0))
mean = sum(times) / len(times) if times else 0.0
print("%.1f %.2f %.2f %.2f" % (float(sys.argv[2]), mean, max(times or [0]), sum(program) / len(program) if program else 0))
EOF
}

printf '%-8s %-28s %6s %8s %8s %8s %8s\n' devices run forks wall_s task_s task_max program_s
for n in $SIZES; do
  "$FLEET" up "$n" "$BUILD" >/dev/null
  mkdir -p "$STATE/collections/ansible_collections/varo" "$STATE/ansible"
  ln -sfn "$SRC/ansible" "$STATE/collections/ansible_collections/varo/node"
  printf '[defaults]\ncollections_path = %s\nretry_files_enabled = False\n[ssh_connection]\npipelining = True\ncontrol_path_dir = %s\n' \
    "$STATE/collections" "$STATE/ansible/cp" >"$STATE/ansible.cfg"
  for set in creds creds2; do
    mkdir -p "$STATE/$set"
    for i in $(seq 1 "$n"); do
      "$BUILD/varo-credtool" masterkey --out "$STATE/$set/d$i.bin" --cert "$(echo "bench $set d$i" | base64 -w0)" \
        --endpoint https://127.0.0.1:9/ >/dev/null
    done
  done
  read -r wall mean max prog < <(rollout 16 -e "varo_credential_dir=$STATE/creds")
  printf '%-8s %-28s %6s %8s %8s %8s %8s\n' "$n" "install, canary batches" 16 "$wall" - - "$prog"
  for forks in $FORKS; do
    [ "$forks" -le "$n" ] || continue
    read -r wall mean max prog < <(rollout "$forks" -e "varo_credential_dir=$STATE/creds" \
      -e '{"varo_batches": ["100%"]}')
    printf '%-8s %-28s %6s %8s %8s %8s %8s\n' "$n" "no change, one batch" "$forks" "$wall" "$mean" "$max" "$prog"
  done
  forks=$(( n < 16 ? n : 16 ))
  read -r wall mean max prog < <(rollout "$forks" -e "varo_credential_dir=$STATE/creds2" -e '{"varo_batches": ["100%"]}')
  printf '%-8s %-28s %6s %8s %8s %8s %8s\n' "$n" "rotation, one batch" "$forks" "$wall" "$mean" "$max" "$prog"
  "$FLEET" down
done
