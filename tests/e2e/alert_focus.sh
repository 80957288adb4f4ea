# When the alert dialog closes, the window the user was working in gets the keyboard back. With a
# notification area, under openbox or with no window manager (third argument nowm): the setup dialog's
# "Check dates now" raises the alert over it; the automatic fix restores the page and closes the alert;
# the setup dialog then has the focus, and an Escape typed as a user types it (to whatever has the focus)
# closes it. Screenshots go to the second argument.
PROGRAM=$1
SHOTS=${2:-}
WM=${3:-wm}
source "$(dirname "$0")/lib.sh"

guard_with_page 2
# the progress windows on: the fix shows one of its own while the alert closes
settings_byte 10 1
start_desktop tray "$([ "$WM" = nowm ] || echo wm)"
start_guard "$T/guard"
checked() { tr '\0' '\n' < "$T/guard/vostrelund.dta" | grep -q '^Checked (OK)$'; }
wait_for 30 checked || fail "the first check pass did not pass the page"
restored() { [ "$(cat "$T/site/index.html")" = '<h1>index.html</h1>' ]; }
# active WINDOW: the window manager's active window, or without one the window with the keyboard focus
active() { [ "$(focused)" = "$1" ]; }
focused() {
  if [ "$WM" = nowm ]; then xdotool getwindowfocus 2>/dev/null; else xdotool getactivewindow 2>/dev/null; fi
}

click_tray_icon
config=$(window 'Configuration$') || fail "the configuration window did not show"
xdotool windowfocus --sync "$config" key alt+s t
setup=$(window '^Vostrelund - Timer Setup$') || fail "no setup dialog"
echo '<h1>defaced</h1>' > "$T/site/index.html"
touch -d '2030-01-01 10:00:00' "$T/site/index.html"
xdotool windowfocus --sync "$setup" key alt+n
alert=$(window '^Alert!$') || fail "no alert dialog"
wait_for 10 drawn "$alert" || fail "the alert dialog was not drawn"
shot "alert-over-setup-$WM"
wait_for 10 active "$alert" || fail "the alert is not the active window"

# the countdown's fix closes the alert
wait_for 30 restored || fail "the automatic fix did not restore the page"
wait_for 10 gone '^Alert!$' || fail "the alert stayed after the fix"
wait_for 10 active "$setup" ||
  fail "after the fix the focus is on window $(focused || echo none), not on the setup dialog $setup"
shot "setup-active-after-fix-$WM"
xdotool key Escape
wait_for 10 gone '^Vostrelund - Timer Setup$' || fail "Escape did not reach the setup dialog"
echo "1 passed, 0 failed"
