#!/bin/bash
# Places the VARO launchers on the user's desktop and marks them as trusted so
# that the desktop runs them without asking. Started by the autostart entry
# at every graphical login; once every launcher has been copied and trusted a
# flag file records the desktop directory and later logins do nothing until
# that directory changes. All output goes to a log file in the user's cache.

FLAG_FILE="$HOME/.config/varo-desktop-icons-setup.done"
LOG_FILE="$HOME/.cache/varo-desktop-icons-setup.log"
APPS_DIR="${VARO_APPS_DIR:-/usr/share/applications}"
LAUNCHERS=(varo-node.desktop varo-intro.desktop varo-learninghub.desktop)

mkdir -p "$(dirname "$LOG_FILE")" 2>/dev/null
exec >>"$LOG_FILE" 2>&1

log() {
  echo "[$(date -u '+%Y-%m-%dT%H:%M:%SZ')] $*"
}

show() {
  if [ -n "$1" ]; then echo "$1"; else echo "<unset>"; fi
}

# The desktop directory has a localised name on many systems, so ask the
# user-dirs tools before falling back to ~/Desktop.
find_desktop_dir() {
  local dirs_file="$HOME/.config/user-dirs.dirs"
  local dir=""
  if [ ! -f "$dirs_file" ] && command -v xdg-user-dirs-update >/dev/null 2>&1; then
    xdg-user-dirs-update >/dev/null 2>&1
  fi
  if command -v xdg-user-dir >/dev/null 2>&1; then
    dir="$(xdg-user-dir DESKTOP 2>/dev/null)"
  fi
  if [ -z "$dir" ] && [ -f "$dirs_file" ]; then
    dir="$(sed -n 's/^XDG_DESKTOP_DIR="\(.*\)"$/\1/p' "$dirs_file" | tail -n 1)"
    dir="${dir//\$HOME/$HOME}"
  fi
  if [ -z "$dir" ] || [ "$dir" = "$HOME" ] || [ "$dir" = "$HOME/" ]; then
    dir="$HOME/Desktop"
  fi
  echo "$dir"
}

DESKTOP_DIR="$(find_desktop_dir)"

log "start: uid=$(id -u) user=$(id -un 2>/dev/null)"
log "XDG_CURRENT_DESKTOP=$(show "${XDG_CURRENT_DESKTOP:-}")"
log "DBUS_SESSION_BUS_ADDRESS=$(show "${DBUS_SESSION_BUS_ADDRESS:-}")"
log "XDG_RUNTIME_DIR=$(show "${XDG_RUNTIME_DIR:-}")"
log "desktop directory: $DESKTOP_DIR"

if [ -f "$FLAG_FILE" ] && [ "$(cat "$FLAG_FILE")" = "$DESKTOP_DIR" ]; then
  log "flag file exists for $DESKTOP_DIR, skipping"
  exit 0
fi

mkdir -p "$DESKTOP_DIR"

copied=()
for name in "${LAUNCHERS[@]}"; do
  src="$APPS_DIR/$name"
  dst="$DESKTOP_DIR/$name"
  if [ ! -f "$src" ]; then
    log "missing source $src"
    continue
  fi
  if cp -f "$src" "$dst" && chmod +x "$dst"; then
    copied+=("$dst")
    log "copied $src to $dst"
  else
    log "failed to copy $src to $dst"
  fi
done

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  bus="/run/user/$(id -u)/bus"
  if [ -S "$bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
    log "using session bus $DBUS_SESSION_BUS_ADDRESS"
  fi
fi

trusted=0
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v gio >/dev/null 2>&1; then
  for dst in "${copied[@]}"; do
    [ -f "$dst" ] || continue
    if gio set "$dst" metadata::trusted true; then
      trusted=$((trusted + 1))
      log "trusted $dst"
    else
      log "failed to trust $dst"
    fi
  done
else
  log "no session bus or no gio, skipping trust step"
fi

log "result: copied=${#copied[@]} trusted=$trusted"

if [ "${#copied[@]}" -gt 0 ] && [ "$trusted" -eq "${#copied[@]}" ]; then
  mkdir -p "$(dirname "$FLAG_FILE")"
  printf '%s\n' "$DESKTOP_DIR" >"$FLAG_FILE"
  log "wrote flag file $FLAG_FILE"
else
  log "not writing flag (will retry on next login)"
fi
