#!/usr/bin/env bash
# A fleet of simulated devices on this machine, for driving the Ansible
# collection over SSH as an operator would:
#
#   fleet.sh up N BUILD_DIR   N devices (N <= 200), the program installed on
#                             each from the package made from BUILD_DIR
#   fleet.sh down             stop everything "up" started and remove it
#   fleet.sh exec I CMD...    run CMD inside device I's view (its network,
#                             its file system, as root)
#   fleet.sh unreachable I    drop device I's address (ssh can no longer
#                             reach it) / reachable I puts it back
#   fleet.sh engine-stop I    stop device I's Docker daemon / engine-start I
#   fleet.sh power-cut I      SIGKILL every process of device I (its
#                             engine, the program, its SSH server)
#   fleet.sh boot I           as after a reboot: device I's mounts of its
#                             engine and its /run gone, its SSH server and
#                             Docker started again
#   fleet.sh pids I           the recorded process ids of device I
#
# Each device has its own network namespace with one address on the bridge
# vfbr0 (10.213.0.0/16; the controller is 10.213.0.1; VARO_FLEET_BRIDGE,
# VARO_FLEET_NET and VARO_FLEET_PREFIX choose others), its own mount
# namespace whose root is an overlay of this machine's root on a tmpfs of
# its own (so the program's install root, payload directories, lock, state
# and log folders, and Docker's data are the device's alone), its own
# dockerd (stub node images loaded from an archive) and its own sshd (keys
# made per run). Nothing of this machine's own Docker or system paths is
# touched. State lives in $VARO_FLEET_STATE (default /tmp/varo-fleet): the
# inventory (inventory.yml), the SSH client key and known_hosts, and one
# directory per device with its recorded process ids. Only processes whose
# ids are recorded there, or that run in a device's network namespace, are
# ever stopped.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
STATE=${VARO_FLEET_STATE:-/tmp/varo-fleet}
BRIDGE=${VARO_FLEET_BRIDGE:-vfbr0}
NET=${VARO_FLEET_NET:-10.213}
PREFIX=${VARO_FLEET_PREFIX:-vf}
REGISTRY_HOST=${VARO_REGISTRY_HOST:-registry.varo.example}
IMAGES=("varo-edge/nodekeeper:v1.2.0" "varo-edge/system-agent:v1.2.0" "varo-edge/watchtower:v1.0")
# Where the program's install finds the staged image archive.
ARCHIVE_IN_DEVICE=/opt/Morvel/nodekeeper/varo-images.tar.gz

log() { echo "fleet: $*" >&2; }
die() { log "$*"; exit 1; }

dev_dir() { echo "$STATE/dev$1"; }
dev_ns() { echo "$PREFIX$1"; }
# 10.213.H.L for device I (1-based): up to 200 devices.
dev_addr() { echo "$NET.$(( ($1 + 9) / 250 + 1 )).$(( ($1 + 9) % 250 + 1 ))"; }
dev_init() { cat "$(dev_dir "$1")/init.pid"; }

# Runs a command in device I's mount and network namespaces, below its root.
dev_exec() {
  local i=$1; shift
  nsenter -t "$(dev_init "$i")" -m -n -- chroot "$(dev_dir "$i")/root" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
}

# Starts a long-running process of device I in the background; records its id.
dev_spawn() {
  local i=$1 name=$2; shift 2
  local d
  d=$(dev_dir "$i")
  # The process outlives this script: it keeps none of its descriptors
  # (a caller's lock above all).
  (
    for fd in /proc/self/fd/*; do
      n=${fd##*/}
      if [ "$n" -gt 2 ]; then eval "exec $n>&-" 2>/dev/null || true; fi
    done
    exec setsid nsenter -t "$(dev_init "$i")" -m -n -- chroot "$d/root" /usr/bin/env -i \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 NO_PROXY=127.0.0.1,localhost \
      "$@" >>"$d/$name.log" 2>&1 </dev/null
  ) &
  echo $! >"$d/$name.pid"
}

wait_for() { # seconds description command...
  local deadline=$(( $(date +%s) + $1 )) what=$2; shift 2
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || die "timed out waiting for $what"
    sleep 0.2
  done
}

start_engine() {
  local i=$1
  dev_exec "$i" rm -f /run/docker.sock /run/docker.pid
  dev_spawn "$i" dockerd dockerd --config-file /etc/docker/fleet-daemon.json
}

engine_answers() { dev_exec "$1" docker version --format '{{.Server.Version}}'; }

start_sshd() { dev_spawn "$1" sshd /usr/sbin/sshd -D -e -f /etc/ssh/fleet_sshd_config; }

stop_pid() { # pidfile
  [ -f "$1" ] || return 0
  local pid
  pid=$(cat "$1")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$1"
}

# Every process of device I but its holder: those in its network namespace
# (its daemons and what they started) and those in its engine's cgroup (its
# containers, which have network namespaces of their own and outlive a
# killed shim). All of them were started by this script.
kill_device_processes() {
  local i=$1 sig=$2 holder pid
  holder=$(dev_init "$i")
  for pid in $(ip netns pids "$(dev_ns "$i")" 2>/dev/null) $(container_pids "$i"); do
    [ "$pid" = "$holder" ] || kill "-$sig" "$pid" 2>/dev/null || true
  done
}
container_pids() {
  find /sys/fs/cgroup/*/"varo-fleet-$(dev_ns "$1")" -name cgroup.procs -exec cat {} + 2>/dev/null | sort -u
}

# --- one device ----------------------------------------------------------------

# The device's own view: runs inside its new mount namespace (as the holder
# process), mounts it and then stays, keeping the namespace alive.
device_view() {
  local d=$1 r=$1/root
  mount -t tmpfs -o size=4g,mode=0755 "varo-fleet" "$d/t"
  mkdir -p "$d/t/up" "$d/t/work" "$d/t/docker"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$d/t/up,workdir=$d/t/work" "$r"
  mount -t proc proc "$r/proc"
  mount -t sysfs sysfs "$r/sys"  # this namespace's network devices
  mount --rbind /sys/fs/cgroup "$r/sys/fs/cgroup"
  mount --rbind /dev "$r/dev"
  mount -t tmpfs -o mode=0755 tmpfs "$r/run"
  mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
  mount -t tmpfs -o mode=0700 tmpfs "$r/root"
  mkdir -p "$r/var/lib/docker" "$r/run/sshd" "$r/run/lock"
  mount --bind "$d/t/docker" "$r/var/lib/docker"
  # What other programs left on this machine is not the device's.
  rm -rf "$r/opt/Morvel" "$r/var/lib/varo-node-activator" "$r/var/log/varo-node" "$r/data/node" \
    "$r/etc/docker"
  mkdir -p "$r/etc/docker" "$r/etc/ssh" "$r/root/.ssh" "$r/opt/Morvel/nodekeeper"
  cp -r "$d/stage/." "$r/"
  echo ready >"$d/ready"
  exec sleep infinity
}

device_up() {
  local i=$1 build=$2
  local d ns addr mac
  d=$(dev_dir "$i"); ns=$(dev_ns "$i"); addr=$(dev_addr "$i")
  mac=$(printf '02:00:0a:d5:%02x:%02x' $(( i / 256 )) $(( i % 256 )))
  mkdir -p "$d/t" "$d/root" "$d/stage/etc/ssh" "$d/stage/etc/docker" "$d/stage/root/.ssh" \
    "$d/stage/opt/Morvel/nodekeeper"
  ip netns add "$ns"
  ip link add "${ns}h" type veth peer name eth0 netns "$ns"
  ip -n "$ns" link set eth0 address "$mac"
  ip link set "${ns}h" master "$BRIDGE" up
  ip -n "$ns" addr add "$addr/16" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up

  ssh-keygen -q -t ed25519 -N '' -C "$ns" -f "$d/stage/etc/ssh/fleet_host_ed25519_key"
  cp "$STATE/id_ed25519.pub" "$d/stage/etc/ssh/fleet_authorized_keys"
  cat >"$d/stage/etc/ssh/fleet_sshd_config" <<EOF
ListenAddress $addr
HostKey /etc/ssh/fleet_host_ed25519_key
PidFile /run/sshd.pid
AuthorizedKeysFile /etc/ssh/fleet_authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 200
MaxSessions 50
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
  cp "$HERE/../engine/runc-dropcap.sh" "$d/stage/etc/docker/runc-dropcap"
  chmod 0755 "$d/stage/etc/docker/runc-dropcap"
  # No iptables rules, no forwarding, no default bridge; its containers in
  # a cgroup of their own so that the clean-up finds them.
  cat >"$d/stage/etc/docker/fleet-daemon.json" <<EOF
{
  "runtimes": { "varo-dropcap": { "path": "/etc/docker/runc-dropcap" } },
  "default-runtime": "varo-dropcap",
  "iptables": false, "ip-forward": false, "ip-masq": false, "bridge": "none",
  "storage-driver": "overlay2",
  "cgroup-parent": "/varo-fleet-$ns",
  "log-level": "warn"
}
EOF
  cp "$STATE/varo.deb" "$d/stage/root/varo-node-activator.deb"
  cp "$STATE/images.tar.gz" "$d/stage$ARCHIVE_IN_DEVICE"

  (
    for fd in /proc/self/fd/*; do
      n=${fd##*/}
      if [ "$n" -gt 2 ]; then eval "exec $n>&-" 2>/dev/null || true; fi
    done
    exec setsid nsenter --net="/run/netns/$ns" -- unshare --mount --propagation private -- \
      "$0" __view "$d" >"$d/view.log" 2>&1 </dev/null
  ) &
  echo $! >"$d/init.pid"
  wait_for 30 "device $i's view" test -f "$d/ready"
  start_engine "$i"
  start_sshd "$i"
  printf '%s %s\n' "$addr" "$(cut -d ' ' -f 1,2 "$d/stage/etc/ssh/fleet_host_ed25519_key.pub")" >>"$STATE/known_hosts"
}

device_ready() {
  local i=$1
  wait_for 120 "device $i's engine" engine_answers "$i"
  dev_exec "$i" docker load -i "$ARCHIVE_IN_DEVICE" >/dev/null
  dev_exec "$i" dpkg -i /root/varo-node-activator.deb >/dev/null
  # The loaded images are the archive the install would load; an install
  # loads it again only when one is missing.
  dev_exec "$i" docker image rm "${IMAGES[@]/#/$REGISTRY_HOST/}" >/dev/null
}

device_down() {
  local i=$1 d ns
  d=$(dev_dir "$i"); ns=$(dev_ns "$i")
  if [ -f "$d/init.pid" ] && kill -0 "$(cat "$d/init.pid")" 2>/dev/null; then
    dev_exec "$i" sh -c 'docker ps -q | xargs -r docker stop -t 2' >/dev/null 2>&1 || true
    stop_pid "$d/sshd.pid"
    stop_pid "$d/dockerd.pid"
    kill_device_processes "$i" KILL
    stop_pid "$d/init.pid"
  fi
  rm -f "$d"/*.pid
  ip netns del "$ns" 2>/dev/null || true
  ip link del "${ns}h" 2>/dev/null || true
  local cg
  for cg in /sys/fs/cgroup/*/"varo-fleet-$ns"; do
    [ -d "$cg" ] && find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
}

# --- the fleet -------------------------------------------------------------------

# The stub node images (busybox-static and the stub scripts of the engine
# tests) as a docker-save archive, made on device 1's own engine.
make_archive() {
  local root id img
  root=$(mktemp -d)
  mkdir -p "$root/bin" "$root/tmp" "$root/opt/Morvel/nodekeeper" "$root/etc"
  cp "$(command -v busybox)" "$root/bin/busybox"
  for applet in $("$root/bin/busybox" --list); do
    [ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
  done
  install -m 0755 "$HERE/../engine/stub/nodekeeper" "$root/opt/Morvel/nodekeeper/nodekeeper"
  install -m 0755 "$HERE/../engine/stub/idle" "$root/bin/idle"
  tar -C "$root" -cf "$STATE/rootfs.tar" .
  rm -rf "$root"
  local d
  d=$(dev_dir 1)
  # The device's /tmp is mounted in its own namespace only.
  nsenter -t "$(dev_init 1)" -m -- cp "$STATE/rootfs.tar" "$d/root/tmp/rootfs.tar"
  id=$(dev_exec 1 docker import --change 'ENV PATH=/bin' --change 'CMD ["/bin/idle"]' /tmp/rootfs.tar)
  local refs=()
  for img in "${IMAGES[@]}"; do
    dev_exec 1 docker tag "$id" "$REGISTRY_HOST/$img"
    refs+=("$REGISTRY_HOST/$img")
  done
  dev_exec 1 sh -c "docker save ${refs[*]} | gzip -1 >/tmp/images.tar.gz"
  nsenter -t "$(dev_init 1)" -m -- cp "$d/root/tmp/images.tar.gz" "$STATE/images.tar.gz"
  nsenter -t "$(dev_init 1)" -m -- cp "$STATE/images.tar.gz" "$d/root$ARCHIVE_IN_DEVICE"
  dev_exec 1 docker image rm "${refs[@]}" >/dev/null
  dev_exec 1 docker image rm "$id" >/dev/null 2>&1 || true
}

write_inventory() {
  local n=$1 i
  {
    echo "varo_nodes:"
    echo "  hosts:"
    for i in $(seq 1 "$n"); do
      echo "    d$i:"
      echo "      ansible_host: $(dev_addr "$i")"
      echo "      varo_device: $i"
    done
    echo "  vars:"
    echo "    ansible_user: root"
    echo "    ansible_python_interpreter: /usr/bin/python3"
    echo "    ansible_ssh_private_key_file: $STATE/id_ed25519"
    echo "    ansible_ssh_common_args: >-"
    echo "      -o UserKnownHostsFile=$STATE/known_hosts -o StrictHostKeyChecking=yes -o ConnectTimeout=5
      -o ServerAliveInterval=2 -o ServerAliveCountMax=3"
  } >"$STATE/inventory.yml"
}

fleet_up() {
  local n=$1 build=$2 i
  [ "$n" -ge 1 ] && [ "$n" -le 200 ] || die "between 1 and 200 devices"
  [ ! -e "$STATE/devices" ] || die "a fleet is already up in $STATE (fleet.sh down first)"
  ip link show "$BRIDGE" >/dev/null 2>&1 && die "$BRIDGE exists already"
  mkdir -p "$STATE"
  echo "$n" >"$STATE/devices"
  : >"$STATE/known_hosts"
  ssh-keygen -q -t ed25519 -N '' -C varo-fleet -f "$STATE/id_ed25519"
  cpack -G DEB -B "$STATE/deb" --config "$build/CPackConfig.cmake" >"$STATE/cpack.log" 2>&1 ||
    { cat "$STATE/cpack.log" >&2; die "cpack failed"; }
  cp "$STATE"/deb/varo-node-activator_*_amd64.deb "$STATE/varo.deb"
  rm -rf "$STATE/deb"
  ip link add "$BRIDGE" type bridge
  ip addr add "$NET.0.1/16" dev "$BRIDGE"
  ip link set "$BRIDGE" up

  # Device 1 first: its engine makes the image archive the others get.
  : >"$STATE/images.tar.gz"
  device_up 1 "$build"
  wait_for 120 "device 1's engine" engine_answers 1
  make_archive
  for i in $(seq 2 "$n"); do device_up "$i" "$build"; done
  local pids=()
  for i in $(seq 1 "$n"); do device_ready "$i" & pids+=($!); done
  local failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  [ "$failed" = 0 ] || die "a device did not come up"
  write_inventory "$n"
  for i in $(seq 1 "$n"); do
    wait_for 30 "device $i's ssh" ssh -i "$STATE/id_ed25519" -o UserKnownHostsFile="$STATE/known_hosts" \
      -o StrictHostKeyChecking=yes -o ConnectTimeout=2 -o BatchMode=yes "root@$(dev_addr "$i")" true
  done
  log "$n devices up; inventory $STATE/inventory.yml"
}

fleet_down() {
  [ -d "$STATE" ] || return 0
  local n i
  n=$(cat "$STATE/devices" 2>/dev/null || ls -d "$STATE"/dev* 2>/dev/null | wc -l)
  # SSH connections that Ansible keeps open to the devices.
  local sock
  for sock in "$STATE"/ansible/cp/*; do
    [ -S "$sock" ] && ssh -o ControlPath="$sock" -O exit dummy >/dev/null 2>&1 || true
  done
  for i in $(seq 1 "$n"); do device_down "$i" & done
  wait
  ip link del "$BRIDGE" 2>/dev/null || true
  rm -rf "$STATE"
}

case "${1:-}" in
  __view) device_view "$2" ;;
  up) [ $# -eq 3 ] || die "usage: fleet.sh up N BUILD_DIR"; fleet_up "$2" "$3" ;;
  down) fleet_down ;;
  exec) i=$2; shift 2; dev_exec "$i" "$@" ;;
  unreachable) ip -n "$(dev_ns "$2")" addr del "$(dev_addr "$2")/16" dev eth0 ;;
  reachable) ip -n "$(dev_ns "$2")" addr add "$(dev_addr "$2")/16" dev eth0 ;;
  engine-stop) stop_pid "$(dev_dir "$2")/dockerd.pid" ;;
  engine-start) start_engine "$2"; wait_for 120 "device $2's engine" engine_answers "$2" ;;
  power-cut) kill_device_processes "$2" KILL; rm -f "$(dev_dir "$2")/dockerd.pid" "$(dev_dir "$2")/sshd.pid" ;;
  boot)
    # What a reboot loses: every mount the engine made (container roots,
    # network namespaces) and the volatile /run.
    r=$(dev_dir "$2")/root
    nsenter -t "$(dev_init "$2")" -m -- sh -c "
      awk '{print \$5}' /proc/self/mountinfo | grep -E '^$r/(run/|var/lib/docker/)' | sort -r |
        xargs -r -n1 umount -l
      find $r/run -mindepth 1 -delete
      mkdir -p $r/run/sshd $r/run/lock"
    start_sshd "$2"
    start_engine "$2"
    wait_for 120 "device $2's engine" engine_answers "$2"
    ;;
  pids) cat "$(dev_dir "$2")"/*.pid ;;
  *) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
