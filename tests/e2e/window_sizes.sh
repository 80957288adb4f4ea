# Every window stays within a 1280x800 screen at the scale factors 1 and 2, under openbox with a
# notification area: the configuration window with its status bar, and the setup dialog, whose Cancel
# button a mouse click reaches where it is drawn. Screenshots of each go to the second argument.
PROGRAM=$1
SHOTS=${2:-}
source "$(dirname "$0")/lib.sh"
DESKTOP_SIZE=1280x800 start_desktop tray wm
install_copy "$T/guard"

# within WINDOW NAME: the window's inside, and the title bar above it, lie on the screen
within() {
  local x y
  read -r x y < <(origin "$1")
  eval "$(xdotool getwindowgeometry --shell "$1")"
  [ "$y" -ge 10 ] && [ "$x" -ge 0 ] && [ $((x + WIDTH)) -le 1280 ] && [ $((y + HEIGHT)) -le 800 ] ||
    fail "$2 at scale $scale lies at $x,$y, ${WIDTH}x$HEIGHT: not within the 1280x800 screen"
}

for scale in 1 2; do
  (cd "$T/guard" && exec env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale ./vostrelund) >"$T/out.log" 2>&1 &
  GUARD=$!
  PIDS+=("$GUARD")
  wait_for 30 test -d "$T/guard/Backup" || fail "the program did not start"
  wait_for 30 gone '^Vostrelund$' || fail "the splash screen stayed"
  click_tray_icon
  config=$(window 'Configuration$') || fail "the configuration window did not show"
  wait_for 10 drawn "$config" || fail "the configuration window was not drawn"
  within "$config" "the configuration window"
  shot "configuration-scale-$scale"

  xdotool windowfocus --sync "$config" key alt+s t
  setup=$(window '^Vostrelund - Timer Setup$') || fail "no setup dialog"
  wait_for 10 drawn "$setup" || fail "the setup dialog was not drawn"
  within "$setup" "the setup dialog"
  shot "setup-scale-$scale"
  # Cancel: 75 x 25 at the foot's right end, 4 pixels in from the dialog's edges
  eval "$(xdotool getwindowgeometry --shell "$setup")"
  click_at "$setup" $((WIDTH - (4 + 37) * scale)) $((HEIGHT - (4 + 12) * scale))
  wait_for 10 gone '^Vostrelund - Timer Setup$' || fail "a click on Cancel at scale $scale did not close the setup dialog"

  kill "$GUARD"
  wait "$GUARD" 2>/dev/null || true
  wait_for 10 gone 'Configuration$' || fail "the program at scale $scale did not end"
done
echo "1 passed, 0 failed"
