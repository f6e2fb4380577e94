#!/usr/bin/env bash
# Real Docker engine for the node tests, usable by hand:
#
#   engine.sh up              start dockerd when no engine answers, remember
#                             what the host looked like, build the stub images
#   engine.sh images          (re)build the stub images when a tag is missing
#   engine.sh registry-start  serve the stub images from a local registry on
#                             127.0.0.1; prints host:port
#   engine.sh archive FILE    write the stub images as a gzipped docker save
#   engine.sh reset           remove the node's containers and networks and
#                             the images pulled from the local registry, and
#                             put the host paths back as they were at "up"
#   engine.sh down            reset, stop the registry, remove the stub images
#                             and stop the dockerd that "up" started
#
# State lives in $VARO_ENGINE_STATE (default /tmp/varo-test-engine). Only
# processes whose ids this script recorded are ever stopped.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
STATE=${VARO_ENGINE_STATE:-/tmp/varo-test-engine}
SOCK=/var/run/docker.sock
DATA_ROOT=/var/lib/docker
EXEC_ROOT=/var/run/docker
PIDFILE=/var/run/docker.pid

# Image names as the Compose template names them by default.
REGISTRY_HOST=${VARO_REGISTRY_HOST:-registry.varo.example}
IMAGES=(
  "varo-edge/nodekeeper:v1.2.0"
  "varo-edge/system-agent:v1.2.0"
  "varo-edge/watchtower:v1.0"
)
CONTAINERS=(nodekeeper system-agent watchtower)

# Host paths the node install writes or makes Docker create (bind-mount
# sources that do not exist are created as directories). Paths that existed
# at "up" are saved and put back; the others are deleted at "reset".
OWNED_PATHS=(
  /opt/Morvel
  /data/node
  /var/lib/varo-node-activator
  /var/log/varo-node
  /masterKey.bin /masterKey.bin.sandbox02
  /etc/skel/Desktop/varo-intro.desktop
  /etc/skel/Desktop/varo-learninghub.desktop
  /etc/skel/Desktop/varo-node.desktop
  /etc/xdg/autostart/varo-desktop-setup.desktop
  /usr/share/applications/varo-intro.desktop
  /usr/share/applications/varo-learninghub.desktop
  /usr/share/applications/varo-node.desktop
  /usr/share/backgrounds/VARO_Node_Wizard.ico
  /usr/share/backgrounds/favicon-morvel.ico
  /usr/lib/Morvel
  /lib/libQIRA-4.00.so /lib/libQIRA-4.00.so.1 /lib/libQIRA-4.00.so.1.0.0
  /lib/libjansson.a /lib/libjansson.so /lib/libjansson.so.4
  /lib/libjansson.so.4.11.0 /lib/libQiraIoT.so /lib/libQiraIoT.so.1.0.0
)
# Parent directories of the above: deleted at "reset" only when they did not
# exist at "up" (their other content is never touched).
PARENT_DIRS=(
  /etc/skel/Desktop /etc/skel /etc/xdg/autostart /etc/xdg
  /usr/share/applications /usr/share/backgrounds /opt
)
# Parents deleted at "reset" only when they did not exist at "up" and are
# empty by then (the tests' custom install location lives below /data).
EMPTY_PARENT_DIRS=(/data)

log() { echo "engine: $*" >&2; }
die() { log "$*"; exit 1; }

engine_answers() { timeout 10 docker version --format '{{.Server.Version}}' >/dev/null 2>&1; }

start_dockerd() {
  if engine_answers; then
    log "a Docker engine already answers; using it"
    return
  fi
  mkdir -p "$STATE"
  if [ -f "$STATE/dockerd.pid" ] && ! kill -0 "$(cat "$STATE/dockerd.pid")" 2>/dev/null; then
    log "the dockerd started here earlier died; removing its socket and pidfile"
    rm -f "$SOCK" "$PIDFILE"
  fi
  local p
  for p in "$SOCK" "$PIDFILE"; do
    [ -e "$p" ] && die "$p exists but no engine answers; refusing to start another dockerd"
  done
  local created=()
  [ -e "$DATA_ROOT" ] || created+=("$DATA_ROOT")
  [ -e "$EXEC_ROOT" ] || created+=("$EXEC_ROOT")
  [ -e /var/run/containerd ] || created+=(/var/run/containerd)
  [ -e /opt/containerd ] || created+=(/opt/containerd)
  [ -e /etc/docker ] || created+=(/etc/docker)
  [ -e /etc/docker/key.json ] || created+=(/etc/docker/key.json)
  # Appended: after a crash the list of the earlier start still counts.
  printf '%s\n' "${created[@]}" >>"$STATE/dockerd.created"

  cp "$HERE/runc-dropcap.sh" "$STATE/runc-dropcap"
  chmod 0755 "$STATE/runc-dropcap"
  # No iptables rules, no IP forwarding, no default bridge: the node's own
  # bridge network still works between containers, nothing reaches out, and
  # the host's firewall and sysctls stay as they are.
  cat >"$STATE/daemon.json" <<JSON
{
  "runtimes": { "varo-dropcap": { "path": "$STATE/runc-dropcap" } },
  "default-runtime": "varo-dropcap",
  "iptables": false,
  "ip-forward": false,
  "ip-masq": false,
  "bridge": "none",
  "storage-driver": "overlay2",
  "log-opts": { "max-size": "10m", "max-file": "3" },
  "log-level": "warn"
}
JSON
  # Every pull that is not for 127.0.0.1 goes to a proxy that does not exist:
  # the engine can never fetch anything from outside. (-check compares these
  # with its own environment; tests that expect it all OK pass the same.)
  # The daemon outlives this script: it must not keep any descriptor the
  # caller handed down, above all the host lock that `flock` holds open
  # (a daemon left holding it would block every later locked run).
  (
    for fd in /proc/self/fd/*; do
      n=${fd##*/}
      if [ "$n" -gt 2 ]; then eval "exec $n>&-" 2>/dev/null || true; fi
    done
    HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 \
      NO_PROXY=127.0.0.1,localhost \
      exec setsid dockerd --config-file "$STATE/daemon.json" \
        --host "unix://$SOCK" --data-root "$DATA_ROOT" --exec-root "$EXEC_ROOT" \
        --pidfile "$PIDFILE" >"$STATE/dockerd.log" 2>&1 </dev/null
  ) &
  echo $! >"$STATE/dockerd.pid"
  
  for _ in $(seq 1 60); do
    engine_answers && { log "dockerd $(cat "$STATE/dockerd.pid") is up"; return; }
    kill -0 "$(cat "$STATE/dockerd.pid")" 2>/dev/null || break
    sleep 0.5
  done
  tail -n 30 "$STATE/dockerd.log" >&2 || true
  stop_dockerd
  die "dockerd did not come up"
}

stop_dockerd() {
  [ -f "$STATE/dockerd.pid" ] || return 0
  local pid
  pid=$(cat "$STATE/dockerd.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    
    for _ in $(seq 1 60); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  rm -f "$STATE/dockerd.pid"
  # Remove what starting the engine created, once nothing is mounted there.
  if [ -f "$STATE/dockerd.created" ]; then
    local p real
    while read -r p; do
      [ -n "$p" ] || continue
      real=$(realpath -m "$p")
      awk -v root="$real" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts |
        sort -r | xargs -r -n1 umount -l || true
      rm -rf "$p" || log "could not remove $p"
    done < <(sort -u "$STATE/dockerd.created")
    rm -f "$STATE/dockerd.created"
  fi
  rm -f "$SOCK"
}

# --- host paths -------------------------------------------------------------

snapshot_host() {
  mkdir -p "$STATE/host"
  : >"$STATE/host/existed"
  local p
  for p in "${OWNED_PATHS[@]}" "${PARENT_DIRS[@]}" "${EMPTY_PARENT_DIRS[@]}"; do
    if [ -e "$p" ] || [ -L "$p" ]; then echo "$p" >>"$STATE/host/existed"; fi
  done
  local save=()
  for p in "${OWNED_PATHS[@]}"; do
    if [ -e "$p" ] || [ -L "$p" ]; then save+=("${p#/}"); fi
  done
  rm -f "$STATE/host/saved.tar"
  if [ "${#save[@]}" -gt 0 ]; then
    tar -C / --xattrs --acls -cpf "$STATE/host/saved.tar" "${save[@]}"
  fi
}

restore_host() {
  [ -f "$STATE/host/existed" ] || return 0
  local p
  for p in "${OWNED_PATHS[@]}"; do
    rm -rf "$p"
  done
  if [ -f "$STATE/host/saved.tar" ]; then
    tar -C / --xattrs --acls -xpf "$STATE/host/saved.tar"
  fi
  for p in "${PARENT_DIRS[@]}"; do
    grep -qxF "$p" "$STATE/host/existed" || rm -rf "$p"
  done
  for p in "${EMPTY_PARENT_DIRS[@]}"; do
    grep -qxF "$p" "$STATE/host/existed" || rmdir "$p" 2>/dev/null || true
  done
}

# --- node containers --------------------------------------------------------

remove_node_containers() {
  engine_answers || return 0
  local c
  for c in "${CONTAINERS[@]}"; do
    docker rm -f "$c" >/dev/null 2>&1 || true
  done
  docker network ls --format '{{.Name}}' | grep -E '(^|_)varo_network$' |
    xargs -r docker network rm >/dev/null 2>&1 || true
}

guard_foreign_node() {
  local c
  for c in "${CONTAINERS[@]}"; do
    if docker inspect "$c" >/dev/null 2>&1 && [ ! -f "$STATE/dockerd.pid" ]; then
      die "container $c already exists on an engine these tests did not start; refusing to touch it"
    fi
  done
}

# --- images -----------------------------------------------------------------

build_images() {
  # Images built from other stub scripts are rebuilt.
  local sum
  sum=$(cat "$HERE/stub/nodekeeper" "$HERE/stub/idle" | sha256sum | cut -d ' ' -f 1)
  local missing=0 img
  for img in "${IMAGES[@]}"; do
    [ "$(docker image inspect --format '{{index .Config.Labels "varo.stub.sum"}}' "$REGISTRY_HOST/$img" \
      2>/dev/null)" = "$sum" ] || missing=1
  done
  [ "$missing" -eq 1 ] || return 0
  local busybox
  busybox=$(command -v busybox) || die "busybox-static is not installed"
  local root
  root=$(mktemp -d)
  mkdir -p "$root/bin" "$root/tmp" "$root/opt/Morvel/nodekeeper" "$root/etc"
  cp "$busybox" "$root/bin/busybox"
  local applet
  for applet in $("$busybox" --list); do
    [ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
  done
  install -m 0755 "$HERE/stub/nodekeeper" "$root/opt/Morvel/nodekeeper/nodekeeper"
  install -m 0755 "$HERE/stub/idle" "$root/bin/idle"
  local id
  id=$(tar -C "$root" -cf - . | docker import \
    --change 'ENV PATH=/bin' --change 'CMD ["/bin/idle"]' \
    --change 'LABEL org.opencontainers.image.title=varo-node-stub' \
    --change "LABEL varo.stub.sum=$sum" \
    - varo-test/node-stub:latest)
  rm -rf "$root"
  for img in "${IMAGES[@]}"; do
    docker tag "$id" "$REGISTRY_HOST/$img"
  done
  # An archive saved from older stub images is stale now.
  rm -f "$STATE/varo-images.tar.gz"
  log "stub images built"
}

# Images pulled from the local registry, so that the next pull fetches again.
remove_pulled_images() {
  engine_answers || return 0
  [ -f "$STATE/registry.addr" ] || return 0
  local img
  for img in "${IMAGES[@]}"; do
    docker rmi -f "$(cat "$STATE/registry.addr")/$img" >/dev/null 2>&1 || true
  done
}

remove_images() {
  engine_answers || return 0
  remove_pulled_images
  local img
  for img in "${IMAGES[@]}"; do
    docker rmi -f "$REGISTRY_HOST/$img" >/dev/null 2>&1 || true
  done
  docker rmi -f varo-test/node-stub:latest >/dev/null 2>&1 || true
}

write_archive() {
  local out=$1 img refs=()
  build_images
  for img in "${IMAGES[@]}"; do refs+=("$REGISTRY_HOST/$img"); done
  docker save "${refs[@]}" | gzip -1 >"$out"
}

# --- local registry ----------------------------------------------------------

free_port() {
  local port
  for port in $(shuf -i 20000-60000 -n 50); do
    if ! ss -Hltn "sport = :$port" | grep -q .; then echo "$port"; return; fi
  done
  die "no free port found"
}

start_registry() {
  if [ -f "$STATE/registry.pid" ] && kill -0 "$(cat "$STATE/registry.pid")" 2>/dev/null; then
    cat "$STATE/registry.addr"
    return
  fi
  mkdir -p "$STATE/registry"
  local port addr
  port=$(free_port)
  addr=127.0.0.1:$port
  cat >"$STATE/registry/config.yml" <<YAML
version: 0.1
log:
  level: warn
storage:
  filesystem:
    rootdirectory: $STATE/registry/data
http:
  addr: $addr
YAML
  setsid docker-registry serve "$STATE/registry/config.yml" \
    >"$STATE/registry/log" 2>&1 </dev/null &
  echo $! >"$STATE/registry.pid"
  echo "$addr" >"$STATE/registry.addr"
  
  for _ in $(seq 1 40); do
    busybox wget -q -O /dev/null "http://$addr/v2/" 2>/dev/null && break
    sleep 0.25
  done
  busybox wget -q -O /dev/null "http://$addr/v2/" 2>/dev/null || { stop_registry; die "registry did not come up"; }
  build_images
  local img
  for img in "${IMAGES[@]}"; do
    docker tag "$REGISTRY_HOST/$img" "$addr/$img"
    docker push "$addr/$img" >/dev/null
    # Only the registry holds these names now, so a pull has to fetch them.
    docker rmi "$addr/$img" >/dev/null
  done
  echo "$addr"
}

stop_registry() {
  if [ -f "$STATE/registry.pid" ]; then
    local pid
    pid=$(cat "$STATE/registry.pid")
    kill -TERM "$pid" 2>/dev/null || true
    
    for _ in $(seq 1 20); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.25
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    rm -f "$STATE/registry.pid"
  fi
  rm -rf "$STATE/registry"
}

# --- commands ---------------------------------------------------------------

case "${1:-}" in
  up)
    mkdir -p "$STATE"
    start_dockerd
    guard_foreign_node
    [ -f "$STATE/host/existed" ] || snapshot_host
    build_images
    ;;
  images) build_images ;;
  registry-start) start_registry ;;
  registry-stop) stop_registry ;;
  archive)
    [ $# -eq 2 ] || die "usage: engine.sh archive FILE"
    write_archive "$2"
    ;;
  reset)
    remove_node_containers
    remove_pulled_images
    restore_host
    ;;
  down)
    remove_node_containers
    restore_host
    rm -rf "$STATE/host"
    remove_images
    stop_registry
    rm -f "$STATE/registry.addr"
    stop_dockerd
    rm -rf "$STATE"
    ;;
  *)
    sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
