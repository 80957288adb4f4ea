# Stop (exit) answered Yes ends the program with exit code 0, from every entry point, whether the
# configuration window is shown, hidden or minimised, with a notification area and without one. The
# settings file and the list file are written before the question, and the next start is not refused.
PROGRAM=$1
SHOTS=${2:-}
source "$(dirname "$0")/lib.sh"

QUESTION='^Tessaryne Dunmerrow \(exit/stop checking\)$'

# A guard of its own for each try, watching one page.
prepare() {
  rm -rf "$T/guard" "$T/site"
  install_copy "$T/guard"
  mkdir -p "$T/site"
  echo '<h1>Welcome</h1>' > "$T/site/index.html"
  watch_file "$T/guard" "$T/site/index.html"
  settings "$T/guard" 30 "$T/guard/vostrelund.log"
}

# answer_stop: Yes to "Are you sure you want to stop checking site?"; then the program must end with 0,
# having written both files
answer_stop() {
  local box status=0
  box=$(window "$QUESTION") || fail "$1: no stop question"
  shot "stop-question-$1"
  [ -f "$T/guard/vostrelund.ini" ] && [ -f "$T/guard/vostrelund.dta" ] || fail "$1: not saved before the question"
  xdotool windowfocus --sync "$box" key y
  wait_for 30 ended "$GUARD" || fail "$1: the program still runs after Yes"
  wait "$GUARD" || status=$?
  [ "$status" -eq 0 ] || fail "$1: exit code $status"
  echo "$1: ended with exit code 0"
}

# config_window: shows the configuration window (a left click on the icon when there is one)
config_window() {
  local config
  if [ "$1" = tray ]; then click_tray_icon; fi
  config=$(window 'Configuration$') || fail "the configuration window did not show"
  wait_for 10 drawn "$config" || fail "the configuration window was not drawn"
  echo "$config"
}

# stop_try NAME TRAY ENTRY: one try
stop_try() {
  local name=$1 tray=$2 entry=$3 config
  prepare
  start_guard "$T/guard"
  if [ "$tray" = tray ]; then wait_for 20 docked || fail "$name: no tray icon"; fi
  # the settings and list files must be written by the stop itself
  rm -f "$T/guard/vostrelund.ini" "$T/guard/vostrelund.dta"
  case $entry in
    tray-hidden)
      tray_menu s "$QUESTION" ;;
    tray-minimised)
      config=$(config_window tray)
      xdotool windowminimize --sync "$config"
      tray_menu s "$QUESTION" ;;
    button)
      config=$(config_window "$tray")
      click_at "$config" 532 60 ;;
    menu)
      config=$(config_window "$tray")
      xdotool windowfocus --sync "$config" key alt+f s ;;
  esac
  answer_stop "$name"
  # a later start is not refused: nothing of the ended copy is left running
  start_guard "$T/guard"
  if [ "$tray" = tray ]; then
    wait_for 30 docked || fail "$name: the next start did not dock its icon"
  else
    window 'Configuration$' >/dev/null || fail "$name: the next start showed no window"
  fi
  gone '^Tessaryne Vostrelund$' || fail "$name: the next start was refused"
  ended "$GUARD" && fail "$name: the next start ended"
  kill "$GUARD"
  wait "$GUARD" 2>/dev/null || true
}

start_desktop tray wm
stop_try "tray, window hidden" tray tray-hidden
stop_try "tray, window minimised" tray tray-minimised
stop_try "tool button" tray button
stop_try "File menu" tray menu
for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
wait 2>/dev/null || true
PIDS=()
start_desktop notray wm
stop_try "no notification area, tool button" notray button
stop_try "no notification area, File menu" notray menu
echo "1 passed, 0 failed"
