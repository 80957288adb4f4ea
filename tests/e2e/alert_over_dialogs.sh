# The alert dialog, raised while the setup dialog, the log viewer or the about box is open, takes a mouse
# click on its Fix button, which restores the page, while that dialog stays open; and it does not lie over
# the about box's Close button. Screenshots go to the second argument.
PROGRAM=$1
SHOTS=${2:-}
source "$(dirname "$0")/lib.sh"

install_copy "$T/guard"
mkdir -p "$T/site"
for page in index.html about.html; do echo "<h1>$page</h1>" > "$T/site/$page"; watch_file "$T/guard" "$T/site/$page"; done
settings "$T/guard" 2 "$T/guard/vostrelund.log"
# auto fix off: only the click may restore the page, never the countdown
python3 -c "import sys; f = open(sys.argv[1], 'r+b'); f.seek(274); f.write(b'\x00')" "$T/guard/vostrelund.ini"
start_desktop tray wm
start_guard "$T/guard"
checked() { [ "$(tr '\0' '\n' < "$T/guard/vostrelund.dta" | grep -c '^Checked (OK)$')" -eq 2 ]; }
wait_for 30 checked || fail "the first check pass did not pass the pages"
click_tray_icon
config=$(window 'Configuration$') || fail "the configuration window did not show"

deface() { echo '<h1>defaced</h1>' > "$T/site/index.html"; touch -d '2030-01-01 10:00:00' "$T/site/index.html"; }
restored() { [ "$(cat "$T/site/index.html")" = '<h1>index.html</h1>' ]; }

# click_fix NAME DIALOG_TITLE: the alert is up over the dialog; a click on Fix restores the page, and the
# dialog is still open afterwards
click_fix() {
  local alert dialog width
  alert=$(window '^Alert!$') || fail "$1: no alert dialog"
  wait_for 10 drawn "$alert" || fail "$1: the alert dialog was not drawn"
  shot "alert-over-$1"
  eval "$(xdotool getwindowgeometry --shell "$alert")"
  width=$WIDTH
  # Fix is the middle button of the row at the dialog's foot
  click_at "$alert" $((width / 2)) 246
  wait_for 10 restored || fail "$1: a click on Fix did not restore the page"
  dialog=$(window "$2") || fail "$1: the dialog closed"
  echo "$1: Fix clicked over the dialog restored the page"
}

# over the setup dialog: its "Check dates now" raises the alert
xdotool windowfocus --sync "$config" key alt+s t
setup=$(window '^Vostrelund - Timer Setup$') || fail "no setup dialog"
deface
xdotool windowfocus --sync "$setup" key alt+n
click_fix setup '^Vostrelund - Timer Setup$'

# over the log viewer opened from the setup dialog: a check from the dialog restarts the timer, whose pass
# raises the alert while the viewer is open
xdotool windowfocus --sync "$setup" key alt+n
wait_for 10 gone '^Vostrelund check$' || fail "the check from the setup dialog did not end"
xdotool windowfocus --sync "$setup" key ctrl+Tab
# "View log" follows the log file's path in the tab order
for key in alt+l Tab space; do
  sleep 0.2
  xdotool windowfocus --sync "$setup" key "$key"
done
log=$(window '^Tessaryne Vostrelund Log$') || fail "no log viewer"
deface
click_fix log-viewer '^Tessaryne Vostrelund Log$'
xdotool windowfocus --sync "$log" key Return
wait_for 10 gone '^Tessaryne Vostrelund Log$' || fail "the log viewer did not close"
xdotool windowfocus --sync "$setup" key Escape
wait_for 10 gone '^Vostrelund - Timer Setup$' || fail "the setup dialog did not close"

# over the about box: a timer pass raises the alert, which keeps clear of the box's Close button
xdotool windowfocus --sync "$config" key alt+h a
about=$(window '^About$') || fail "no about box"
deface
alert=$(window '^Alert!$') || fail "about: no alert dialog"
read -r ax ay < <(origin "$about")
read -r lx ly < <(origin "$alert")
eval "$(xdotool getwindowgeometry --shell "$alert")"
aw=$WIDTH ah=$HEIGHT
# the Close button: 135 x 25 at 2, 318 inside the box; the alert with its title bar (about 20 pixels)
cx=$((ax + 2)) cy=$((ay + 318))
if [ $((lx)) -lt $((cx + 135)) ] && [ $((lx + aw)) -gt $cx ] && [ $((ly - 20)) -lt $((cy + 25)) ] && [ $((ly + ah)) -gt $cy ]; then
  fail "the alert dialog at $lx,$ly (${aw}x$ah) lies over the about box's Close button at $cx,$cy"
fi
click_fix about '^About$'
xdotool windowfocus --sync "$about" key Return
wait_for 10 gone '^About$' || fail "the about box did not close"
echo "1 passed, 0 failed"
