# The built program, headless, against a site an attacker can write: a watched folder swapped for a link
# to another user's files, a set-user-id script deleted, temporary files of a killed run lying about.
# The automatic fix must rebuild the site in place without writing a byte outside it, the script must come
# back without its set-user-id bit (and with its owner, when the test runs as root), and the leftovers
# must be gone once the program has started.
PROGRAM=$1
source "$(dirname "$0")/lib.sh"

install_copy "$T/guard"
mkdir -p "$T/site/sub/deep" "$T/site/cgi-bin" "$T/outside/sub/deep"
echo '<h1>Welcome</h1>' > "$T/site/index.html"
echo '<p>page</p>' > "$T/site/sub/deep/page.html"
printf '#!/bin/sh\necho hi\n' > "$T/site/cgi-bin/tool"
chmod 4755 "$T/site/cgi-bin/tool"
root=false
if [ "$(id -u)" -eq 0 ]; then
  root=true
  chown nobody:nogroup "$T/site/cgi-bin/tool"
fi
# cp -p keeps the set-user-id bit in the backup copy, as an earlier version did
for f in index.html sub/deep/page.html cgi-bin/tool; do watch_file "$T/guard" "$T/site/$f"; done
cp -a "$T/site/sub/deep/page.html" "$T/outside/sub/deep/page.html"  # the same bytes and stamp elsewhere
$root && chown -R nobody:nogroup "$T/outside"
settings "$T/guard" 1 "$T/guard/vostrelund.log"
temp=.vostrelund-0123456789.tmp
for folder in "$T/guard" "$T/guard/Backup" "$T/site/sub/deep"; do echo leftover > "$folder/$temp"; done
echo "mine" > "$T/site/sub/deep/.vostrelund-x.tmp"  # not the program's: stays

(cd "$T/guard" && exec env QT_QPA_PLATFORM=offscreen ./vostrelund) >"$T/out.log" 2>&1 &
PIDS+=($!)
checked() { [ "$(tr '\0' '\n' < "$T/guard/vostrelund.dta" | grep -c '^Checked (OK)$')" -eq 3 ]; }
wait_for 10 checked || { cat "$T/out.log"; fail "the first check pass did not pass the three files"; }
for folder in "$T/guard" "$T/guard/Backup" "$T/site/sub/deep"; do
  [ ! -e "$folder/$temp" ] || fail "a leftover temporary file stayed in $folder"
done
[ -e "$T/site/sub/deep/.vostrelund-x.tmp" ] || fail "a file that is not the program's was removed"

snapshot() { (cd "$T/outside" && find . -printf '%p %i %m %u %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
before=$(snapshot)
rm -rf "$T/site/sub"
ln -s "$T/outside/sub" "$T/site/sub"
rm "$T/site/cgi-bin/tool"
restored() { [ -d "$T/site/sub" ] && [ ! -L "$T/site/sub" ] && [ -f "$T/site/cgi-bin/tool" ] &&
  [ "$(cat "$T/site/sub/deep/page.html" 2>/dev/null)" = '<p>page</p>' ]; }
wait_for 30 restored || { ls -la "$T/site" "$T/site/sub/" >&2; fail "the site was not rebuilt within 30 seconds"; }
[ "$(snapshot)" = "$before" ] || { diff <(echo "$before") <(snapshot) >&2; fail "the fix changed the other user's files"; }
mode=$(stat -c %a "$T/site/cgi-bin/tool")
[ "$mode" = 755 ] || fail "the script came back with mode $mode"
$root && { owner=$(stat -c %U "$T/site/cgi-bin/tool"); [ "$owner" = nobody ] || fail "the script came back owned by $owner"; }
backup_mode=$(stat -c %a "$T/guard/Backup")
[ "$backup_mode" = 700 ] || fail "the backup folder is open to others: $backup_mode"
fixed() { grep -qxF "page.html|$T/site/sub/deep/|0 KB|Doesn't exist (fixed)" <(tr '\0' '\n' < "$T/guard/vostrelund.dta" | paste -d '|' - - - -); }
wait_for 5 fixed || fail "no fixed row for the page in the list file"
kill -0 "${PIDS[0]}" || fail "the program ended"
echo "1 passed, 0 failed"
