# Shared by the end-to-end scripts: a private temp folder and runtime folder, cleaned up on exit.
set -euo pipefail
T=$(mktemp -d /tmp/vostrelund-e2e-XXXXXX)
export XDG_RUNTIME_DIR="$T/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT

# fail MESSAGE: ends the test; the screen as it was goes to the screenshots, the program's output to stderr
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${SHOTS:-}" ] && [ -n "${DISPLAY:-}" ]; then
    mkdir -p "$SHOTS" && timeout 10 import -window root "$SHOTS/failed.png" 2>/dev/null || true
  fi
  [ ! -f "$T/out.log" ] || tail -n 20 "$T/out.log" >&2
  exit 1
}

# wait_for SECONDS COMMAND...: polls until the command succeeds
wait_for() {
  local limit=$1; shift
  local i
  for ((i = 0; i < limit * 20; i++)); do "$@" && return 0; sleep 0.05; done
  return 1
}

# install_copy FOLDER: the program in a folder of its own, as a user would unpack it
install_copy() {
  mkdir -p "$1"
  cp "$PROGRAM" "$1/vostrelund"
}

# watch_file GUARD_FOLDER PATH: puts a file on the guard's watch list as Add file(s) would: a backup copy
# with the file's stamp (an even second, as the DOS packed form keeps it) and a row in the list file.
watch_file() {
  local guard=$1 path=$2
  local name=${path//\//_}
  name=${name//:/\~}
  mkdir -p "$guard/Backup"
  touch -d '2024-05-06 07:08:10' "$path"
  cp -p "$path" "$guard/Backup/$name"
  local size=$(( $(stat -c %s "$path") / 1024 ))
  [ "$size" -eq 0 ] || size=$((size + 1))
  printf '%s\0%s\0%s\0%s\0' "$(basename "$path")" "$(dirname "$path")/" "$size KB" "Not checked" \
    >> "$guard/vostrelund.dta"
}

# watch_tree GUARD_FOLDER SITE FILES: a site of FILES small pages in folders of a hundred, all on the
# guard's watch list with their backup copies, as Add folder structure leaves them
watch_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
guard, site, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(guard + "/Backup", exist_ok=True)
stamp = 1714979290  # an even second
rows = []
for i in range(count):
    folder = "%s/part%03d/" % (site, i // 100)
    os.makedirs(folder, exist_ok=True)
    name = "page%05d.html" % i
    body = (("<p>page %d</p>\n" % i) * 300).encode()
    for path in (folder + name, guard + "/Backup/" + (folder + name).replace("/", "_")):
        with open(path, "wb") as f:
            f.write(body)
        os.utime(path, (stamp, stamp))
    size = len(body) // 1024
    rows.append((name, folder, "%d KB" % (size + 1 if size else 0)))
rows.sort()
with open(guard + "/vostrelund.dta", "ab") as f:
    for name, folder, size in rows:
        f.write(b"\0".join(x.encode() for x in (name, folder, size, "Not checked")) + b"\0")
PY
}

# settings GUARD_FOLDER INTERVAL LOG: a settings record (tag 26 07 00 44): dates and contents checked,
# pausing allowed, sound on, auto fix on, the log kept at LOG.
settings() {
  local guard=$1 interval=$2 log=$3
  python3 - "$guard/vostrelund.ini" "$interval" "$log" "$guard/alert.wav" <<'PY'
import struct, sys
path, interval, log, sound = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), sys.argv[4].encode()
record = struct.pack('<II', 0x44000726, interval) + bytes([1, 1, 0, 1, 0, 1])
record += sound.ljust(260, b'\0') + bytes([1, 1]) + log.ljust(260, b'\0')
assert len(record) == 536
open(path, 'wb').write(record)
PY
}

# settings_byte OFFSET VALUE: sets one byte of the guard's settings record (a flag: 10 ShowProgress,
# 274 AutoFix)
settings_byte() {
  python3 -c "import sys; f = open(sys.argv[1], 'r+b'); f.seek(int(sys.argv[2])); f.write(bytes([int(sys.argv[3])]))" \
    "$T/guard/vostrelund.ini" "$1" "$2"
}

# guard_with_page INTERVAL: the program in $T/guard watching $T/site/index.html, checked every INTERVAL
# seconds, the log in the guard's folder
guard_with_page() {
  install_copy "$T/guard"
  mkdir -p "$T/site"
  echo '<h1>index.html</h1>' > "$T/site/index.html"
  watch_file "$T/guard" "$T/site/index.html"
  settings "$T/guard" "$1" "$T/guard/vostrelund.log"
}

# start_desktop [tray|notray] [wm]: a virtual X server of the size DESKTOP_SIZE (800x600 unless set; not
# SCREEN, which the --shell output of xdotool sets), with a notification area (trayer) unless told notray,
# and with a window manager (openbox) when told wm. An X server can die at once while its display number
# is being freed, and trayer now and then dies on a fresh
# server: each is checked and, if need be, started again, so that a busy machine does not fail the test.
start_desktop() {
  local tray=${1:-tray} wm=${2:-} tool attempt xvfb panel_pid
  for tool in Xvfb xdotool trayer import xwininfo; do
    command -v "$tool" >/dev/null || fail "$tool is missing (the README's test command installs it)"
  done
  for attempt in 1 2 3 4 5; do
    : >"$T/dpy"
    Xvfb -displayfd 5 -screen 0 "${DESKTOP_SIZE:-800x600}x24" -nolisten tcp 5>"$T/dpy" 2>"$T/xvfb.log" &
    xvfb=$!
    if wait_for 30 test -s "$T/dpy"; then
      export DISPLAY=":$(cat "$T/dpy")"
      if wait_for 15 xdotool getdisplaygeometry >/dev/null 2>&1; then
        if [ "$tray" = tray ]; then
          trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x404040 \
            >/dev/null 2>&1 &
          panel_pid=$!
          if wait_for 20 xdotool search --classname '^panel$' >/dev/null 2>&1 && kill -0 "$panel_pid" 2>/dev/null; then
            PIDS+=("$xvfb" "$panel_pid")
            break
          fi
          kill "$panel_pid" 2>/dev/null || true
        else
          PIDS+=("$xvfb")
          break
        fi
      fi
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    [ "$attempt" -lt 5 ] || fail "no X server$([ "$tray" = tray ] && echo ' with a notification area') after 5 tries"
  done
  if [ "$wm" = wm ]; then
    command -v openbox >/dev/null || fail "openbox is missing (the README's test command installs it)"
    # On a busy machine openbox now and then never takes the screen: it is started again, as the server is.
    for attempt in 1 2 3; do
      openbox ${OPENBOX_DEBUG:+--debug} >"$T/openbox.log" 2>&1 &
      local openbox_pid=$!
      if wait_for 20 wm_running; then
        PIDS+=("$openbox_pid")
        break
      fi
      kill "$openbox_pid" 2>/dev/null || true
      wait "$openbox_pid" 2>/dev/null || true
      [ "$attempt" -lt 3 ] || { cat "$T/openbox.log" >&2; fail "no window manager after 3 tries"; }
    done
  fi
}

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# start_guard FOLDER: starts the program from its own folder on the X server; its pid goes to GUARD.
# Waits until the splash screen has gone and the program's windows exist.
start_guard() {
  (cd "$1" && exec env QT_QPA_PLATFORM=xcb ./vostrelund) >"$T/out.log" 2>&1 &
  GUARD=$!
  PIDS+=("$GUARD")
  wait_for 30 test -d "$1/Backup" || { cat "$T/out.log"; fail "the program did not start"; }
  wait_for 30 gone '^Vostrelund$' || fail "the splash screen stayed"
}

# docked: the program's icon sits in the notification area
docked() {
  local panel
  panel=$(xdotool search --classname '^panel$' 2>/dev/null | head -n 1)
  [ -n "$panel" ] && xwininfo -tree -id "$panel" 2>/dev/null | grep -q '"vostrelund"'
}

# colours WINDOW: how many colours its pixels hold; a window mapped but never painted has a handful
colours() {
  local n
  n=$(timeout 10 import -window "$1" png:- 2>/dev/null | timeout 10 convert png:- -format %k info: 2>/dev/null) || true
  echo "${n:-0}"
}

# uncache FOLDER...: drops the files' pages from the cache, so that reading them takes the disk's time
uncache() {
  python3 - "$@" <<'PY'
import os, sys
for top in sys.argv[1:]:
    for folder, _, names in os.walk(top):
        for name in names:
            fd = os.open(os.path.join(folder, name), os.O_RDONLY)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            os.close(fd)
PY
}
# drawn WINDOW [AT_LEAST]: the window holds a picture or texts, not one flat colour
drawn() { [ "$(colours "$1")" -ge "${2:-40}" ]; }

# viewable WINDOW: the window is mapped and shown
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# wm_state WINDOW: what the window manager made of a client window: Normal, Iconic (minimised),
# Withdrawn, or nothing when it never managed it
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: *//p'; }
# on_screen WINDOW: mapped, viewable and not minimised
on_screen() { viewable "$1" && [ "$(wm_state "$1")" = Normal ]; }

# ended PID: the process has ended
ended() { ! kill -0 "$1" 2>/dev/null; }

# shot NAME: a screenshot of the whole screen into $SHOTS, when the test was given a folder for them
shot() { if [ -n "${SHOTS:-}" ]; then mkdir -p "$SHOTS" && import -window root "$SHOTS/$1.png"; fi; }

# click_tray_icon [BUTTON]: a click on the program's icon in the notification area (1 left, 3 right)
click_tray_icon() {
  local panel
  wait_for 20 docked || fail "no icon docked in the notification area"
  panel=$(xdotool search --classname '^panel$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$panel")"
  xdotool mousemove $((X + WIDTH - 12)) $((Y + HEIGHT / 2)) click "${1:-1}"
}

# origin WINDOW: the screen position of the window's inside (a window manager's frame left out), "X Y"
origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}'
}

# tray_menu KEY TITLE: opens the icon's menu with a right click and picks the item whose accelerator is
# KEY, until a window titled TITLE shows (on a busy machine the menu may open late)
tray_menu() {
  local attempt
  for attempt in 1 2 3 4 5; do
    click_tray_icon 3
    sleep 0.5
    xdotool key "$1"
    if wait_for 10 xdotool search --onlyvisible --name "$2" >/dev/null 2>&1; then return 0; fi
    xdotool key Escape
  done
  fail "the tray menu's item $1 did not open $2"
}

# click_at WINDOW DX DY: a left click at a point of a window, from the top-left corner of its inside
click_at() {
  local at
  at=($(origin "$1"))
  xdotool mousemove $((at[0] + $2)) $((at[1] + $3)) click 1
}

# window TITLE_REGEX: waits (up to 30 s) for a visible window with that title and prints its id. Each
# search starts afresh: a window that goes away while xdotool walks the tree ends that walk with an X error.
window() {
  local id i
  for ((i = 0; i < 150; i++)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
# gone TITLE_REGEX: no visible window has that title
gone() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
