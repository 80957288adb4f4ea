# Under a real X server with a window manager: an automatic fix that cannot restore a page (its backup
# copy was never finished) says so in a notice that waits for nobody: the other page is restored, the
# log names the page not fixed, and checking goes on behind the notice.
PROGRAM=$1
SHOTS=${2:-}
source "$(dirname "$0")/lib.sh"
start_desktop tray wm

guard_with_page 1
echo '<p>About</p>' > "$T/site/about.html"
watch_file "$T/guard" "$T/site/about.html"
: > "$T/guard/vostrelund.log"
# A copy that a crash cut short: it never got its file's stamp (an odd second).
touch -d '2024-05-06 07:08:11' "$T/guard/Backup/${T//\//_}_site_about.html"
echo '<p>pwned</p>' > "$T/site/about.html"

(cd "$T/guard" && exec env QT_QPA_PLATFORM=xcb ./vostrelund) >"$T/out.log" 2>&1 &
PIDS+=($!)
notice=$(window '^Fix failed$' || window '^Fix failed$') || { cat "$T/out.log"; fail "no notice of the fix that failed"; }
wait_for 10 drawn "$notice" || fail "the notice was not drawn"
shot fix-failed
# The configuration window says so in its status bar, whole: " Status: [NOT ALL FIXED]".
click_tray_icon
config=$(window 'Configuration$') || fail "the configuration window did not show"
wait_for 10 drawn "$config" || fail "the configuration window was not drawn"
shot fix-failed-configuration
# its close box puts it away again; the program goes on in the notification area
close_config() {
  xdotool windowactivate --sync "$config" key alt+F4 2>/dev/null || xdotool windowfocus --sync "$config" key alt+F4
}
close_config
# On a loaded machine the window manager may give the key to the notice, which stays in front: the user
# would press it again.
wait_for 10 gone 'Configuration$' || { viewable "$config" && close_config; }
wait_for 10 gone 'Configuration$' || fail "the configuration window did not hide"
grep -q "Not fixed \[.*\]: $T/site/about.html - its backup copy is incomplete" "$T/guard/vostrelund.log" ||
  fail "the log does not name the page not fixed: $(cat -v "$T/guard/vostrelund.log")"
grep -q 'NOT ALL FIXED' "$T/guard/vostrelund.log" || fail "no outcome line saying not all was fixed"
if grep -q ' \*\*\* FIXED \*\*\*' "$T/guard/vostrelund.log"; then fail "a fix that failed was logged as FIXED"; fi
# Checking goes on while the notice is up: a page defaced now is restored.
echo '<h1>pwned</h1>' > "$T/site/index.html"
restored() { [ "$(cat "$T/site/index.html")" = '<h1>index.html</h1>' ]; }
wait_for 40 restored || fail "the page was not restored while the notice stood"
viewable "$notice" || fail "the notice went away by itself"
xdotool windowactivate --sync "$notice" key Return 2>/dev/null || xdotool windowfocus --sync "$notice" key Return
wait_for 10 gone '^Fix failed$' || fail "the notice did not close"
kill -0 "${PIDS[-1]}" || fail "the program ended"
echo "1 passed, 0 failed"
