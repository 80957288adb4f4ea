# The server guard's Debian package, built from this build folder and unpacked into a scratch root: its
# control fields (no Qt, no GUI library among its dependencies), every file where it belongs and nothing
# else, its programs built without Qt, the unit as systemd reads it and as confined as it was made, the
# group made by its sysusers file and by its postinst, the manual pages, lintian without warnings.
CPACK_CONFIG=$1
source "$(dirname "$0")/lib.sh"

for tool in cpack dpkg-deb lintian file readelf systemd-analyze systemd-sysusers man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (the README's test command installs it)"
done

cpack --config "$CPACK_CONFIG" -B "$T/pkg" >"$T/cpack.log" 2>&1 ||
  { cat "$T/cpack.log"; fail "cpack failed"; }
debs=("$T"/pkg/vostrelund-server_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single server package: $(ls "$T/pkg")"
deb=${debs[0]}
# the desktop package is still made beside it, under its own name
[ -f "$T/pkg/vostrelund_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).deb" ] ||
  fail "the desktop package is not there: $(ls "$T/pkg")"

# --- the control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vostrelund-server ] || fail "package name: $(field Package)"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$CPACK_CONFIG")
[ -n "$version" ] && [ "$(field Version)" = "$version" ] || fail "version: $(field Version), not $version"
[ "$(field Section)" = admin ] || fail "section: $(field Section)"
depends=$(field Depends)
[[ $depends =~ (^|, )libc6\  ]] || fail "Depends lacks libc6 (dpkg-shlibdeps did not run?): $depends"
[[ $depends =~ (^|, )systemd\ \|\ adduser(,|$) ]] || fail "Depends lacks what makes the group: $depends"
gui='libqt|libx11|libxcb|libxkb|libgl|libegl|libwayland|libgtk|libglib|libfontconfig|libfreetype|libpulse'
gui+='|libasound|libdbus'
if grep -Eio "$gui[^ ,]*" <<<"$depends"; then fail "a GUI library among the dependencies: $depends"; fi
summary=$(field Description | sed -n 1p)  # sed reads to the end: no SIGPIPE for dpkg-deb
[[ $summary == *server* ]] || fail "the summary is not the server package's: $summary"

# --- every file, with its mode; nothing more
cat > "$T/expected.txt" <<'LIST'
-rw-r--r-- ./usr/lib/systemd/system/vostrelund.service
-rw-r--r-- ./usr/lib/sysusers.d/vostrelund.conf
-rw-r--r-- ./usr/share/doc/vostrelund-server/changelog.gz
-rw-r--r-- ./usr/share/doc/vostrelund-server/copyright
-rw-r--r-- ./usr/share/man/man1/vostrelundctl.1.gz
-rw-r--r-- ./usr/share/man/man8/vostrelundd.8.gz
-rwxr-xr-x ./usr/bin/vostrelundctl
-rwxr-xr-x ./usr/sbin/vostrelundd
LIST
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | sort > "$T/contents.txt"
diff -u <(sort "$T/expected.txt") "$T/contents.txt" >&2 || fail "the package does not hold the expected files"
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { bad = 1; print } END { exit bad }' >&2 ||
  fail "folders with unusual modes"
info=$(dpkg-deb -I "$deb")
grep -Eq '^ +[0-9]+ bytes, +[0-9]+ lines +\* +postinst ' <<<"$info" || fail "no executable postinst: $info"

root="$T/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"
for program in bin/vostrelundctl sbin/vostrelundd; do
  file -b "$usr/$program" | grep '^ELF .*, stripped$' >/dev/null || fail "$program: $(file -b "$usr/$program")"
  needed=$(readelf -d "$usr/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if grep -Ei "$gui" <<<"$needed"; then fail "$program is linked with a GUI library: $needed"; fi
done
"$usr/bin/vostrelundctl" --version | grep -x "vostrelundctl $version" >/dev/null || fail "vostrelundctl --version"
grep -q '^License: GPL-3+$' "$usr/share/doc/vostrelund-server/copyright" || fail "the copyright file"

# --- the manual pages: no warnings from groff, and every verb and exit code of the command line told
for page in man1/vostrelundctl.1.gz man8/vostrelundd.8.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
ctl_page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$usr/share/man/man1/vostrelundctl.1.gz" 2>/dev/null)
for verb in status list add remove accept check fix ignore pause resume backup-now settings log deploy; do
  grep -Eq "^ {7}$verb( |$)" <<<"$ctl_page" || fail "vostrelundctl(1) does not describe $verb"
done
for code in 0 1 3 64 65 69 74 75 77; do
  grep -Eq "^ {7}$code( |$)" <<<"$ctl_page" || fail "vostrelundctl(1) does not tell exit code $code"
done

# --- the unit: read by systemd without a complaint (the program's path pointed into the scratch root),
# and no less confined than it was made (exposure 1.8 of 10 when written)
unit="$usr/lib/systemd/system/vostrelund.service"
mkdir "$T/unit"
sed "s|/usr/sbin/vostrelundd|$usr/sbin/vostrelundd|" "$unit" > "$T/unit/vostrelund.service"
verify=$(systemd-analyze verify --man=no "$T/unit/vostrelund.service" 2>&1) ||
  fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
systemd-analyze security --offline=true --threshold=20 "$unit" >"$T/security.log" 2>&1 ||
  { cat "$T/security.log"; fail "the unit is less confined than it was"; }
tail -1 "$T/security.log"

# --- the group: made by the sysusers file in a scratch root, and by postinst with and without
# systemd-sysusers (stand-ins on the PATH note what was called; the group comes before the service)
mkdir -p "$T/sysroot/etc"
systemd-sysusers --root="$T/sysroot" "$usr/lib/sysusers.d/vostrelund.conf" || fail "systemd-sysusers"
grep -Eq '^vostrelund:x:[0-9]+:$' "$T/sysroot/etc/group" ||
  fail "no group vostrelund: $(cat "$T/sysroot/etc/group")"
dpkg-deb -e "$deb" "$T/control"
for helper in systemd-sysusers addgroup deb-systemd-helper deb-systemd-invoke systemctl; do
  mkdir -p "$T/stubs"
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$helper" "$T/calls.log" > "$T/stubs/$helper"
  chmod +x "$T/stubs/$helper"
done
printf '#!/bin/sh\nexit 2\n' > "$T/stubs/getent"  # the group does not exist yet
chmod +x "$T/stubs/getent"
PATH="$T/stubs" /bin/sh "$T/control/postinst" configure || fail "postinst configure failed"
first=$(head -1 "$T/calls.log")
[ "$first" = "systemd-sysusers vostrelund.conf" ] ||
  fail "postinst did not make the group first: $(cat "$T/calls.log")"
grep -qx "deb-systemd-helper enable vostrelund.service" "$T/calls.log" ||
  fail "postinst does not enable the unit: $(cat "$T/calls.log")"
rm "$T/stubs/systemd-sysusers" "$T/calls.log"
PATH="$T/stubs" /bin/sh "$T/control/postinst" configure || fail "postinst configure (without sysusers) failed"
[ "$(head -1 "$T/calls.log")" = "addgroup --system vostrelund" ] ||
  fail "postinst without systemd-sysusers: $(cat "$T/calls.log")"
for script in prerm postrm; do sh -n "$T/control/$script" || fail "$script does not parse"; done

lintian --allow-root --fail-on error,warning "$deb" >"$T/lintian.log" 2>&1 ||
  { cat "$T/lintian.log"; fail "lintian"; }
cat "$T/lintian.log"
echo "1 passed, 0 failed"
