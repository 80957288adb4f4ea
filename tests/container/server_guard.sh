#!/bin/bash
# Run inside the booted container (tests/container/run.sh --deb vostrelund-server_*.deb -- this script):
# the unit started by systemd, a site added with vostrelundctl, a page defaced and restored, and the
# journal's fields of both events.
set -euo pipefail
fail() { echo "FAIL: $*"; systemctl status vostrelund.service --no-pager || true; journalctl -u vostrelund.service --no-pager | tail -30 || true; exit 1; }
wait_for() { local limit=$1; shift; for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done; return 1; }

getent group vostrelund >/dev/null || fail "no group vostrelund"
systemctl is-enabled vostrelund.service || fail "not enabled"
wait_for 30 systemctl is-active --quiet vostrelund.service || fail "not active"
systemctl show vostrelund.service -p Type -p StatusText -p NRestarts
stat -c '%U:%G %a %n' /var/lib/vostrelund /run/vostrelund /run/vostrelund/vostrelund.sock

mkdir -p /srv/www/img
echo '<h1>home</h1>' > /srv/www/index.html
echo 'logo' > /srv/www/img/logo.gif
chown -R www-data:www-data /srv/www 2>/dev/null || true
vostrelundctl settings compare-contents yes
vostrelundctl add /srv/www
vostrelundctl list
echo '<h1>defaced</h1>' > /srv/www/index.html
wait_for 10 sh -c '! vostrelundctl status >/dev/null' || fail "no alert"
vostrelundctl status || true
wait_for 30 grep -q home /srv/www/index.html || fail "not restored"
stat -c '%U:%G %a' /srv/www/index.html
echo "restored: $(cat /srv/www/index.html)"
systemctl show vostrelund.service -p StatusText
# A reader of the group may ask for the status; nobody else may reach the socket.
useradd -M -G vostrelund reader && su reader -s /bin/sh -c 'vostrelundctl status' | head -2
if su nobody -s /bin/sh -c 'vostrelundctl status' >/dev/null 2>&1; then fail "nobody reached the socket"; fi
systemctl reload vostrelund.service
systemctl restart vostrelund.service
wait_for 30 systemctl is-active --quiet vostrelund.service || fail "not active after restart"
journalctl -u vostrelund.service -o verbose --no-pager > /root/journal.txt
grep -E 'MESSAGE=|MESSAGE_ID=|VOSTRELUND_|PRIORITY=' /root/journal.txt | tail -40
grep -q 'MESSAGE=Restored from its copy: /srv/www/index.html' /root/journal.txt || fail "no restore in the journal"
grep -q 'VOSTRELUND_PATH=/srv/www/index.html' /root/journal.txt || fail "no path field"
grep -q 'VOSTRELUND_ALERT=' /root/journal.txt || fail "no alert field"
systemd-analyze security vostrelund.service --no-pager | tail -3
echo "CONTAINER PASS"
