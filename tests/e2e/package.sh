# The Debian package, built from this build folder and unpacked into a scratch root: its control fields,
# every file where it belongs and nothing else, the desktop entry and metadata valid, lintian without
# errors; then the installed launcher started headless for users whose homes are temporary folders: each
# runs a copy of their own, keeps the state beside it in their own data folder, and the installed files
# stay as they were. The copy is refreshed when the installed program differs, and only then.
CPACK_CONFIG=$1
BUILD=$(dirname "$CPACK_CONFIG")
source "$(dirname "$0")/lib.sh"

for tool in cpack dpkg-deb desktop-file-validate appstreamcli lintian file; do
  command -v "$tool" >/dev/null || fail "$tool is missing (the README's test command installs it)"
done

id=example.tessaryne.Vostrelund
cpack --config "$CPACK_CONFIG" -B "$T/pkg" >"$T/cpack.log" 2>&1 || { cat "$T/cpack.log"; fail "cpack failed"; }
debs=("$T"/pkg/vostrelund_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single package: $(ls "$T/pkg")"
deb=${debs[0]}

# --- the control fields: the dependencies come from dpkg-shlibdeps, so the Qt libraries must be there
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vostrelund ] || fail "package name: $(field Package)"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$CPACK_CONFIG")
[ -n "$version" ] && [ "$(field Version)" = "$version" ] || fail "version: $(field Version), not $version"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "maintainer: $(field Maintainer)"
for lib in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6multimedia6; do
  pattern="(^|, )$lib( |,|$)"
  [[ $(field Depends) =~ $pattern ]] || fail "Depends lacks $lib: $(field Depends)"
done
[ "$(field Description | wc -l)" -gt 3 ] || fail "no long description: $(field Description)"

# --- every file, with its mode; nothing more
{
  echo "-rwxr-xr-x ./usr/bin/vostrelund"
  echo "-rwxr-xr-x ./usr/lib/vostrelund/vostrelund"
  echo "-rw-r--r-- ./usr/share/vostrelund/alert.wav"
  echo "-rw-r--r-- ./usr/share/applications/$id.desktop"
  echo "-rw-r--r-- ./usr/share/metainfo/$id.metainfo.xml"
  for size in 16 22 24 32 48 64 128 256; do
    echo "-rw-r--r-- ./usr/share/icons/hicolor/${size}x$size/apps/$id.png"
  done
  echo "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/$id.svg"
  echo "-rw-r--r-- ./usr/share/man/man1/vostrelund.1.gz"
  echo "-rw-r--r-- ./usr/share/doc/vostrelund/changelog.gz"
  echo "-rw-r--r-- ./usr/share/doc/vostrelund/copyright"
} | sort > "$T/expected.txt"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | sort > "$T/contents.txt"
diff -u "$T/expected.txt" "$T/contents.txt" >&2 || fail "the package does not hold the expected files"
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { bad = 1; print } END { exit bad }' >&2 ||
  fail "folders with unusual modes"

root="$T/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"
file -b "$usr/lib/vostrelund/vostrelund" | grep -q '^ELF .*executable.*, stripped$' ||
  fail "the program: $(file -b "$usr/lib/vostrelund/vostrelund")"
cmp -s "$BUILD/alert.wav" "$usr/share/vostrelund/alert.wav" || fail "the alert sound is not the built one"
for size in 16 22 24 32 48 64 128 256; do
  png="$usr/share/icons/hicolor/${size}x$size/apps/$id.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done
grep -q '^License: GPL-3+$' "$usr/share/doc/vostrelund/copyright" &&
  grep -q '/usr/share/common-licenses/GPL-3' "$usr/share/doc/vostrelund/copyright" ||
  fail "the copyright file does not name the licence"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata does not name the licence"
grep -qx 'Exec=vostrelund' "$usr/share/applications/$id.desktop" &&
  grep -qx "Icon=$id" "$usr/share/applications/$id.desktop" || fail "the desktop entry does not start the launcher"

desktop-file-validate "$usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
# the whole tree: the desktop entry the metadata names as its launchable must be where it points
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
lintian --allow-root --fail-on error "$deb" >"$T/lintian.log" 2>&1 || { cat "$T/lintian.log"; fail "lintian errors"; }
cat "$T/lintian.log"

# --- the launcher, for users whose homes are temporary folders
find "$root" -printf '%y %m %s %T@ %p\n' | sort > "$T/root-before.txt"
mkdir "$T/elsewhere"

# start USER [VAR=VALUE...]: runs the installed launcher as USER (a home and a runtime folder of their
# own) from an unrelated working folder; the launcher execs the program, so $! is the program
start() {
  local user=$1; shift
  mkdir -p "$T/$user/home"
  [ -d "$T/$user/run" ] || mkdir -m 700 "$T/$user/run"
  rm -f "$T/$user/run/Tessaryne Vostrelund"  # left by the run stopped before, so the check means this one
  (cd "$T/elsewhere" && exec env -u XDG_DATA_HOME HOME="$T/$user/home" XDG_RUNTIME_DIR="$T/$user/run" \
    QT_QPA_PLATFORM=offscreen "$@" "$usr/bin/vostrelund") >"$T/$user/out.log" 2>&1 &
  PIDS+=($!)
  LAST=$!
}
# running PID USER FOLDER: the program of PID runs from FOLDER's copy, with FOLDER as its working folder,
# has made its backup folder there and listens on USER's single-instance socket
running() {
  [ "$(readlink "/proc/$1/exe")" = "$3/vostrelund" ] && [ "$(readlink "/proc/$1/cwd")" = "$3" ] &&
    [ -d "$3/Backup" ] && [ -S "$T/$2/run/Tessaryne Vostrelund" ]
}
stop() { kill "$1" && wait "$1" 2>/dev/null || true; }

# Three users at once, each with a guard of their own: data folder unset, absolute, and relative (which
# XDG says to ignore).
start anna
anna=$LAST
start bert XDG_DATA_HOME="$T/bert/home/data"
bert=$LAST
start cleo XDG_DATA_HOME=relative/data
cleo=$LAST
for user in anna:$anna:.local/share bert:$bert:data cleo:$cleo:.local/share; do
  IFS=: read -r name pid data <<<"$user"
  folder="$T/$name/home/$data/vostrelund"
  wait_for 20 running "$pid" "$name" "$folder" || { cat "$T/$name/out.log"; fail "$name: the program does not run from $folder"; }
  cmp -s "$usr/lib/vostrelund/vostrelund" "$folder/vostrelund" || fail "$name: the copy differs from the program"
  cmp -s "$usr/share/vostrelund/alert.wav" "$folder/alert.wav" || fail "$name: no alert sound beside the copy"
  [ "$(stat -c %a "$folder")" = 700 ] || fail "$name: $folder is open to others"
  # the copy's autostart entry starts the launcher, so that every user runs a copy of their own
  [ "$(cat "$folder/vostrelund.launcher")" = "$(readlink -f "$usr/bin/vostrelund")" ] ||
    fail "$name: the copy does not know its launcher"
  # the state and the copy are in that folder and nowhere else in the home
  strays=$(cd "$T/$name/home" && find . \( -name 'vostrelund*' -o -name Backup -o -name 'alert.wav' \
    -o -name '.launcher-*' -o -name '.vostrelund-*' \) -not -path "./$data/vostrelund/*" -not -path "./$data/vostrelund")
  [ -z "$strays" ] || fail "$name: state outside $folder: $strays"
  leftovers=$(find "$folder" -maxdepth 1 -name '.launcher-*')
  [ -z "$leftovers" ] || fail "$name: the launcher left $leftovers"
done
[ -z "$(ls -A "$T/elsewhere")" ] || fail "something was written into the working folder: $(ls -A "$T/elsewhere")"
find "$root" -printf '%y %m %s %T@ %p\n' | sort > "$T/root-after.txt"
diff -u "$T/root-before.txt" "$T/root-after.txt" >&2 || fail "the installed files changed"
for pid in $anna $bert $cleo; do stop "$pid"; done

# Anna's copy is made again only when it is not the installed program; her state stays and is the one read.
folder="$T/anna/home/.local/share/vostrelund"
unchanged() { :; }
upgraded() { printf 'a later build' >> "$usr/lib/vostrelund/vostrelund"; }  # trailing bytes: still runs
torn() { head -c 4096 "$usr/lib/vostrelund/vostrelund" > "$folder/vostrelund"; }
for case in unchanged:same upgraded:new torn:new; do
  IFS=: read -r prepare expect <<<"$case"
  $prepare
  inode=$(stat -c %i "$folder/vostrelund")
  # a watched file that is gone: the first check of this list marks it, in this folder's list file
  printf 'index.html\0%s\0%s\0Checked (OK)\0' "$T/gone/" "4 KB" > "$folder/vostrelund.dta"
  start anna
  wait_for 20 running "$LAST" anna "$folder" || { cat "$T/anna/out.log"; fail "$prepare: the program does not run"; }
  marked() { tr '\0' '\n' < "$folder/vostrelund.dta" | grep -qx "Doesn't exist"; }
  wait_for 10 marked || fail "$prepare: the program did not check the list kept in $folder"
  cmp -s "$usr/lib/vostrelund/vostrelund" "$folder/vostrelund" || fail "$prepare: the copy is not the installed program"
  if [ "$expect" = same ]; then
    [ "$(stat -c %i "$folder/vostrelund")" = "$inode" ] || fail "$prepare: the copy was made again"
  else
    [ "$(stat -c %i "$folder/vostrelund")" != "$inode" ] || fail "$prepare: the copy was not replaced"
  fi
  stop "$LAST"
done
echo "1 passed, 0 failed"
