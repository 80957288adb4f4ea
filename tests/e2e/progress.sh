# The progress windows and the alert dialog's "Fixing..." state are on the screen, drawn whole, while
# their operations run, though the operations process no events: a Backup now, a check and a fix over a
# site of many files, each window captured while it runs and its pixels checked (a picture, texts and a bar, not
# one flat colour). A question of a Backup now started from the tray while the configuration window is
# hidden opens over the backup window, not in a corner of the screen. Screenshots go to the second argument.
# With "notray" as the third, the desktop has no notification area: the configuration window shows from the
# start and every operation is started from it.
PROGRAM=$1
SHOTS=${2:-}
MODE=${3:-tray}
source "$(dirname "$0")/lib.sh"

install_copy "$T/guard"
# Many files: a site of 30,000 pages keeps each operation on the screen for a while, in little room.
watch_tree "$T/guard" "$T/site" 30000
echo 'gone soon' > "$T/site/aaa.html"  # first in the list: its question comes before the other copies
watch_file "$T/guard" "$T/site/aaa.html"
settings "$T/guard" 60 "$T/guard/vostrelund.log"
# contents compared too, so that a check takes long enough to be seen
python3 -c "import sys; f = open(sys.argv[1], 'r+b'); f.seek(9); f.write(b'\x01')" "$T/guard/vostrelund.ini"

start_desktop "$MODE" wm
start_guard "$T/guard"
suffix=""
[ "$MODE" = tray ] || suffix="-no-notification-area"
checked() { [ "$(tr '\0' '\n' < "$T/guard/vostrelund.dta" | grep -c '^Checked (OK)$')" -eq 30001 ]; }

wait_for 120 checked || fail "the first check pass did not pass the files"

# capture TITLE NAME: finds the window as soon as it is up, then, while it is still up, waits until its
# pixels are drawn
capture() {
  local w="" i seen=0
  for i in $(seq 2000); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    [ -z "$w" ] || break
  done
  [ -n "$w" ] || fail "no window titled $1"
  while viewable "$w"; do
    seen=$(colours "$w")
    if [ "$seen" -ge 40 ]; then
      shot "$2"
      echo "$1: drawn ($seen colours) while its operation ran"
      return 0
    fi
  done
  fail "$1 was never drawn while its operation ran (at most $seen colours)"
}

# Backup now from the tray, the configuration window hidden (or from the shown window's File menu), every
# file changed since its copy.
rm "$T/site/aaa.html"
find "$T/site" -type f -exec touch {} +
if [ "$MODE" = tray ]; then
  tray_menu b '^Backup failed$'
else
  config=$(window 'Configuration$') || fail "no configuration window at the start"
  xdotool windowfocus --sync "$config" key alt+f b
fi
question=$(window '^Backup failed$') || fail "no question for the missing file"
backup=$(window '^Backup in progress$') || fail "no backup window"
shot "backup-question$suffix"
read -r qx qy < <(origin "$question")
read -r bx by < <(origin "$backup")
eval "$(xdotool getwindowgeometry --shell "$question")"
qcx=$((qx + WIDTH / 2)) qcy=$((qy + HEIGHT / 2))
eval "$(xdotool getwindowgeometry --shell "$backup")"
bcx=$((bx + WIDTH / 2)) bcy=$((by + HEIGHT / 2))
[ $(( (qcx - bcx) * (qcx - bcx) + (qcy - bcy) * (qcy - bcy) )) -lt $((80 * 80)) ] ||
  fail "the question opened at $qx,$qy, away from the backup window at $bx,$by"
qh=$(((qcy - qy) * 2))
xdotool windowfocus --sync "$question" key y  # off the list: no alert covers the check window later
# Where the question was, what lay under it shows again while the backup goes on: no trace of the box's red
# icon is left beside the backup window.
uncovered() {
  local red
  viewable "$backup" || return 1
  red=$(import -window root png:- | convert png:- -crop "$((bx - qx))x${qh}+${qx}+${qy}" +repage \
    -fuzz 25% -fill black +opaque 'rgb(220,30,30)' -fill white -opaque 'rgb(220,30,30)' \
    -format '%[fx:round(mean*w*h)]' info:)
  [ "$red" -eq 0 ]
}
wait_for 5 uncovered || fail "the closed question still shows beside the backup window"
capture '^Backup in progress$' "backup-running$suffix"
wait_for 120 gone '^Backup in progress$' || fail "the backup did not end"

# The configuration window's Check / fix: the check window while the contents are compared.
if [ "$MODE" = tray ]; then click_tray_icon; fi
config=$(window 'Configuration$') || fail "the configuration window did not show"
sync
uncache "$T/site" "$T/guard/Backup"  # read from the disk, the check takes a while
xdotool windowfocus --sync "$config" key alt+s c
capture '^Vostrelund check$' "check-running$suffix"
wait_for 60 gone '^Vostrelund check$' || fail "the check did not end"

# Defaced, checked, and fixed from the alert dialog: the fix window and the dialog's "Fixing..." state.
find "$T/site" -name '*.html' -exec sh -c 'for f; do echo defaced > "$f"; done' sh {} +
xdotool windowfocus --sync "$config" key alt+s c
alert=$(window '^Alert!$') || fail "no alert dialog"
wait_for 20 gone '^Vostrelund check$' || fail "the check did not end"
sync
uncache "$T/guard/Backup"  # the copies read from the disk: the fix takes a while
import -window "$alert" "$T/alert-before.png"
xdotool windowfocus --sync "$alert" key Return
capture '^Fixing\.\.\.$' "fix-running$suffix"
# While the fix runs, the alert dialog shows "Fixing..." with its buttons greyed, not the countdown it
# showed before: its pixels differ from those of a moment before in far more than a digit.
xdotool search --onlyvisible --name '^Fixing\.\.\.$' >/dev/null 2>&1 ||
  fail "the fix ended before the alert dialog could be captured"
import -window "$alert" "$T/alert-fixing.png"
changed=$(compare -metric AE "$T/alert-before.png" "$T/alert-fixing.png" null: 2>&1 >/dev/null | cut -d' ' -f1) || true
echo "the alert dialog while the fix runs: $changed pixels unlike the countdown"
[ "${changed%.*}" -ge 400 ] 2>/dev/null || fail "the alert dialog did not show its Fixing... state ($changed pixels changed)"
[ -z "$SHOTS" ] || cp "$T/alert-fixing.png" "$SHOTS/alert-fixing$suffix.png"
wait_for 120 gone '^Alert!$' || fail "the fix did not end"
grep -rlq '^defaced$' "$T/site" && fail "some pages were not restored"
echo "1 passed, 0 failed"
