# Under a real X server with a notification area and a window manager: the first copy docks its tray
# icon; a second copy, from another folder, shows "Vostrelund already running!", ends with exit code 0
# once it is dismissed, and creates nothing. With the first copy's socket removed (as a cleaner of the
# temporary folder removes it), a second copy of the same folder finds the lock beside the state files
# held: the same message, and it guards nothing.
PROGRAM=$1
SHOTS=${2:-}
source "$(dirname "$0")/lib.sh"
start_desktop tray wm  # the window manager draws the box's caption, to be read whole

install_copy "$T/first"
(cd "$T/first" && exec env QT_QPA_PLATFORM=xcb ./vostrelund) >"$T/first.log" 2>&1 &
first=$!
PIDS+=("$first")
wait_for 30 test -d "$T/first/Backup" || fail "the first copy did not start"
wait_for 30 docked || fail "the first copy's icon did not dock"

install_copy "$T/second"
(cd "$T/second" && exec env QT_QPA_PLATFORM=xcb ./vostrelund) >"$T/second.log" 2>&1 &
second=$!
box=$(window '^Tessaryne Vostrelund$') || fail "no message box"
wait_for 10 drawn "$box" || fail "the message box was not drawn"
shot second-copy
[ "$(ls -A "$T/second")" = "vostrelund" ] || fail "the second copy created files: $(ls -A "$T/second")"
xdotool windowfocus --sync "$box" key Return
status=0
timeout 10 tail --pid="$second" -f /dev/null || fail "the second copy did not end"
wait "$second" || status=$?
[ "$status" -eq 0 ] || fail "the second copy ended with exit code $status"
[ "$(ls -A "$T/second")" = "vostrelund" ] || fail "the second copy created files: $(ls -A "$T/second")"
kill -0 "$first" 2>/dev/null || fail "the first copy ended"

# refuse_again FOLDER NAME: a copy started from FOLDER shows the same message, ends with exit code 0 once
# it is dismissed, and leaves FOLDER as it was; the first copy goes on with its one icon.
refuse_again() {
  local folder=$1 name=$2 before box pid status=0
  before=$(ls -lA --time-style=+%s.%N "$folder")
  (cd "$folder" && exec env QT_QPA_PLATFORM=xcb ./vostrelund) >"$T/$name.log" 2>&1 &
  pid=$!
  box=$(window '^Tessaryne Vostrelund$') || fail "$name: no message box ($(cat "$T/$name.log"))"
  wait_for 10 drawn "$box" || fail "$name: the message box was not drawn"
  shot "$name"
  # one icon: the second copy never got as far as its own
  local panel icons
  panel=$(xdotool search --classname '^panel$' | head -n 1)
  icons=$(xwininfo -tree -id "$panel" | grep -c '"vostrelund"' || true)
  [ "$icons" -eq 1 ] || fail "$name: $icons icons in the notification area"
  xdotool windowfocus --sync "$box" key Return
  timeout 10 tail --pid="$pid" -f /dev/null || fail "$name: the copy did not end"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$name: the copy ended with exit code $status"
  [ "$(ls -lA --time-style=+%s.%N "$folder")" = "$before" ] || fail "$name: the copy changed $folder"
  kill -0 "$first" 2>/dev/null || fail "$name: the first copy ended"
}

# The lock lies beside the first copy's state files, and nobody else may open it.
[ "$(stat -c %a "$T/first/vostrelund.lock")" = 600 ] || fail "no private lock file beside the state files"
socket="$XDG_RUNTIME_DIR/Tessaryne Vostrelund"
[ -S "$socket" ] || fail "the first copy's socket is not at $socket"
rm -f "$socket"
refuse_again "$T/first" socket-removed
echo "1 passed, 0 failed"
