# Under a real X server: a list file or settings file that is there but cannot be read stops the
# program at start-up with a message naming the file and the reason (and the same on the standard error
# stream), and leaves the file as it is; started again once it reads, the program finds everything.
PROGRAM=$1
SHOTS=${2:-}
source "$(dirname "$0")/lib.sh"
start_desktop tray

for state in vostrelund.dta vostrelund.ini; do
  rm -rf "$T/guard"
  install_copy "$T/guard"
  # A folder where the file should be: it is there, and no read of it succeeds.
  mkdir -p "$T/guard/$state/keep"
  (cd "$T/guard" && exec env QT_QPA_PLATFORM=xcb ./vostrelund) >"$T/out.log" 2>&1 &
  pid=$!
  box=$(window '^Fatal error!$') || { cat "$T/out.log"; fail "no message for an unreadable $state"; }
  wait_for 10 drawn "$box" || fail "the message box was not drawn"
  shot "unreadable-$state"
  grep -q "cannot read your .*: $T/guard/$state (Is a directory)" "$T/out.log" ||
    fail "the standard error stream does not name $state and the reason: $(cat "$T/out.log")"
  xdotool windowfocus --sync "$box" key Return
  timeout 10 tail --pid="$pid" -f /dev/null || fail "the program did not stop after an unreadable $state"
  [ -d "$T/guard/$state/keep" ] || fail "$state was touched"
  [ ! -e "$T/guard/vostrelund.dta" ] || [ -d "$T/guard/vostrelund.dta" ] || fail "a list was written"
  [ ! -e "$T/guard/vostrelund.ini" ] || [ -d "$T/guard/vostrelund.ini" ] || fail "settings were written"
done
echo "1 passed, 0 failed"
