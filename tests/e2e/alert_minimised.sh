# An alert the user minimised does not make the later ones invisible. Under openbox with a notification
# area and auto fix off (only a dialog the user sees can restore the page): the alert is minimised, a
# click on the tray icon brings it back; minimised again, its countdown ignores the alerts; the next alert
# opens on the screen, in front and active, and Enter (Fix) restores the page. Screenshots go to the
# second argument.
PROGRAM=$1
SHOTS=${2:-}
source "$(dirname "$0")/lib.sh"

guard_with_page 2
settings_byte 274 0  # auto fix off
start_desktop tray wm
start_guard "$T/guard"
checked() { tr '\0' '\n' < "$T/guard/vostrelund.dta" | grep -q '^Checked (OK)$'; }
wait_for 30 checked || fail "the first check pass did not pass the page"

# deface N: a new content with a stamp of its own, so that every pass sees the change
deface() { echo "<h1>defaced $1</h1>" > "$T/site/index.html"; touch -d "2030-01-0$1 10:00:00" "$T/site/index.html"; }
restored() { [ "$(cat "$T/site/index.html")" = '<h1>index.html</h1>' ]; }
iconic() { [ "$(wm_state "$1")" = Iconic ]; }
active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
minimise() {
  xdotool windowminimize "$1"
  wait_for 10 iconic "$1" || fail "the window manager did not minimise the alert (WM_STATE: $(wm_state "$1"))"
  ! viewable "$1" || fail "the minimised alert is still viewable"
}

deface 1
alert=$(window '^Alert!$') || fail "no alert dialog"
wait_for 10 drawn "$alert" || fail "the alert dialog was not drawn"
minimise "$alert"
shot alert-minimised

# the tray icon brings the minimised alert back, in front and active
click_tray_icon
wait_for 10 on_screen "$alert" || fail "a click on the tray icon left the alert $(wm_state "$alert")"
wait_for 10 active "$alert" || fail "the alert brought back from the tray is not the active window"
wait_for 10 drawn "$alert" || fail "the alert brought back from the tray was not drawn"
shot alert-back-from-tray
restored && fail "the page was restored before anybody decided"
minimise "$alert"

# minimised, the countdown runs out: the alerts are ignored and the dialog goes
wait_for 30 grep -q '(Auto ignored)' "$T/guard/vostrelund.log" || fail "the countdown of the minimised alert did not end"
[ "$(wm_state "$alert")" != Iconic ] || fail "the ignored alert is still iconic"
deface 2
# the next pass shows the alert again: on the screen, not minimised, and active
shown() { [ -n "$(wm_state "$alert")" ] && [ "$(wm_state "$alert")" != Withdrawn ]; }
wait_for 30 shown || fail "no alert after the page was defaced again"
wait_for 10 on_screen "$alert" || fail "the alert after a minimised one is $(wm_state "$alert"), not on the screen"
wait_for 10 drawn "$alert" || fail "the alert after a minimised one was not drawn"
wait_for 10 active "$alert" || fail "the alert after a minimised one is not the active window"
shot alert-after-minimised
xdotool windowfocus --sync "$alert" key Return
wait_for 10 restored || fail "Fix in the alert did not restore the page"
echo "1 passed, 0 failed"
