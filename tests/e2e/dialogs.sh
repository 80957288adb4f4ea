# The real program under a real X server: the splash screen at start, then from the configuration
# window the setup dialog (both pages), the log viewer with alert and outcome lines, and the about box.
# Each is found by its title; screenshots go to the folder given as the second argument.
PROGRAM=$1
SHOTS=${2:-}
source "$(dirname "$0")/lib.sh"
start_desktop tray wm

install_copy "$T/guard"
mkdir -p "$T/site"
echo '<h1>Welcome</h1>' > "$T/site/index.html"
watch_file "$T/guard" "$T/site/index.html"
settings "$T/guard" 30 "$T/guard/vostrelund.log"
printf 'Alert [Mon 03 Jul 14:05]: %s - Date mismatch\r\n *** FIXED ***\r\n\r\nAlert [Mon 03 Jul 15:10]: %s - File data changed\r\n (Ignored by user)\r\n\r\n' \
  "$T/site/index.html" "$T/site/index.html" > "$T/guard/vostrelund.log"

(cd "$T/guard" && exec env QT_QPA_PLATFORM=xcb ./vostrelund) >"$T/out.log" 2>&1 &
PIDS+=($!)
splash=$(window '^Vostrelund$') || fail "no splash screen"
wait_for 10 drawn "$splash" || fail "the splash screen was not drawn"
shot splash
wait_for 15 gone '^Vostrelund$' || fail "the splash screen did not close by itself"

wait_for 30 test -d "$T/guard/Backup" || fail "the program did not start"
click_tray_icon
config=$(window 'Configuration$') || fail "the configuration window did not show"

xdotool windowfocus --sync "$config" key alt+s t
setup=$(window '^Vostrelund - Timer Setup$') || fail "no setup dialog"
wait_for 10 drawn "$setup" || fail "the setup dialog was not drawn"
shot setup-options
xdotool windowfocus --sync "$setup" key ctrl+Tab
sleep 0.3  # the page change is painted by the event loop
shot setup-settings
xdotool windowfocus --sync "$setup" key Escape  # cancels, as the Cancel button does
wait_for 5 gone '^Vostrelund - Timer Setup$' || fail "the setup dialog did not close"

# open_shot_close KEYS TITLE SHOT: opens a dialog from the configuration window's menu, takes its
# screenshot, and closes it with Enter (its default button)
open_shot_close() {
  local dialog
  xdotool windowfocus --sync "$config" key $1
  dialog=$(window "$2") || fail "no window titled $2"
  wait_for 10 drawn "$dialog" || fail "$2 was not drawn"
  shot "$3"
  xdotool windowfocus --sync "$dialog" key Return
  wait_for 5 gone "$2" || fail "$2 did not close with Enter"
}
# Add file(s): the filter reads as the program words it, and every file is listed, dot or not ("vostrelund"
# in the program's own folder, where the dialog opens)
xdotool windowfocus --sync "$config" key alt+f a
chooser=$(window '^Add file\(s\)$') || fail "no Add file(s) dialog"
wait_for 10 drawn "$chooser" || fail "the Add file(s) dialog was not drawn"
sleep 0.5  # the folder's listing comes in the dialog's own time
shot add-files
xdotool windowfocus --sync "$chooser" key Escape
wait_for 5 gone '^Add file\(s\)$' || fail "the Add file(s) dialog did not close"
open_shot_close "alt+s l" '^Tessaryne Vostrelund Log$' log
open_shot_close "alt+h a" '^About$' about
echo "1 passed, 0 failed"
